// Debian's kannel (bearerbox, smsbox, mtbatch) for SMPP peer tests: started in the test's own
// folder with a generated configuration on free 127.0.0.1 ports, and stopped when the object
// goes away.
//
// Subtle: the boxes run as children of the test, stopped by their own process ids; the
// packaged kannel service and its /etc/kannel configuration are never read or touched. Every
// store (the spool, the logs) lives in the folder, so runs never see each other's messages.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

// One "group = smsc" of kind smpp as an SMPP client of a server on 127.0.0.1:port.
struct KannelSmppClient {
  std::string id = "smpp";  // smsc-id, also mtbatch's -r
  unsigned short port = 0;
  std::string username;
  std::string password;
  bool transceiver = true;   // transceiver-mode (else a transmitter on port only)
  int maxPendingSubmits = 10;
  std::string extraLines;    // more "key = value\n" lines for the group
};
std::string KannelSmscGroup(const KannelSmppClient& client);

// True once the smsbox logging to logFile (at log-level 0 or 1) has connected to bearerbox.
// Its sendsms port takes requests before that, and a message posted then makes smsbox panic
// on the connection it does not have yet.
bool WaitForSmsboxOnBearerbox(const std::string& logFile, int timeoutMs = 20000);

class KannelPeer {
 public:
  // folder must exist and stay for the peer's life (configuration, spool, logs).
  explicit KannelPeer(std::string folder);
  ~KannelPeer();
  KannelPeer(const KannelPeer&) = delete;
  KannelPeer& operator=(const KannelPeer&) = delete;

  // Starts bearerbox with its core group (admin and smsbox ports, spool store) and the
  // smsc groups; with getUrl not empty also an smsbox whose catch-all sms-service calls it
  // (kannel's escapes such as %p, %a, %d are the caller's). True once the admin port accepts
  // connections (and the smsbox is connected to bearerbox); false with error() set.
  bool Start(const std::string& smscGroups, const std::string& getUrl = "");
  void Stop();

  // Runs mtbatch into bearerbox: one message of content to each receiver, from sender;
  // with dlrUrl, delivery reports requested (mask dlrMask) to that URL. Waits for its end.
  bool RunMtbatch(const std::string& content, const std::vector<std::string>& receivers,
                  const std::string& sender, const std::string& smscId,
                  const std::string& dlrUrl = "", int dlrMask = 31, int timeoutMs = 30000);

  unsigned short adminPort() const { return adminPort_; }
  unsigned short smsboxPort() const { return smsboxPort_; }
  const std::string& error() const { return error_; }
  // bearerbox's and smsbox's logs and outputs, for failure messages.
  std::string Logs() const;

 private:
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  ChildProcess bearerbox_;
  ChildProcess smsbox_;
  unsigned short adminPort_ = 0;
  unsigned short smsboxPort_ = 0;
  unsigned short sendsmsPort_ = 0;
  std::string error_;
};
