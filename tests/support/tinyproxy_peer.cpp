// tinyproxy started by a test (see tinyproxy_peer.h).
//
// Subtle: without "-d" tinyproxy forks into the background where the test could not stop
// it; with it, the process the test started is the proxy itself.
#include "tests/support/tinyproxy_peer.h"

#include <unistd.h>

#include <sstream>

#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr int kStartAttempts = 4;
constexpr int kTinyproxyPeerReadyLimitMs = 15000;

}  // namespace

TinyproxyPeer::TinyproxyPeer(std::string folder) : folder_(std::move(folder)) {}

TinyproxyPeer::~TinyproxyPeer() { Stop(); }

bool TinyproxyPeer::Start(const std::vector<unsigned short>& connectPorts) {
  if (access(kTinyproxy, X_OK) != 0) {
    error_ = std::string(kTinyproxy) + " is missing: run scripts/setup (package tinyproxy)";
    return false;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (StartOnce(connectPorts)) return true;
  }
  return false;
}

bool TinyproxyPeer::StartOnce(const std::vector<unsigned short>& connectPorts) {
  port_ = FindFreePort();
  std::ostringstream text;
  text << "Port " << port_ << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 60\n"
       << "LogFile \"" << File("tinyproxy.log") << "\"\n"
       << "LogLevel Info\n"
       << "PidFile \"" << File("tinyproxy.pid") << "\"\n"
       << "MaxClients 32\n"
       << "Allow 127.0.0.1\n"
       << "DisableViaHeader Yes\n";
  for (unsigned short port : connectPorts) text << "ConnectPort " << port << "\n";
  const std::string configuration = File("tinyproxy.conf");
  if (!WriteTextFile(configuration, text.str())) {
    error_ = "cannot write " + configuration;
    return false;
  }
  if (!process_.Start(kTinyproxy, {"-d", "-c", configuration}, {}, File("tinyproxy.out"))) {
    error_ = "cannot start " + std::string(kTinyproxy);
    return false;
  }
  const bool ready =
      WaitUntil(kTinyproxyPeerReadyLimitMs, [&] { return !process_.Running() || LoopbackPortAccepts(port_); });
  if (ready && process_.Running()) return true;
  error_ = "tinyproxy did not start: " + ReadTextFile(File("tinyproxy.out")) + Log();
  Stop();
  return false;
}

void TinyproxyPeer::Stop() { StopPeerProcess(&process_); }

std::string TinyproxyPeer::Log() const { return ReadTextFile(File("tinyproxy.log")); }

bool TinyproxyPeer::WaitForLog(const std::string& text, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return Log().find(text) != std::string::npos; });
}
