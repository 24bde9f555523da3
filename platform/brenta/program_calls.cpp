// Calls back into the loading program, found by name, each with a safe default.
#include "platform/brenta/program_calls.h"

#include "platform/modules/program_function.h"

namespace brenta {
namespace {

using LogFunction = void (*)(const char*, const char*);
using FlagFunction = int (*)();
using ConnectFunction = int (*)(int, const char*, unsigned short);
using MessageIdAddFunction = int (*)(const char*, const char*, const char*, const char*, const char*, const char*);
using EventFunction = EventHandle (*)(const char*, const char*);
using CloseEventFunction = void (*)(EventHandle);

ProgramFunction<LogFunction> writeDebugLog("WriteDebugLog");
ProgramFunction<FlagFunction> getShutdownFlag("GetShutdownFlag");
ProgramFunction<ConnectFunction> connectToServer("IPV6ConnectToINetServer");
ProgramFunction<MessageIdAddFunction> messageIdAdd("SMSCMessageIdAdd");
ProgramFunction<EventFunction> openEvent("OpenEventForInterface");
ProgramFunction<EventFunction> createEvent("CreateEventForInterface");
ProgramFunction<CloseEventFunction> closeEvent("CloseEventForInterface");

}  // namespace

void ProgramLog(const std::string& text) {
  if (auto write = writeDebugLog.get()) write("BRENTA", text.c_str());
}

bool ProgramShuttingDown() {
  auto flag = getShutdownFlag.get();
  return flag != nullptr && flag() != 0;
}

int ProgramConnect(int socket, const std::string& host, unsigned short port) {
  auto connect = connectToServer.get();
  return connect != nullptr ? connect(socket, host.c_str(), port) : -1;
}

bool ProgramMessageIdAdd(const std::string& connection, const std::string& smscId, const std::string& localId,
                         const std::string& account, const std::string& sender, const std::string& recipient) {
  auto add = messageIdAdd.get();
  return add != nullptr && add(connection.c_str(), smscId.c_str(), localId.c_str(), account.c_str(),
                               sender.c_str(), recipient.c_str()) != 0;
}

EventHandle ProgramOpenSmsOutEvent(const std::string& connection) {
  EventHandle event = nullptr;
  if (auto open = openEvent.get()) event = open("SMSOut", connection.c_str());
  if (event == nullptr) {
    if (auto create = createEvent.get()) event = create("SMSOut", connection.c_str());
  }
  return event;
}

void ProgramCloseEvent(EventHandle event) {
  if (event == nullptr) return;
  if (auto close = closeEvent.get()) close(event);
}

}  // namespace brenta
