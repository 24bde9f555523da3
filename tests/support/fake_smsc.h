// A small SMS centre for the engine's and the link's tests (FakeFramedPeer): it decodes what
// the engine sends with the codec and hands each PDU to a handler, which may answer (or
// hold the answer, or drop the link).
//
// Subtle: the handler runs on the centre's own thread; tests that share state with it
// guard that state themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pondrel/codec/pdu.h"
#include "tests/support/fake_framed_peer.h"

// The response to a request, with the status.
pondrel::SmppPdu Reply(const pondrel::SmppPdu& request, uint32_t status = 0);
// A text deliver_sm from 447700900001 to 7000.
pondrel::SmppPdu TextDeliverSm(uint32_t sequence, const std::string& text);

class FakeSmsc : public FakeFramedPeer {
 public:
  using Handler = std::function<void(FakeSmsc&, const pondrel::SmppPdu&)>;

  explicit FakeSmsc(Handler handler = Standard);
  ~FakeSmsc() override;
  FakeSmsc(const FakeSmsc&) = delete;
  FakeSmsc& operator=(const FakeSmsc&) = delete;

  // The standard answers: binds and submissions accepted (ids "<prefix><n>"), enquire_link
  // and unbind answered, nothing said to responses.
  static void Standard(FakeSmsc& smsc, const pondrel::SmppPdu& pdu);

  void Send(const pondrel::SmppPdu& pdu);

  std::vector<pondrel::SmppPdu> Received();
  std::vector<pondrel::SmppPdu> ReceivedOf(uint32_t commandId);
  // Waits (real time, at most timeoutMs) until a PDU of that command has been read.
  bool WaitFor(uint32_t commandId, int timeoutMs = 5000);
  // Waits until at least count PDUs of that command have been read.
  bool WaitForCount(uint32_t commandId, size_t count, int timeoutMs = 5000);

  std::string idPrefix = "M";
  std::atomic<int> submitted{0};

 private:
  bool Consume(std::string& buffer) override;
  size_t CountOf(uint32_t commandId) const;  // caller holds lock_

  Handler handler_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<pondrel::SmppPdu> received_;
};
