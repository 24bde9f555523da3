// A real nginx (Debian's /usr/sbin/nginx) for HTTP client tests: started in the foreground
// in the test's own folder on free 127.0.0.1 ports, with a generated configuration, and
// stopped when the object goes away.
//
// Subtle: nginx runs as one process (master_process off), so stopping it can never leave a
// worker behind holding a port; and the access log is written just after an answer is sent,
// so tests wait for the lines they expect (WaitForAccessLines) instead of reading at once.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

// What each access-log line holds, parsed.
struct NginxAccessLine {
  std::string connection;  // nginx's connection serial number
  int requestOnConnection = 0;
  std::string method;
  std::string uri;  // with the query
  int status = 0;
  std::string body;  // the request body as nginx logs it
  std::string tlsProtocol;  // "-" on the plain port
  std::string remoteUser;   // from Basic authorisation, "-" without
  std::string serverName;   // the name the client sent as SNI, "-" without
  std::string raw;
};

// Locations served on both ports:
//   /hello.txt      200, body kNginxHelloBody
//   /post           POST accepted: the body is read and logged, answer kNginxPostAnswer
//   /redirect       302 to /hello.txt on the same port
//   anything else   404
inline constexpr const char* kNginxHelloBody = "hello from nginx\n";
inline constexpr const char* kNginxPostAnswer = "posted\n";

class NginxPeer {
 public:
  // folder must exist and stay for the peer's life (configuration, logs, pages).
  explicit NginxPeer(std::string folder);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // Starts nginx with a plain port and, when certificate/key are given, a TLS port serving
  // that pair. True once both ports accept connections; false with error() set.
  bool Start(const std::string& certificate = "", const std::string& key = "");
  void Stop();

  unsigned short plainPort() const { return plainPort_; }
  unsigned short tlsPort() const { return tlsPort_; }
  const std::string& error() const { return error_; }

  std::vector<NginxAccessLine> AccessLines() const;
  // Waits (real time, up to timeoutMs) until the access log holds at least count lines.
  std::vector<NginxAccessLine> WaitForAccessLines(size_t count, int timeoutMs = 10000) const;
  std::string ErrorLog() const;

 private:
  bool StartOnce(const std::string& certificate, const std::string& key);
  std::string File(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  ChildProcess process_;
  unsigned short plainPort_ = 0;
  unsigned short tlsPort_ = 0;
  std::string error_;
};
