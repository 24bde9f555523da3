// A real HTTP proxy (Debian's /usr/bin/tinyproxy) for the HTTP client's proxy and CONNECT
// paths: started in the foreground in the test's own folder on a free 127.0.0.1 port with a
// generated configuration, and stopped when the object goes away.
//
// Subtle: tinyproxy allows CONNECT only to the ports the configuration lists, so a test
// names the TLS ports it will tunnel to when starting it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

class TinyproxyPeer {
 public:
  // folder must exist and stay for the peer's life (configuration, log, pid file).
  explicit TinyproxyPeer(std::string folder);
  ~TinyproxyPeer();
  TinyproxyPeer(const TinyproxyPeer&) = delete;
  TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

  // True once the proxy accepts connections; false with error() set.
  bool Start(const std::vector<unsigned short>& connectPorts);
  void Stop();

  unsigned short port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& error() const { return error_; }
  std::string Log() const;
  // Waits (real time, up to timeoutMs) until the log holds text.
  bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;

 private:
  bool StartOnce(const std::vector<unsigned short>& connectPorts);
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  ChildProcess process_;
  unsigned short port_ = 0;
  std::string error_;
};
