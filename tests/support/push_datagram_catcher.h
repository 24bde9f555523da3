#pragma once
// The phone's side of pushes sent over IP: a UDP socket on 127.0.0.2:2948, the WAP connectionless
// push port, that a test reads the gateway's datagrams from. Tests using it hold the "udp2948"
// resource lock.
#include <string>

class PushDatagramCatcher {
 public:
  // Waits up to waitSeconds (real time) for each datagram.
  explicit PushDatagramCatcher(int waitSeconds = 5);
  ~PushDatagramCatcher();
  PushDatagramCatcher(const PushDatagramCatcher&) = delete;
  PushDatagramCatcher& operator=(const PushDatagramCatcher&) = delete;

  bool bound() const { return bound_; }
  // The octets of the next datagram and, when sourcePort is given, the port it came from;
  // "" when none came in time.
  std::string Next(unsigned* sourcePort = nullptr);

 private:
  int fd_ = -1;
  bool bound_ = false;
};
