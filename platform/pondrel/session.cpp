// The registry of per-socket sessions and the engine-wide switches (debug mode, callback).
//
// Subtle: callers hold a shared pointer while they work, so SMPPConnect may replace the
// session of a reused descriptor number while an old call on it is still finishing.
#include "platform/pondrel/session.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "platform/pondrel/program_calls.h"

namespace pondrel {
namespace {

std::mutex registryLock;
std::unordered_map<int, SessionPtr>& Registry() {
  static auto* sessions = new std::unordered_map<int, SessionPtr>();
  return *sessions;
}

std::atomic<int> debugMode{0};
std::atomic<SMPPReceiveMessageCallbackFn> receiveCallback{nullptr};

}  // namespace

Session::Session(int socketNumber, std::string connectionName)
    : socket(socketNumber), connection(std::move(connectionName)) {}

Session::~Session() {
  // Normally empty by now; a slot must complete even if its session simply went away.
  FailAllPending(*this, kSmppLinkBroken);
  ProgramCloseEvent(smsOutEvent);
}

void Session::MarkBroken(std::string_view reason) {
  if (!broken && !closed && endReason.empty()) endReason = reason;
  broken = true;
  heldOutput.clear();
  output.clear();
  outputStart = 0;
  FailAllPending(*this, kSmppLinkBroken);
}

void Session::MarkClosed() {
  closed = true;
  bound = false;
  heldOutput.clear();
  output.clear();
  outputStart = 0;
  FailAllPending(*this, kSmppLinkBroken);
}

uint32_t Session::NextSequence() {
  // 1 .. 0x7FFFFFFF as SMPP allows; 0 is never used.
  lastSequence = lastSequence >= 0x7FFFFFFF ? 1 : lastSequence + 1;
  return lastSequence;
}

SessionPtr RegisterSession(int socket, const std::string& connection) {
  auto session = std::make_shared<Session>(socket, connection);
  SessionPtr replaced;
  {
    std::lock_guard<std::mutex> guard(registryLock);
    replaced = std::exchange(Registry()[socket], session);
  }
  // The descriptor now belongs to a new link: the old session may never write to it again
  // (queued received messages still hold it), and its pending submissions are over. Its
  // lock is taken outside the registry's, as every caller does.
  if (replaced != nullptr) {
    std::lock_guard<std::recursive_mutex> hold(replaced->mutex);
    replaced->MarkClosed();
  }
  return session;
}

void UnregisterSession(int socket, const Session* session) {
  SessionPtr removed;  // destroyed after the registry's lock is left
  std::lock_guard<std::mutex> guard(registryLock);
  auto found = Registry().find(socket);
  if (found != Registry().end() && found->second.get() == session) {
    removed = std::move(found->second);
    Registry().erase(found);
  }
}

SessionPtr FindSession(int socket) {
  std::lock_guard<std::mutex> guard(registryLock);
  auto found = Registry().find(socket);
  return found == Registry().end() ? nullptr : found->second;
}

SessionPtr FindOrRegisterSession(int socket, const std::string& connection) {
  std::lock_guard<std::mutex> guard(registryLock);
  SessionPtr& slot = Registry()[socket];
  if (slot == nullptr) slot = std::make_shared<Session>(socket, connection);
  return slot;
}

void SetEngineDebugMode(int mode) { debugMode.store(mode != 0 ? 1 : 0); }
bool EngineDebugMode() { return debugMode.load(std::memory_order_relaxed) != 0; }

void SetClientReceiveCallback(SMPPReceiveMessageCallbackFn callback) {
  receiveCallback.store(callback);
}
SMPPReceiveMessageCallbackFn ClientReceiveCallback() { return receiveCallback.load(); }

int CommandTimeoutMs(const Session& session) {
  return static_cast<int>(session.settings.commandTimeoutSeconds) * 1000;
}

std::vector<OptionDefinition> SmppOptionDefinitions() {
  std::vector<OptionDefinition> definitions;
  for (auto& [name, value] : ReadSettingSection(kSmppOptionsSetting, ProgramSettingsSource(""))) {
    definitions.push_back(OptionDefinition{std::move(name), std::move(value)});
  }
  return definitions;
}

}  // namespace pondrel
