// Calls back into the program that loaded the engine: the debug log, the stop flag, the
// program's clock, its socket-or-event wait and TCP connect, the named interface events and
// the message-identifier store.
//
// Subtle: every name is looked up by name once (dlsym(RTLD_DEFAULT)) and may be missing; each
// call then falls back to a safe default, so the engine also runs in a bare test program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/events/events.h"
#include "platform/modules/program_function.h"

namespace brenta {

// A debug-log line through the program's WriteDebugLog (nothing without it).
void ProgramLog(const std::string& text);
// True once the program's GetShutdownFlag says shutdown has begun.
bool ProgramShuttingDown();
// IPV6ConnectToINetServer: 0 when connected; -1 when it failed or the program lacks it.
int ProgramConnect(int socket, const std::string& host, unsigned short port);
// SMSCMessageIdAdd; false when it failed or is missing.
bool ProgramMessageIdAdd(const std::string& connection, const std::string& smscId, const std::string& localId,
                         const std::string& account, const std::string& sender, const std::string& recipient);
// The connection's "SMSOut" event (opened, else created; null without the calls), and its close.
EventHandle ProgramOpenSmsOutEvent(const std::string& connection);
void ProgramCloseEvent(EventHandle event);

}  // namespace brenta
