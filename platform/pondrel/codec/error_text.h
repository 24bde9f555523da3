// Names and meanings of SMPP command statuses and of the engine's own result codes, for
// log lines and SMPPErrorText.
//
// Subtle: the engine's own codes are negative (-1 time-out, -2 link broken, -3 cannot be
// encoded) and never collide with a wire status, which is unsigned.
#pragma once

#include <string>

namespace pondrel {

// "ESME_RINVDSTADR (Invalid destination address)" for an SMPP 3.4 status, the engine's own
// text for -1, -2 and -3, else "Unknown SMPP error 0x%08X".
std::string SmppStatusText(int code);

}  // namespace pondrel
