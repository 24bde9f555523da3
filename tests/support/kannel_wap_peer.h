// Debian's kannel as a WAP gateway for tests: bearerbox (its WDP ports on 127.0.0.1) and
// wapbox, started in the test's own folder with a generated configuration and stopped when
// the object goes away. Handsets reach it over WSP on UDP 127.0.0.1:9201; wapbox fetches the
// requested URLs itself over HTTP.
//
// Subtle: kannel's WDP ports (UDP 9200-9203) are fixed. The tests that start it carry the
// ctest lock "udp9200", and the peer also holds the machine-wide lock of port 9200 (the one
// the push tests take for 9200-9203) for its life, so two test runs on one machine (two
// checkouts) never start two gateways at once; a port that another program holds fails the
// start with a message naming the port and its holder.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fixed_port_lock.h"

class KannelWapPeer {
 public:
  // folder must exist and stay for the peer's life (configuration and logs).
  explicit KannelWapPeer(std::string folder);
  ~KannelWapPeer();
  KannelWapPeer(const KannelWapPeer&) = delete;
  KannelWapPeer& operator=(const KannelWapPeer&) = delete;

  // True once wapbox is connected to bearerbox and bearerbox holds UDP 127.0.0.1:9201;
  // false with error() set.
  bool Start();
  void Stop();

  // The gateway address as a connection or route names it (a host alone: WSP over UDP).
  std::string address() const { return "127.0.0.1"; }
  const std::string& error() const { return error_; }
  // bearerbox's and wapbox's outputs, for failure messages.
  std::string Logs() const;

 private:
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  bool LockPorts();
  void UnlockPorts();

  std::string folder_;
  ChildProcess bearerbox_;
  ChildProcess wapbox_;
  std::unique_ptr<FixedPortLock> portLock_;
  std::string error_;
};
