// The 2-way commands step and the worker's kept HTTP connection.
//
// Subtle: until the keyword commands exist the step must never fail: a failure here would
// make every received message retry twenty times and end as ".BAD" instead of being archived.
#include "gateway/messaging/inbound/two_way_commands.h"

#include <atomic>

#include "foundation/http/http_wire.h"
#include "foundation/http/socket_options.h"
#include "foundation/http/tls_session.h"

namespace {

std::atomic<TwoWayCommandsFunction> g_commandsForTest{nullptr};

}  // namespace

void CloseTwoWayKeepAlive(TwoWayKeepAlive* connection) {
  if (connection == nullptr) return;
  if (connection->tlsSession != nullptr) {
    TlsFreeSession(connection->tlsSession);
    connection->tlsSession = nullptr;
  }
  if (connection->socket >= 0) {
    CloseSocketGracefully(connection->socket);
    connection->socket = -1;
  }
  connection->server.clear();
}

void CloseTwoWayKeepAliveWhenDead(TwoWayKeepAlive* connection) {
  if (connection == nullptr || connection->socket < 0) return;
  if (!IsSocketConnected(connection->socket)) CloseTwoWayKeepAlive(connection);
}

TwoWayOutcome Run2WayCommands(const TwoWayMessage& message) {
  if (const TwoWayCommandsFunction replacement = g_commandsForTest.load()) {
    return replacement(message);
  }
  return TwoWayOutcome::kNotActedOn;
}

void SetTwoWayCommandsForTest(TwoWayCommandsFunction function) {
  g_commandsForTest.store(function);
}
