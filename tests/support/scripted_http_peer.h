// A loopback HTTP server for client tests: it listens on 127.0.0.1 (an ephemeral port),
// serves each connection in its own thread, records every request it receives (raw bytes,
// per connection, so a test can see reuse) and answers from a script: a list of raw answers
// taken in order, or a callback. An answer can send a "100 Continue" block first, wait,
// end its body by closing, or close without answering (a dead kept connection).
//
// Subtle: a request is complete at its empty line plus its Content-Length (a chunked
// request body is read up to the zero chunk); the peer always reads the whole request
// before it answers, so a close after the answer never resets unread bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ScriptedRequest {
  unsigned connection = 0;         // 0 for the first connection accepted, then 1, 2, ...
  unsigned indexOnConnection = 0;  // 0 for the first request on its connection
  std::string raw;                 // header block and body, exactly as received

  std::string RequestLine() const;  // without CRLF
  std::string Method() const;
  std::string Target() const;       // the second word of the request line
  // The value of the first header line with this name (no colon, case ignored), leading
  // blanks skipped; empty when absent. present (may be null) tells the two apart.
  std::string Header(std::string_view name, bool* present = nullptr) const;
  std::string HeaderBlock() const;  // up to and including the empty line
  std::string Body() const;         // the bytes after the empty line, as received
};

struct ScriptedAnswer {
  std::string interim;             // sent first (e.g. "HTTP/1.1 100 Continue\r\n\r\n")
  unsigned delayMs = 0;            // real-time wait after the interim block, before bytes
  std::string bytes;               // the answer, sent as it stands
  bool closeAfter = false;         // close the connection after sending (ends an EOF body)
  bool closeWithoutAnswer = false; // close at once after reading the request
};

// "HTTP/1.1 <status> <reason>" with Content-Length and the extra header lines (each ended
// by CRLF), then the body. version may be "HTTP/1.0".
ScriptedAnswer HttpAnswer(int status, std::string_view body = "",
                          std::string_view extraHeaders = "",
                          std::string_view version = "HTTP/1.1");
// A redirect to location (Content-Length 0).
ScriptedAnswer RedirectAnswer(std::string_view location, int status = 302);
// A header without length, then the body, then the peer closes.
ScriptedAnswer EofBodyAnswer(std::string_view body, std::string_view version = "HTTP/1.1");
// The body in chunks of the given sizes (the rest in one last chunk), then the zero chunk.
ScriptedAnswer ChunkedAnswer(std::string_view body, std::vector<size_t> chunkSizes = {});

class ScriptedHttpPeer {
 public:
  using Responder = std::function<ScriptedAnswer(const ScriptedRequest&)>;

  // Answers in order, one per request across all connections; when the list is used up
  // every further request gets "500 No scripted answer".
  explicit ScriptedHttpPeer(std::vector<ScriptedAnswer> script);
  // Asks the callback for each answer (called on the connection's thread, one at a time).
  explicit ScriptedHttpPeer(Responder responder);
  ~ScriptedHttpPeer();  // closes the listener and every connection, joins every thread
  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  bool ok() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (path starts with "/" or is empty).
  std::string Url(std::string_view path = "/") const;
  // "127.0.0.1:<port>" (for a proxy argument).
  std::string HostPort() const;

  // Closes a connection after it has carried this many answers (0 = never).
  void SetAnswersPerConnection(unsigned count) { answersPerConnection_ = count; }

  std::vector<ScriptedRequest> Requests() const;
  unsigned ConnectionCount() const { return connections_.load(); }
  // Waits (real time) until at least count requests have arrived.
  bool WaitForRequests(size_t count, int timeoutMs) const;

 private:
  void Start();
  void AcceptLoop();
  void Serve(int client, unsigned connection);
  ScriptedAnswer NextAnswer(const ScriptedRequest& request);

  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> connections_{0};
  std::atomic<unsigned> answersPerConnection_{0};

  std::vector<ScriptedAnswer> script_;
  size_t nextScripted_ = 0;
  Responder responder_;
  std::mutex answerLock_;

  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<ScriptedRequest> requests_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};
