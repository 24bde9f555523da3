// An SMPP client application (tests/peers/smpp-client.js under node, the npm package "smpp")
// as a test fixture for the gateway's SMPP server: a JSON-lines peer (json_lines_peer.h)
// that binds sessions, submits with a window and answers deliver_sm with a chosen status.
//
// Subtle: sessions are numbered by the test (1, 2, ...); every event names its session, so
// waits for "bind_resp" or "deliver_sm" pass FieldIs("session", n) when several are open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/json_lines_peer.h"

class SmppClientPeer : public JsonLinesPeer {
 public:
  // Starts `node tests/peers/smpp-client.js --port <port>`, over TLS (ssmpp://) trusting only
  // tlsCaFile when that is given; quiet leaves out the per-message events (benchmarks).
  // Waits at most 10 s for {"ev":"ready"}. False with Error() saying why.
  bool Start(unsigned short port, const std::string& tlsCaFile = "", bool quiet = false);

  // Connects session `session` and binds it ("transmitter", "receiver" or "transceiver");
  // extraJson adds members to the command (",\"hold\":true"). The bind_resp status, or -1
  // when the session closed or nothing came within timeoutMs.
  int Bind(int session, const std::string& type, const std::string& systemId,
           const std::string& password, int timeoutMs = 15000, const std::string& extraJson = "");
  // Sends count submit_sm (fieldsJson: members of the command, e.g.
  // "\"destination_addr\":\"123\",\"text\":\"hi\"") with at most window unanswered and waits
  // for its "submit_done" event.
  std::optional<JsonValue> Submit(int session, const std::string& fieldsJson, int count = 1,
                                  int window = 1, int timeoutMs = 30000);
  // How the session answers deliver_sm from now on.
  bool SetDeliverAnswer(int session, uint32_t status, bool hold = false, int delayMs = 0);
  // Answers the held deliver_sm of that sequence (every held one without a sequence).
  bool Answer(int session, uint32_t status, std::optional<int64_t> sequence = std::nullopt);
  bool Unbind(int session);
  bool Close(int session);
};
