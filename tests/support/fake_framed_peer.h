// What the in-process SMS centres of the tests share: a thread on a free loopback port that
// accepts one connection at a time (the next once the last one closed), reads what the
// engine sends and hands the bytes to the centre's own decoder, and writes or drops the link
// on the test's word.
//
// Subtle: the thread calls the derived centre's Consume, so a centre starts the thread at
// the end of its constructor and stops it first thing in its destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class FakeFramedPeer {
 public:
  FakeFramedPeer(const FakeFramedPeer&) = delete;
  FakeFramedPeer& operator=(const FakeFramedPeer&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far; during a handler call, the number of the one it serves.
  int connections() const { return connections_.load(); }
  void SendRaw(const std::string& bytes);
  // Drops the connection (the engine sees the link end).
  void Disconnect();

 protected:
  FakeFramedPeer();
  virtual ~FakeFramedPeer();
  void StartServing();
  void StopServing();
  // Takes every whole unit out of the front of buffer and handles it; false ends the
  // connection (a stream that cannot be read on).
  virtual bool Consume(std::string& buffer) = 0;

 private:
  void Run();
  void ServePeer();

  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex writeLock_;
};
