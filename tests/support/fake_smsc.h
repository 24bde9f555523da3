// A small SMS centre for the engine's and the link's tests: a thread on a free loopback port
// that accepts one connection at a time (the next once the last one closed), decodes what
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

// The response to a request, with the status.
pondrel::SmppPdu Reply(const pondrel::SmppPdu& request, uint32_t status = 0);
// A text deliver_sm from 447700900001 to 7000.
pondrel::SmppPdu TextDeliverSm(uint32_t sequence, const std::string& text);

class FakeSmsc {
 public:
  using Handler = std::function<void(FakeSmsc&, const pondrel::SmppPdu&)>;

  explicit FakeSmsc(Handler handler = Standard);
  ~FakeSmsc();
  FakeSmsc(const FakeSmsc&) = delete;
  FakeSmsc& operator=(const FakeSmsc&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far; during a handler call, the number of the one it serves.
  int connections() const { return connections_.load(); }

  // The standard answers: binds and submissions accepted (ids "<prefix><n>"), enquire_link
  // and unbind answered, nothing said to responses.
  static void Standard(FakeSmsc& smsc, const pondrel::SmppPdu& pdu);

  void Send(const pondrel::SmppPdu& pdu);
  void SendRaw(const std::string& bytes);
  // Drops the connection (the engine sees the link end).
  void Disconnect();

  std::vector<pondrel::SmppPdu> Received();
  std::vector<pondrel::SmppPdu> ReceivedOf(uint32_t commandId);
  // Waits (real time, at most timeoutMs) until a PDU of that command has been read.
  bool WaitFor(uint32_t commandId, int timeoutMs = 5000);
  // Waits until at least count PDUs of that command have been read.
  bool WaitForCount(uint32_t commandId, size_t count, int timeoutMs = 5000);

  std::string idPrefix = "M";
  std::atomic<int> submitted{0};

 private:
  void Run();
  // Serves the accepted connection until it closes or the centre stops.
  void ServePeer();
  size_t CountOf(uint32_t commandId) const;  // caller holds lock_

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
  std::vector<pondrel::SmppPdu> received_;
};
