// A small UCP SMS centre for the engine's and the link's tests: a thread on a free loopback
// port that accepts one connection at a time (the next once the last one closed), decodes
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

struct ReceivedUcpFrame {
  brenta::Frame frame;
  std::string text;  // as sent, without STX and ETX
};

class FakeUcpCentre {
 public:
  using Handler = std::function<void(FakeUcpCentre&, const brenta::Frame&)>;

  explicit FakeUcpCentre(Handler handler = Standard);
  ~FakeUcpCentre();
  FakeUcpCentre(const FakeUcpCentre&) = delete;
  FakeUcpCentre& operator=(const FakeUcpCentre&) = delete;

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

  // The standard answers: op 60 with user "user" and password "secret" accepted (NACK 07
  // otherwise), op 51 accepted with "AdC:<SCTS>" (SCTS "1512261200" + two digits counting
  // up), op 31 accepted; results from the engine are noted only.
  static void Standard(FakeUcpCentre& centre, const brenta::Frame& frame);

  void Send(const brenta::Frame& frame);
  void SendRaw(const std::string& bytes);
  // Drops the connection (the engine sees the link end).
  void Disconnect();

  std::vector<ReceivedUcpFrame> Received();
  // Operations ("O") of that op the engine sent, or results ("R") when results is true.
  std::vector<ReceivedUcpFrame> ReceivedOf(int op, bool results = false);
  // Waits (real time, at most timeoutMs) until count frames of that kind have been read.
  bool WaitForCount(int op, bool results, size_t count, int timeoutMs = 5000);

  std::atomic<int> submitted{0};

 private:
  void Run();
  void ServePeer();
  size_t CountOf(int op, bool results) const;  // caller holds lock_

  Handler handler_;
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex writeLock_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ReceivedUcpFrame> received_;
};

// An op 52 text message from 447700900001 to 7000 (AMsg in the GSM 8-bit form).
brenta::Frame TextDelivery(int trn, const std::string& text);
// An op 53 notification for recipient adc and submission time scts; dst "0" delivered, "1"
// buffered, "2" not delivered.
brenta::Frame Notification(int trn, const std::string& adc, const std::string& scts, const std::string& dst);
