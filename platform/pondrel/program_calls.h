// Calls back into the program that loaded the engine: the debug log, the stop flag, settings,
// the message-identifier store, the named interface events, and the TLS module's I/O.
//
// Subtle: every name is looked up by name once (dlsym(RTLD_DEFAULT)) and may be missing; each
// call then falls back to a safe default, so the engine also runs in a bare test program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/events/events.h"
#include "platform/modules/program_function.h"
#include "platform/settings/setting_rows.h"

namespace pondrel {

// A debug-log line through the program's WriteDebugLog (nothing without it).
void ProgramLog(const char* tag, const std::string& text);
// True once the program's GetShutdownFlag says shutdown has begun.
bool ProgramShuttingDown();

// The program's TOLLAN.INI as a settings source for the rows of connection_settings.h, with
// the connection's section (every default when the program offers no settings calls).
SettingsSource ProgramSettingsSource(const std::string& connection);
// The TOLLAN.INI section of a connection (ModuleEncodeConnectionName; the name itself
// without it).
std::string ConnectionSection(const std::string& connection);

// ModuleParseValidityPeriod: true with the parts filled for "<n>d", "<n>h", "<n>m".
bool ProgramParseValidity(const std::string& text, unsigned* days, unsigned* hours,
                          unsigned* minutes);
// SMSCMessageIdAdd; false when it failed or is missing.
bool ProgramMessageIdAdd(const std::string& connection, const std::string& smscId,
                         const std::string& localId, const std::string& account,
                         const std::string& sender, const std::string& recipient);

// The connection's named interface event (word "SMSOut" etc.): opened, else created; null
// when the program offers neither. Close with ProgramCloseEvent.
EventHandle ProgramOpenInterfaceEvent(const char* word, const std::string& connection);
void ProgramCloseEvent(EventHandle event);
// SetEventForInterface(word, connection); nothing without the call.
void ProgramSetInterfaceEvent(const char* word, const std::string& connection);

// The peer address of a connected socket as the program writes addresses (IPV6inet_ntoa:
// IPv4, also when mapped into IPv6, dotted; IPv6 in its short form); inet_ntop's form without
// the call; empty when the socket has no peer.
std::string ProgramPeerAddress(int socket);

// The TLS module's I/O calls, from the libsekrin.so the program already loaded (never
// loaded by the engine itself). Null members when the module is not in the process.
struct TlsCalls {
  int (*send)(void*, const void*, int) = nullptr;
  // What the socket takes now without waiting (0 when it has no room, -1 on failure);
  // missing in an older module.
  int (*sendSome)(void*, const void*, int) = nullptr;
  int (*recv)(void*, void*, int) = nullptr;
  int (*dataPending)(void*) = nullptr;
};
TlsCalls ProgramTlsCalls();

}  // namespace pondrel
