// An SMS centre of one thread, as simple centres are written: small socket buffers, blocking
// writes, and reads only between its writes. Once a receiving bind (receiver or transceiver)
// is logged on it writes its receipts to it as fast as the socket takes them, stops reading
// for a while in the middle (writing on), then reads again; binds, enquire_link and submit_sm
// of its other connections are answered between its writes too.
//
// Subtle: a gateway that stops reading while its own answers wait for room meets this
// centre blocked in a write that never ends, so both wait for good: the deadlock the link
// must never enter. The centre's socket options are set on the listener before accept, so
// every connection starts with the small buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FloodPlan {
  size_t receipts = 3000;
  size_t pauseAfter = 1000;  // writes before the reading stops
  int pauseMs = 3000;        // how long it stops (real time), writing on
  int socketBuffer = 4096;   // SO_SNDBUF and SO_RCVBUF
  // Every this many receipts one is written twice in a row (0: none): a centre delivering a
  // receipt again whose answer it did not see.
  size_t repeatEvery = 0;
};

// What the centre saw, on the steady clock (milliseconds since it started).
struct FloodReport {
  size_t written = 0;         // deliver_sm written, repeats included
  size_t answered = 0;        // deliver_sm_resp read
  size_t answeredOk = 0;      // ... with status 0
  bool writeFailed = false;   // a write to the receiving bind failed (the link went)
  int64_t resumedMs = -1;     // when it read again after the pause
  int64_t lastWriteMs = -1;
  int64_t lastAnswerMs = -1;
  int receivingBinds = 0;
};

class FloodingSmsc {
 public:
  explicit FloodingSmsc(FloodPlan plan);
  ~FloodingSmsc();
  FloodingSmsc(const FloodingSmsc&) = delete;
  FloodingSmsc& operator=(const FloodingSmsc&) = delete;

  uint16_t port() const { return port_; }
  // The SMS centre's id of receipt n (1 up): "FL<n>".
  static std::string ReceiptId(size_t n);
  // Waits (real time) until every receipt written was answered, or the time is up.
  bool WaitAllAnswered(int timeoutMs);
  FloodReport Report();

 private:
  void Run();

  FloodPlan plan_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  FloodReport report_;
  std::thread thread_;
};
