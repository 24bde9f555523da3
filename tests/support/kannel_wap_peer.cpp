// kannel's WAP gateway started by a test (see kannel_wap_peer.h).
//
// Subtle: datagrams that reach bearerbox before it has set up the connected wapbox are
// dropped, so readiness is bearerbox's own line for the new wapbox (a debug line: bearerbox
// runs with -v 0) and "127.0.0.1:9201 can no longer be bound by us".
#include "tests/support/kannel_wap_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include <sstream>

#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kWapPeerBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kWapbox = "/usr/sbin/wapbox";
constexpr int kWapPeerReadyLimitMs = 20000;
constexpr unsigned short kFirstWdpPort = 9200;
constexpr unsigned short kLastWdpPort = 9203;

// 1: free, 0: in use, -1: could not tell.
int KannelWapPeerUdpPortFree(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const int error = errno;
  close(fd);
  if (bound == 0) return 1;
  return error == EADDRINUSE ? 0 : -1;
}

}  // namespace

KannelWapPeer::KannelWapPeer(std::string folder) : folder_(std::move(folder)) {}

KannelWapPeer::~KannelWapPeer() { Stop(); }

// One lock, keyed by 9200, stands for the whole range 9200-9203. Start takes it before it probes
// the ports and keeps it through the peer's run, so the probes and bearerbox's own binding fall
// under the same hold.
bool KannelWapPeer::LockPorts() {
  portLock_ = std::make_unique<FixedPortLock>(kFirstWdpPort);
  if (!portLock_->held()) {
    // The message is copied first because UnlockPorts destroys the object it is read from.
    error_ = portLock_->error();
    UnlockPorts();
    return false;
  }
  return true;
}

void KannelWapPeer::UnlockPorts() { portLock_.reset(); }

// Starts in a fixed order: programs present, ports locked and probed, configuration written,
// bearerbox up, then wapbox, which needs a bearerbox to connect to. Failures before a process
// starts give back only the lock; later ones go through Stop, which ends the processes as well.
bool KannelWapPeer::Start() {
  for (const char* program : {kWapPeerBearerbox, kWapbox}) {
    if (access(program, X_OK) != 0) {
      error_ = std::string(program) + " is missing: run scripts/setup (package kannel)";
      return false;
    }
  }
  if (!LockPorts()) return false;
  // The lock holds off only programs that take it too, so each port is also tried by binding. Only
  // a definite "in use" (0) ends the start; -1 lets it go on.
  for (unsigned short port = kFirstWdpPort; port <= kLastWdpPort; ++port) {
    if (KannelWapPeerUdpPortFree(port) == 0) {
      error_ = DescribeUdpPortHolders(port);
      UnlockPorts();
      return false;
    }
  }
  const unsigned short adminPort = FindFreePort();
  const unsigned short wapboxPort = FindFreePortOtherThan({adminPort});
  std::ostringstream text;
  text << "group = core\n"
       << "admin-port = " << adminPort << "\n"
       << "admin-interface = 127.0.0.1\n"
       << "admin-password = test\n"
       << "wapbox-port = " << wapboxPort << "\n"
       << "box-allow-ip = 127.0.0.1\n"
       << "wdp-interface-name = \"127.0.0.1\"\n"
       << "udp-allow-ip = \"127.0.0.1\"\n"
       << "udp-deny-ip = \"*.*.*.*\"\n"
       << "log-file = \"" << File("bearerbox.log") << "\"\n"
       << "log-level = 0\n\n"
       << "group = wapbox\n"
       << "bearerbox-host = 127.0.0.1\n"
       << "log-file = \"" << File("wapbox.log") << "\"\n"
       << "log-level = 0\n"
       << "syslog-level = none\n";
  const std::string configuration = File("kannel.conf");
  if (!WriteTextFile(configuration, text.str())) {
    error_ = "cannot write " + configuration;
    UnlockPorts();
    return false;
  }
  if (!bearerbox_.Start(kWapPeerBearerbox, {"-v", "0", configuration}, {}, File("bearerbox.out"))) {
    error_ = "cannot start " + std::string(kWapPeerBearerbox);
    Stop();
    return false;
  }
  // The admin port tells bearerbox is up; a probe of the wapbox port would count as a box.
  if (!WaitUntil(kWapPeerReadyLimitMs, [&] { return !bearerbox_.Running() || LoopbackPortAccepts(adminPort); }) ||
      !bearerbox_.Running()) {
    error_ = "bearerbox did not start: " + Logs();
    Stop();
    return false;
  }
  if (!wapbox_.Start(kWapbox, {"-v", "1", configuration}, {}, File("wapbox.out"))) {
    error_ = "cannot start " + std::string(kWapbox);
    Stop();
    return false;
  }
  // Both signs are needed: the output line shows that wapbox was accepted, and the failed bind on
  // 9201 shows that the port handsets use is taken. An exited wapbox also ends the wait, hence the
  // checks that follow.
  const bool ready = WaitUntil(kWapPeerReadyLimitMs, [&] {
    return !wapbox_.Running() ||
           (ReadTextFile(File("bearerbox.out")).find("setting up systems for new wapbox") != std::string::npos &&
            KannelWapPeerUdpPortFree(9201) == 0);
  });
  if (!ready || !wapbox_.Running() || !bearerbox_.Running()) {
    error_ = "wapbox did not connect: " + Logs();
    Stop();
    return false;
  }
  return true;
}

// The lock goes last, so another run cannot get it while bearerbox may still hold the ports. After
// a failed start this can run twice, once from Start and once from the destructor.
void KannelWapPeer::Stop() {
  StopPeerProcess(&wapbox_);
  StopPeerProcess(&bearerbox_);
  UnlockPorts();
}

std::string KannelWapPeer::Logs() const {
  std::string logs;
  for (const char* name : {"bearerbox.out", "wapbox.out"}) {
    const std::string text = ReadTextFile(File(name));
    if (!text.empty()) logs += std::string("--- ") + name + "\n" + text;
  }
  return logs;
}
