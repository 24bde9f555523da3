// The parts of an IP modem's dialogue the rest of the modem layer does not use: the prompt
// reader with telnet negotiation, discarding input, and the telnet option names of its log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/smsc/modem_port.h"

// Reads until one of the prompts ("a+++b+++c", exact bytes) has arrived: the byte count, else 0
// at the time-out. Telnet commands at the start of what arrived are answered and removed.
size_t ReceiveModemCommandWaitForPrompt(const ModemPort& port, std::string* buffer, size_t size,
                                        std::string_view prompts, unsigned timeoutSeconds,
                                        const ModemSession& session, int64_t* receiveActivity);
// Discards what is waiting (one read of up to 1024 bytes within 100 ms); the count discarded.
size_t FlushInput(const ModemPort& port);
std::string GetTelnetOptionName(unsigned option);
