// A scripted SMTP server on 127.0.0.1 for the alert mail tests: it serves one connection on
// its own thread, answers the i-th line it receives with the i-th scripted reply, and keeps
// what it received so a test can check the client's side of the dialogue.
//
// Subtle: a line "DATA" answered with a "354" reply switches the peer to reading the message
// raw up to the end line "\r\n.\r\n", which counts as one more received line (its reply is
// the next in the script); STARTTLS answered with "220" wraps the connection in a server
// TLS session (TlsAcceptSession, so the TLS module and a server certificate must be set up).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SmtpPeerScript {
  std::string greeting = "220 peer.test ESMTP";  // sent first; empty: the peer stays silent
  std::vector<std::string> replies;              // one per received line; may hold "\r\n"
  bool implicitTls = false;                      // TLS handshake right after the accept
};

class ScriptedSmtpPeer {
 public:
  explicit ScriptedSmtpPeer(SmtpPeerScript script);
  ~ScriptedSmtpPeer();  // closes the connection and joins the thread
  ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
  ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

  // 0 when the listener could not be opened.
  uint16_t Port() const { return port_; }
  // Waits (real time) until the connection ended: the script ran out, the client closed or
  // a read failed. False on time-out.
  bool WaitDone(int timeoutMs);

  // The lines received, without their CRLF (after STARTTLS: the decrypted ones).
  std::vector<std::string> Lines() const;
  // The message bytes between the "354" reply and the end line (the end line's leading CRLF
  // included, so the last line is complete).
  std::string Data() const;
  // True once a TLS session was accepted; the module's reason when that failed.
  bool TlsStarted() const;
  std::string TlsError() const;

 private:
  void Serve();
  bool Stopping() const;
  bool SendText(int fd, void* session, const std::string& text);
  // Reads into pending_ until it holds the delimiter; false when the connection ended.
  bool ReadUntil(int fd, void* session, const std::string& delimiter, size_t* end);

  SmtpPeerScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::string data_;
  bool tlsStarted_ = false;
  std::string tlsError_;
  bool done_ = false;
  bool stopping_ = false;
  int connection_ = -1;
  std::thread thread_;
};
