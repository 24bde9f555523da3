// The worker's side of a door HTTP port (see door_http.h).
//
// Subtle: a request's body memory stays charged until serve has freed the request's block
// (body_memory.h): the charge is released only after serve returns.
#include "foundation/http/door/door_http.h"

#include <cstdint>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/http/wire/http_wire_internal.h"

namespace {

// How long a worker that has answered a request waits for the connection's next one before
// it gives the connection back to the door: a client that sends its requests one after the
// other keeps its thread (no hand-over per request), an idle one costs none.
constexpr int kNextRequestWaitMs = 50;

// The head at the front of input given to the screen; false when it was answered or refused
// (the connection then ends), else the door is to read the body.
bool ScreenHead(DoorConnection& connection, const DoorHttpServer& server) {
  const unsigned headLength = http_wire::HeaderLengthWithin(connection.input.Data(), connection.input.Size());
  char* head = static_cast<char*>(GWmalloc(headLength + 1));
  if (head == nullptr) return false;
  memcpy(head, connection.input.Data(), headLength);
  head[headLength] = '\0';
  const HttpHeadDecision decision = server.screenHead != nullptr
                                        ? server.screenHead(server.context, connection, head, headLength)
                                        : HttpHeadDecision::kReadBody;
  bool readBody = decision != HttpHeadDecision::kAnswered;
  connection.bodyCap = 0;
  const uint64_t announced = http_wire::IsChunkedMessage(head) ? 0 : GetContentLength(head);
  // Charged no more than its announced end, whatever room its block grows ahead.
  if (announced > 0 && announced < UINT32_MAX / 4) {
    connection.input.AnnounceEnd(static_cast<unsigned>(headLength + announced + 1));
  }
  if (readBody && decision == HttpHeadDecision::kReadBodyBeforeLogin) {
    const uint64_t cap = GetHttpMaxBodyBeforeLogin();
    if (announced > cap) {
      WriteDebugLogF(connection.port.tag, "Request body of %llu bytes exceeds %llu bytes before the login",
                     static_cast<unsigned long long>(announced), static_cast<unsigned long long>(cap));
      SendRequestTooLarge(connection.socket, connection.tls);
      readBody = false;
    }
    connection.bodyCap = cap;
  }
  if (readBody) SendContinueIfExpected(connection.socket, connection.tls, head);
  GWfree(head);
  return readBody;
}

bool ServeWhole(DoorConnection& connection, const DoorHttpServer& server) {
  BodyMemoryCharge charge;
  char* request = nullptr;
  unsigned length = 0;
  if (!DoorTakeHttpRequest(connection, &request, &length, &charge)) return false;
  return server.serve(server.context, connection, request, length);
}

}  // namespace

void ServeDoorHttpUnits(std::unique_ptr<DoorConnection> connection, const DoorHttpServer& server) {
  bool open = true;
  while (open) {
    switch (connection->handed) {
      case DoorHanded::kTooLarge:
        SendRequestTooLarge(connection->socket, connection->tls);
        open = false;
        break;
      case DoorHanded::kBusy:
        SendRequestBusy(connection->socket, connection->tls);
        open = false;
        break;
      case DoorHanded::kBadRequest:
        SendBadRequest(connection->socket, connection->tls);
        open = false;
        break;
      case DoorHanded::kHead:
        if (!ScreenHead(*connection, server)) {
          open = false;
          break;
        }
        DoorWaitFor(std::move(connection), DoorUnit::kHttpBody);
        return;
      case DoorHanded::kWhole:
        open = ServeWhole(*connection, server);
        break;
    }
    if (!open) break;
    bool closed = false;
    if (DoorNextUnitReady(*connection, DoorUnit::kHttpRequest, kNextRequestWaitMs, &closed)) continue;
    if (closed) break;
    DoorWaitFor(std::move(connection), DoorUnit::kHttpRequest);
    return;
  }
  WriteDebugLog(server.tag, server.endLine);
  DoorCloseGracefully(std::move(connection));
}
