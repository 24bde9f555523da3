#pragma once
// The machine-wide lock of a fixed UDP port (2948 for WAP push, 9200-9203 as push source
// ports) that tests need: a file lock under /tmp, so test programs of every checkout and every
// ctest run on this machine take turns, not only the tests of one ctest run. Once the lock is
// held the port is checked free; when a program outside the tests holds it, the lock reports
// the port and, where /proc shows it, that program. A test run by tests/support/own-network
// (in-own-network) has a network of its own: there no lock is taken, the port is only checked.
#include <string>
#include <vector>

class FixedPortLock {
 public:
  // Waits up to waitMs (real time) for another test to let the lock go.
  explicit FixedPortLock(unsigned udpPort, int waitMs = 240000);
  ~FixedPortLock();
  FixedPortLock(const FixedPortLock&) = delete;
  FixedPortLock& operator=(const FixedPortLock&) = delete;

  // Whether the lock is held and the port free to bind.
  bool held() const { return held_; }
  // Why not: the port, and the test or program holding it.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string error_;
};

// The locks of the WAP push ports, taken in one order (2948, then 9200) so two tests never
// wait for each other: a test that sends or catches pushes over IP holds this.
class WapPushPortsLock {
 public:
  WapPushPortsLock() : push_(2948), source_(9200) {}
  bool held() const { return push_.held() && source_.held(); }
  std::string error() const { return push_.error() + source_.error(); }

 private:
  FixedPortLock push_;
  FixedPortLock source_;
};

// The file whose lock stands for the port.
std::string FixedPortLockPath(unsigned udpPort);

// Whether this process runs in the network namespace that in-own-network made for it.
bool InOwnNetwork();

// "UDP port N is held by pid P (name: command line)" for each program /proc shows with a
// socket bound to the port, or that nothing visible holds it.
std::string DescribeUdpPortHolders(unsigned port);
