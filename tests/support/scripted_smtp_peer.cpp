// The scripted SMTP server of the alert mail tests (see scripted_smtp_peer.h).
#include "tests/support/scripted_smtp_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "foundation/http/tls/tls_session.h"
#include "tests/support/loopback_sockets.h"

namespace {

// Serves one SMTP client on a background thread: it accepts, optionally starts TLS, then
// alternates ReadUntil and SendText until the replies run out or a call fails. The waits for a
// client and for plain input are cut into slices so that a stop request is noticed soon. pending_
// belongs to the serving thread alone, while the received lines, the message, the flags and
// connection_ are shared with the test thread under lock_. Destruction raises stopping_, shuts the
// connection down, joins the thread and only then closes the listener.
constexpr int kAcceptLimitMs = 30000;
constexpr int kIdleLimitMs = 30000;
constexpr int kSliceMs = 50;

}  // namespace

ScriptedSmtpPeer::ScriptedSmtpPeer(SmtpPeerScript script) : script_(std::move(script)) {
  listener_ = ListenOnLoopbackV4(4);
  if (listener_ < 0) {
    // No thread will run to set this later, so it is set here and WaitDone returns at once instead
    // of timing out.
    done_ = true;
    return;
  }
  port_ = BoundPort(listener_);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);  // wakes a blocked TLS read
  }
  // The lock is released before the join, because Serve needs it to record its end.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

bool ScriptedSmtpPeer::WaitDone(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The flag is tested before the deadline, so even a time-out of 0 reports a dialogue that
      // has already ended.
      if (done_) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> ScriptedSmtpPeer::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

std::string ScriptedSmtpPeer::Data() const {
  std::lock_guard<std::mutex> hold(lock_);
  return data_;
}

bool ScriptedSmtpPeer::TlsStarted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tlsStarted_;
}

std::string ScriptedSmtpPeer::TlsError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tlsError_;
}

bool ScriptedSmtpPeer::Stopping() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stopping_;
}

bool ScriptedSmtpPeer::SendText(int fd, void* session, const std::string& text) {
  const std::string line = text + "\r\n";
  if (session != nullptr) {
    return TlsSend(session, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
  }
  size_t done = 0;
  while (done < line.size()) {
    // A plain send may take only part of the line, hence the loop; MSG_NOSIGNAL turns a closed
    // client into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedSmtpPeer::ReadUntil(int fd, void* session, const std::string& delimiter, size_t* end) {
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    // Buffered bytes are searched before any read, since one read can bring several lines; the
    // second line is then returned without touching the socket.
    const size_t found = pending_.find(delimiter);
    if (found != std::string::npos) {
      *end = found;
      return true;
    }
    if (Stopping()) return false;
    if (std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(kIdleLimitMs)) {
      return false;
    }
    // A TLS session may hold decrypted bytes already taken off the socket. poll would not report
    // those, so it is skipped while the session has data pending.
    if (session == nullptr || TlsDataPending(session) <= 0) {
      pollfd watch{fd, POLLIN, 0};
      const int ready = poll(&watch, 1, kSliceMs);
      if (ready < 0) return false;
      if (ready == 0) continue;
    }
    char buffer[4096];
    const int n = session != nullptr ? TlsRecv(session, buffer, sizeof(buffer))
                                     : static_cast<int>(recv(fd, buffer, sizeof(buffer), 0));
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    // The limit restarts with every piece received, so it bounds silence and not the length of the
    // dialogue.
    idleSince = std::chrono::steady_clock::now();
  }
}

void ScriptedSmtpPeer::Serve() {
  int fd = -1;
  // Up to 30000 / 50 = 600 slices are tried, with the stop flag checked before each.
  for (int waited = 0; fd < 0 && waited < kAcceptLimitMs && !Stopping(); waited += kSliceMs) {
    fd = AcceptWithin(listener_, kSliceMs, nullptr);
  }
  void* session = nullptr;
  auto startTls = [&]() {
    std::string message;
    session = TlsAcceptSession(fd, &message);
    std::lock_guard<std::mutex> hold(lock_);
    tlsStarted_ = session != nullptr;
    if (session == nullptr) tlsError_ = message.empty() ? "no session" : message;
    return session != nullptr;
  };
  if (fd >= 0) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      connection_ = fd;
    }
    // With implicit TLS the handshake comes before the greeting, which is then sent encrypted; a
    // failed handshake skips the whole dialogue.
    bool open = !script_.implicitTls || startTls();
    if (open && !script_.greeting.empty()) open = SendText(fd, session, script_.greeting);
    bool inData = false;
    for (size_t next = 0; open && next < script_.replies.size(); ++next) {
      const std::string delimiter = inData ? "\r\n.\r\n" : "\r\n";
      size_t end = 0;
      if (!ReadUntil(fd, session, delimiter, &end)) break;
      std::string received = pending_.substr(0, end);
      // Only this line and its delimiter are removed; bytes behind them stay for the next round.
      pending_.erase(0, end + delimiter.size());
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (inData) {
          // The end line's leading CRLF was cut off with the delimiter and is put back:
          // "Hi\r\n.\r\n" is received as "Hi" and stored as "Hi\r\n".
          data_ = received + "\r\n";
          lines_.push_back(".");
        } else {
          lines_.push_back(received);
        }
      }
      const std::string& reply = script_.replies[next];
      open = SendText(fd, session, reply);
      // After the message inData falls back to false. A DATA line answered with "503" leaves the
      // peer reading single lines.
      inData = !inData && received == "DATA" && reply.compare(0, 3, "354") == 0;
      if (open && session == nullptr && received == "STARTTLS" && reply.compare(0, 3, "220") == 0) {
        // Plain text that arrived behind STARTTLS is dropped, so it cannot be taken for part of
        // the encrypted dialogue.
        pending_.clear();
        open = startTls();
      }
    }
    TlsFreeSession(session);
    std::lock_guard<std::mutex> hold(lock_);
    // Clearing and closing happen under one lock, so the destructor cannot shut down a descriptor
    // number that has already been closed and perhaps reused.
    connection_ = -1;
    close(fd);
  }
  std::lock_guard<std::mutex> hold(lock_);
  done_ = true;
}
