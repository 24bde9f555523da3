// The session registry and the engine-wide switches (debug mode, receive callbacks).
#include "platform/tovrin/session.h"

#include <atomic>
#include <map>

#include "platform/modules/engine_program_calls.h"
#include "platform/modules/engine_stream.h"

namespace tovrin {
namespace {

constexpr int kLastPacketNumber = 255;

std::mutex g_registryLock;
std::map<int, SessionPtr> g_sessions;
std::atomic<bool> g_debug{false};
std::atomic<CIMDReceiveMessageCallbackFn> g_basic{nullptr};
std::atomic<CIMDReceiveMessageCallbackExFn> g_extended{nullptr};

}  // namespace

Session::Session(int socketIn, uint64_t identityIn, std::string connectionIn)
    : socket(socketIn), identity(identityIn), connection(std::move(connectionIn)) {}

Session::~Session() { engine_calls::ProgramCloseEvent(smsOutEvent); }

int Session::TakeNumber() {
  const int number = nextNumber;
  nextNumber = nextNumber + 2 > kLastPacketNumber ? 1 : nextNumber + 2;
  return number;
}

SessionPtr RegisterSession(int socket, const std::string& connection) {
  uint64_t identity = 0;
  if (!engine_stream::SocketIdentity(socket, &identity)) return nullptr;
  auto session = std::make_shared<Session>(socket, identity, connection);
  session->outgoing = true;
  std::lock_guard<std::mutex> hold(g_registryLock);
  g_sessions[socket] = session;
  return session;
}

SessionPtr SessionFor(int socket, const char* connection) {
  uint64_t identity = 0;
  if (!engine_stream::SocketIdentity(socket, &identity)) return nullptr;
  std::lock_guard<std::mutex> hold(g_registryLock);
  SessionPtr& entry = g_sessions[socket];
  if (!entry || entry->identity != identity)
    entry = std::make_shared<Session>(socket, identity, connection != nullptr ? connection : "");
  return entry;
}

bool DebugOn() { return g_debug.load(); }
void SetDebugOn(bool on) { g_debug = on; }
void ProgramLog(const std::string& text) { engine_calls::ProgramLog("TOVRIN", text); }
CIMDReceiveMessageCallbackFn BasicCallback() { return g_basic.load(); }
void SetBasicCallback(CIMDReceiveMessageCallbackFn callback) { g_basic = callback; }
CIMDReceiveMessageCallbackExFn ExtendedCallback() { return g_extended.load(); }
void SetExtendedCallback(CIMDReceiveMessageCallbackExFn callback) { g_extended = callback; }

}  // namespace tovrin
