// A WAP gateway for tests on <host>:9201 (connection-oriented WSP over WTP on UDP): it accepts
// every session (id 7), records each Get and Post, and answers each from the test's script:
// a WSP Reply in one Result, a Reply in Segmented Results sent group by group (each group
// waits for its acknowledgement, missing packets named by the client are sent again), or
// only an acknowledgement ("hold on") and then silence.
//
// Subtle: packet sequence numbers are one octet and the gateway numbers its packets as a
// careless one would, from 0 again after 255, so a test can send a result of more than 256
// packets and see what the client makes of it. The WSP session port is fixed: tests that
// start one carry the ctest lock "udp9200".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/teodra/core/wtp_wire.h"

struct ScriptedWapRequest {
  uint8_t type = 0;  // the WSP PDU type: 0x40 Get, 0x60 Post
  std::string uri;
  std::string body;  // a Post's data after its content type and headers
};

struct ScriptedWapAnswer {
  bool holdOn = false;     // acknowledge the request, never answer it
  std::string reply;       // the WSP Reply PDU (WspReplyOf)
  size_t segmentSize = 0;  // 0: one Result packet; else packets of this many octets
  unsigned groupSize = 8;  // packets sent before waiting for the group's acknowledgement
};

// A Reply with status 200, the content type (as text) and the body.
std::string WspReplyOf(const std::string& contentType, const std::string& body);

class ScriptedWapGateway {
 public:
  using Script = std::function<ScriptedWapAnswer(const ScriptedWapRequest&)>;

  ScriptedWapGateway(const char* host, Script script);
  ~ScriptedWapGateway();
  ScriptedWapGateway(const ScriptedWapGateway&) = delete;
  ScriptedWapGateway& operator=(const ScriptedWapGateway&) = delete;

  bool bound() const { return bound_; }
  // The WTP PDUs received, read back.
  std::vector<WtpPdu> Received();
  // The Gets and Posts received, in order (a retransmitted invoke counts once).
  std::vector<ScriptedWapRequest> Requests();
  // True once an invoke of that WSP type (a Disconnect 0x05, a Get 0x40) came in.
  bool Saw(uint8_t wspType);
  bool SawAbort();

 private:
  struct Peer;
  void Serve();
  void Send(const Peer& to, WtpPdu pdu);
  void Answer(const Peer& to, uint16_t tid, const ScriptedWapAnswer& answer);
  void SendSegmented(const Peer& to, uint16_t tid, const ScriptedWapAnswer& answer);
  // The next datagram within waitMs, recorded; empty when none came.
  std::string Receive(Peer* from, int waitMs);

  Script script_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<ScriptedWapRequest> requests_;
  std::vector<uint16_t> answeredTids_;
};
