// A text a modem pushes unasked: "hi" from +15551234567 through the SMS centre +447785016005,
// as the "+CMT:" block (its TPDU is 21 octets) that the port's readers must take in.
#pragma once

#include <string>

inline const std::string kReceivedHiCmt =
    "\r\n+CMT: ,21\r\n0791447758100650040B915155214365F700006221510100000002E834\r\n";
