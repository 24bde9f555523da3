// For the protocol engine modules (UCP, CIMD): their calls back into the program that loaded
// them - the debug log under the engine's tag, the stop flag, the TCP connect, the
// message-identifier store and the connection's "SMSOut" event - each found by name once and
// each with a safe default, so an engine also runs in a bare test program.
//
// Subtle: header-only on purpose. The modules link none of the project's libraries, and each
// module gets its own copy of the look-ups, found in whatever program loaded it.
#pragma once

#include <string>

#include "platform/events/events.h"
#include "platform/modules/program_function.h"

namespace engine_calls {

using LogFunction = void (*)(const char*, const char*);
using FlagFunction = int (*)();
using ConnectFunction = int (*)(int, const char*, unsigned short);
using MessageIdAddFunction = int (*)(const char*, const char*, const char*, const char*, const char*, const char*);
using EventFunction = EventHandle (*)(const char*, const char*);
using CloseEventFunction = void (*)(EventHandle);

// A debug-log line under tag through the program's WriteDebugLog (nothing without it).
inline void ProgramLog(const char* tag, const std::string& text) {
  static ProgramFunction<LogFunction> writeDebugLog("WriteDebugLog");
  if (auto write = writeDebugLog.get()) write(tag, text.c_str());
}

// True once the program's GetShutdownFlag says shutdown has begun.
inline bool ProgramShuttingDown() {
  static ProgramFunction<FlagFunction> getShutdownFlag("GetShutdownFlag");
  auto flag = getShutdownFlag.get();
  return flag != nullptr && flag() != 0;
}

// IPV6ConnectToINetServer: 0 when connected; -1 when it failed or the program lacks it.
inline int ProgramConnect(int socket, const std::string& host, unsigned short port) {
  static ProgramFunction<ConnectFunction> connectToServer("IPV6ConnectToINetServer");
  auto connect = connectToServer.get();
  return connect != nullptr ? connect(socket, host.c_str(), port) : -1;
}

// SMSCMessageIdAdd; false when it failed or is missing.
inline bool ProgramMessageIdAdd(const std::string& connection, const std::string& smscId, const std::string& localId,
                                const std::string& account, const std::string& sender, const std::string& recipient) {
  static ProgramFunction<MessageIdAddFunction> messageIdAdd("SMSCMessageIdAdd");
  auto add = messageIdAdd.get();
  return add != nullptr && add(connection.c_str(), smscId.c_str(), localId.c_str(), account.c_str(),
                               sender.c_str(), recipient.c_str()) != 0;
}

// The connection's "SMSOut" event (opened, else created; null without the calls).
inline EventHandle ProgramOpenSmsOutEvent(const std::string& connection) {
  static ProgramFunction<EventFunction> openEvent("OpenEventForInterface");
  static ProgramFunction<EventFunction> createEvent("CreateEventForInterface");
  EventHandle event = nullptr;
  if (auto open = openEvent.get()) event = open("SMSOut", connection.c_str());
  if (event == nullptr) {
    if (auto create = createEvent.get()) event = create("SMSOut", connection.c_str());
  }
  return event;
}

inline void ProgramCloseEvent(EventHandle event) {
  static ProgramFunction<CloseEventFunction> closeEvent("CloseEventForInterface");
  if (event == nullptr) return;
  if (auto close = closeEvent.get()) close(event);
}

}  // namespace engine_calls
