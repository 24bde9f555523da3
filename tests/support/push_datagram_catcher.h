#pragma once
// The phone's side of pushes sent over IP: a UDP socket on 127.0.0.2:2948, the WAP connectionless
// push port, that a test reads the gateway's datagrams from. It holds the machine-wide locks of
// ports 2948 and 9200 (the gateway sends from 9200) while it lives; tests using it also hold
// the "udp2948" resource lock of ctest.
#include <string>

#include "tests/support/fixed_port_lock.h"

class PushDatagramCatcher {
 public:
  // Waits up to waitSeconds (real time) for each datagram.
  explicit PushDatagramCatcher(int waitSeconds = 5);
  ~PushDatagramCatcher();
  PushDatagramCatcher(const PushDatagramCatcher&) = delete;
  PushDatagramCatcher& operator=(const PushDatagramCatcher&) = delete;

  bool bound() const { return bound_; }
  // Why not bound: the port and who holds it.
  std::string error() const;
  // The octets of the next datagram and, when sourcePort is given, the port it came from;
  // "" when none came in time.
  std::string Next(unsigned* sourcePort = nullptr);

 private:
  WapPushPortsLock lock_;
  int fd_ = -1;
  bool bound_ = false;
};
