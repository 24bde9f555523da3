// The SMPP client fixture of smpp_client_peer.h.
#include "tests/support/smpp_client_peer.h"

#include <vector>

namespace {

// Builds one JSON command per call and hands it to the peer script. Bind and Submit then wait for
// the event that ends their command, while the other calls return as soon as Send does, so their
// true says nothing of the outcome. The session number in each command is what ties a later event
// to its caller.
std::string SessionMember(int session) { return "\"session\":" + std::to_string(session); }

}  // namespace

bool SmppClientPeer::Start(unsigned short port, const std::string& tlsCaFile, bool quiet) {
  std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", std::to_string(port)};
  if (!tlsCaFile.empty()) {
    arguments.insert(arguments.end(), {"--tls-ca", tlsCaFile});
  }
  if (quiet) arguments.push_back("--quiet");
  return StartScript("smpp-client.js", arguments, "ready").has_value();
}

int SmppClientPeer::Bind(int session, const std::string& type, const std::string& systemId,
                         const std::string& password, int timeoutMs, const std::string& extraJson) {
  // Counted before the send, so a response that arrives before the wait begins is still found, and
  // one left from an earlier bind of this session is not taken for it.
  const size_t from = EventCount();
  if (!Send("{\"cmd\":\"bind\"," + SessionMember(session) + ",\"type\":" + JsonQuote(type) +
            ",\"system_id\":" + JsonQuote(systemId) + ",\"password\":" + JsonQuote(password) +
            extraJson + "}")) {
    return -1;
  }
  // Either of two events can end the wait, so the predicate tests the name. Watching for "close"
  // too spares the full time-out when the link drops before a response.
  const auto ended = WaitForEvent(
      "", timeoutMs,
      [session](const JsonValue& event) {
        const std::string ev = event["ev"].Str();
        return (ev == "bind_resp" || ev == "close") && event["session"].Int() == session;
      },
      from);
  // A refused bind is not -1: a bind_resp with status 0x0D returns 13.
  if (!ended || (*ended)["ev"].Str() != "bind_resp") return -1;
  return static_cast<int>((*ended)["status"].Int());
}

std::optional<JsonValue> SmppClientPeer::Submit(int session, const std::string& fieldsJson,
                                                int count, int window, int timeoutMs) {
  const size_t from = EventCount();
  std::string command = "{\"cmd\":\"submit\"," + SessionMember(session) +
                        ",\"count\":" + std::to_string(count) +
                        ",\"window\":" + std::to_string(window);
  // The comma is added here, so fieldsJson starts with a member, whereas Bind's extraJson must
  // bring its own leading comma.
  if (!fieldsJson.empty()) command += "," + fieldsJson;
  if (!Send(command + "}")) return std::nullopt;
  return WaitForEvent("submit_done", timeoutMs, FieldIs("session", int64_t{session}), from);
}

bool SmppClientPeer::SetDeliverAnswer(int session, uint32_t status, bool hold, int delayMs) {
  return Send("{\"cmd\":\"deliver_status\"," + SessionMember(session) +
              ",\"status\":" + std::to_string(status) + ",\"hold\":" + (hold ? "true" : "false") +
              ",\"delay_ms\":" + std::to_string(delayMs) + "}");
}

bool SmppClientPeer::Answer(int session, uint32_t status, std::optional<int64_t> sequence) {
  std::string command = "{\"cmd\":\"answer\"," + SessionMember(session) +
                        ",\"status\":" + std::to_string(status);
  if (sequence) command += ",\"seq\":" + std::to_string(*sequence);
  return Send(command + "}");
}

bool SmppClientPeer::Unbind(int session) {
  return Send("{\"cmd\":\"unbind\"," + SessionMember(session) + "}");
}

bool SmppClientPeer::Close(int session) {
  return Send("{\"cmd\":\"close\"," + SessionMember(session) + "}");
}
