// A small UCP SMS centre for the engine's and the link's tests (FakeFramedPeer): it decodes
// what the engine sends with the codec and hands each frame to a handler, which may answer
// (or hold the answer, or drop the link). The frames the engine sends are kept, with their
// characters as sent, so a test can read them back or hand them to another decoder.
//
// Subtle: the handler runs on the centre's own thread; tests that share state with it guard
// that state themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/brenta/codec/frame.h"
#include "tests/support/fake_framed_peer.h"

struct ReceivedUcpFrame {
  brenta::Frame frame;
  std::string text;  // as sent, without STX and ETX
};

class FakeUcpCentre : public FakeFramedPeer {
 public:
  using Handler = std::function<void(FakeUcpCentre&, const brenta::Frame&)>;

  explicit FakeUcpCentre(Handler handler = Standard);
  ~FakeUcpCentre() override;
  FakeUcpCentre(const FakeUcpCentre&) = delete;
  FakeUcpCentre& operator=(const FakeUcpCentre&) = delete;

  // The standard answers: op 60 with user "user" and password "secret" accepted (NACK 07
  // otherwise), op 51 accepted with "AdC:<SCTS>" (SCTS "1512261200" + two digits counting
  // up), op 31 accepted; results from the engine are noted only.
  static void Standard(FakeUcpCentre& centre, const brenta::Frame& frame);

  void Send(const brenta::Frame& frame);

  std::vector<ReceivedUcpFrame> Received();
  // Operations ("O") of that op the engine sent, or results ("R") when results is true.
  std::vector<ReceivedUcpFrame> ReceivedOf(int op, bool results = false);
  // Waits (real time, at most timeoutMs) until count frames of that kind have been read.
  bool WaitForCount(int op, bool results, size_t count, int timeoutMs = 5000);

  std::atomic<int> submitted{0};

 private:
  bool Consume(std::string& buffer) override;
  size_t CountOf(int op, bool results) const;  // caller holds lock_

  Handler handler_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ReceivedUcpFrame> received_;
};

// An op 52 text message from 447700900001 to 7000 (AMsg in the GSM 8-bit form).
brenta::Frame TextDelivery(int trn, const std::string& text);
// An op 53 notification to 447700900001 about its message to recipient (OAdC) submitted at
// scts; dst "0" delivered, "1" buffered, "2" not delivered.
brenta::Frame Notification(int trn, const std::string& recipient, const std::string& scts, const std::string& dst);
