// An IP modem's opening (the IP modem branch of OpenDevice) and the parts of its dialogue the
// rest of the modem layer does not use: the prompt reader with telnet negotiation, discarding
// input, and the telnet option names of its log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/smsc/modem/modem_port.h"

// The IP modem branch of OpenDevice (a terminal server over TCP).
ModemPort OpenDeviceIPModem(std::string_view deviceName, const ModemSession& session);
// Reads until one of the prompts ("a+++b+++c", exact bytes) has arrived: the byte count, else 0
// at the time-out. Telnet commands at the start of what arrived are answered and removed.
size_t ReceiveModemCommandWaitForPrompt(const ModemPort& port, std::string* buffer, size_t size,
                                        std::string_view prompts, unsigned timeoutSeconds,
                                        const ModemSession& session, int64_t* receiveActivity);
// Discards what is waiting (one read of up to 1024 bytes within 100 ms); the count discarded.
size_t FlushInput(const ModemPort& port);
std::string GetTelnetOptionName(unsigned option);
