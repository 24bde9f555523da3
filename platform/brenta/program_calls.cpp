// Calls back into the loading program, found by name, each with a safe default.
#include "platform/brenta/program_calls.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/modules/program_function.h"

namespace brenta {
namespace {

using LogFunction = void (*)(const char*, const char*);
using FlagFunction = int (*)();
using MonotonicFunction = int64_t (*)();
using WaitFunction = int (*)(int, EventHandle, unsigned);
using ConnectFunction = int (*)(int, const char*, unsigned short);
using MessageIdAddFunction = int (*)(const char*, const char*, const char*, const char*, const char*, const char*);
using EventFunction = EventHandle (*)(const char*, const char*);
using CloseEventFunction = void (*)(EventHandle);

ProgramFunction<LogFunction> writeDebugLog("WriteDebugLog");
ProgramFunction<FlagFunction> getShutdownFlag("GetShutdownFlag");
ProgramFunction<MonotonicFunction> monotonicMs("QuillonMonotonicMs");
ProgramFunction<WaitFunction> waitSocketOrEvent("WaitForSocketOrInterfaceEvent");
ProgramFunction<ConnectFunction> connectToServer("IPV6ConnectToINetServer");
ProgramFunction<MessageIdAddFunction> messageIdAdd("SMSCMessageIdAdd");
ProgramFunction<EventFunction> openEvent("OpenEventForInterface");
ProgramFunction<EventFunction> createEvent("CreateEventForInterface");
ProgramFunction<CloseEventFunction> closeEvent("CloseEventForInterface");

int PollSocket(int socket, unsigned timeoutMs) {
  if (socket < 0) return 0;
  pollfd waiting{socket, POLLIN, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeoutMs));
  if (ready > 0) return 1;
  return ready == 0 || errno == EINTR ? 0 : -1;
}

}  // namespace

void ProgramLog(const std::string& text) {
  if (auto write = writeDebugLog.get()) write("BRENTA", text.c_str());
}

bool ProgramShuttingDown() {
  auto flag = getShutdownFlag.get();
  return flag != nullptr && flag() != 0;
}

int64_t ProgramMonotonicMs() {
  if (auto now = monotonicMs.get()) return now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ProgramWaitSocketOrEvent(int socket, EventHandle event, unsigned timeoutMs) {
  auto wait = waitSocketOrEvent.get();
  if (wait == nullptr) return PollSocket(socket, timeoutMs);
  const int result = wait(socket, event, timeoutMs);
  return result < 0 ? PollSocket(socket, 0) : result;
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
