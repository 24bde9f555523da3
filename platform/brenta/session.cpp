// The session registry and the engine-wide switches (debug mode, receive callback).
#include "platform/brenta/session.h"

#include <atomic>
#include <map>

#include "platform/brenta/program_calls.h"
#include "platform/modules/engine_stream.h"

namespace brenta {
namespace {

std::mutex g_registryLock;
std::map<int, SessionPtr> g_sessions;
std::atomic<bool> g_debug{false};
std::atomic<UCPReceiveMessageCallbackFn> g_callback{nullptr};

using engine_stream::SocketIdentity;

}  // namespace

Session::Session(int socketIn, uint64_t identityIn, std::string connectionIn)
    : socket(socketIn), identity(identityIn), connection(std::move(connectionIn)) {}

Session::~Session() { ProgramCloseEvent(smsOutEvent); }

int Session::TakeTrn() {
  const int trn = nextTrn;
  nextTrn = (nextTrn + 1) % 100;
  return trn;
}

SessionPtr RegisterSession(int socket, const std::string& connection) {
  uint64_t identity = 0;
  if (!SocketIdentity(socket, &identity)) return nullptr;
  auto session = std::make_shared<Session>(socket, identity, connection);
  session->outgoing = true;
  std::lock_guard<std::mutex> hold(g_registryLock);
  g_sessions[socket] = session;
  return session;
}

SessionPtr SessionFor(int socket, const char* connection) {
  uint64_t identity = 0;
  if (!SocketIdentity(socket, &identity)) return nullptr;
  std::lock_guard<std::mutex> hold(g_registryLock);
  SessionPtr& entry = g_sessions[socket];
  if (!entry || entry->identity != identity)
    entry = std::make_shared<Session>(socket, identity, connection != nullptr ? connection : "");
  return entry;
}

bool DebugOn() { return g_debug.load(); }
void SetDebugOn(bool on) { g_debug = on; }
UCPReceiveMessageCallbackFn ReceiveCallback() { return g_callback.load(); }
void SetReceiveCallback(UCPReceiveMessageCallbackFn callback) { g_callback = callback; }

}  // namespace brenta
