// Ports that tests hand to another program (a peer, the built programs) or to the product's
// own listener started with that port.
//
// Subtle: a port that was merely free a moment ago can be taken before the other program
// binds it: by the local end of any outgoing connection on the machine when it lies in the
// kernel's ephemeral range, or by another test that found it free at the same moment. So a
// port is taken below the ephemeral range (as /proc/sys/net/ipv4/ip_local_port_range says),
// from a block of ports whose machine-wide lock file this process holds until it ends: tests
// of every checkout on this machine take turns on blocks, and within a process no port is
// handed out twice. Only a program outside the tests that binds such a port by its number can
// still take it; a test whose peer reports that starts it again on another port
// (StartOnFreePort).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

// A TCP and UDP port free on every address, outside the ephemeral range, held for this
// process; 0 only when no block of ports lies outside that range (the reason on stderr).
unsigned short FindFreePort();
// A free port (FindFreePort) that is none of the ports a caller already took for its peer.
unsigned short FindFreePortOtherThan(std::initializer_list<unsigned short> taken);

// The first port of each block and the lock file that stands for the block.
constexpr unsigned kTestPortBlockSize = 100;
std::string TestPortBlockLockPath(unsigned firstPort);
// The kernel's ephemeral range [first, last], read from /proc (32768-60999 when unreadable).
void EphemeralPortRange(unsigned* first, unsigned* last);

// A TCP port on 127.0.0.1 held bound but not listening: connections to it are refused, and
// neither another test's listener nor an outgoing connection's local port can take it until
// Release(), which a test calls just before its own peer starts listening there.
class PortReservation {
 public:
  PortReservation();
  ~PortReservation() { Release(); }
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  unsigned short port() const { return port_; }
  void Release();

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// A socket of "another program" on a port: bound on every address without SO_REUSEADDR, so no
// listener can bind the port while it is held. It does not listen, so a client's connection
// is refused at once instead of waiting on a server that never answers. For tests that show
// their peer moves on when its port is taken.
class PortSquatter {
 public:
  explicit PortSquatter(unsigned short port);
  ~PortSquatter();
  PortSquatter(const PortSquatter&) = delete;
  PortSquatter& operator=(const PortSquatter&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How a start of a listening program on one port ended.
enum class ListenStart { kListening, kAddressInUse, kFailed };
// Starts a listener on a port from FindFreePort (on firstPort first when it is not 0), and again
// on another port each time start reports the address in use, up to `attempts` starts. The port
// it listens on, or 0 (start failed otherwise, or every port was in use).
unsigned short StartOnFreePort(const std::function<ListenStart(unsigned short port)>& start,
                               unsigned short firstPort = 0, int attempts = 5);
