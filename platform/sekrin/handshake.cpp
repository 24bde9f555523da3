// The handshake, step by step or with a time limit, and OpenSSL's reasons as one readable
// text.
//
// Subtle: the caller's socket is usually blocking, and a peer that accepts the connection
// but never answers would hold a blocking SSL_connect/SSL_accept (and its thread) forever.
// The handshake therefore runs with the socket switched to non-blocking and poll() against
// one deadline, and the socket's own mode is put back on every path.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "platform/sekrin/sekrin_internal.h"

namespace {

// Puts the socket's file status flags back when it goes out of scope.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(int socket) : socket_(socket) {
    flags_ = fcntl(socket_, F_GETFL);
    if (flags_ != -1 && (flags_ & O_NONBLOCK) == 0) {
      changed_ = fcntl(socket_, F_SETFL, flags_ | O_NONBLOCK) == 0;
    }
  }
  ~NonBlockingScope() {
    if (changed_) fcntl(socket_, F_SETFL, flags_);
  }
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;
  bool valid() const { return flags_ != -1; }

 private:
  int socket_;
  int flags_ = -1;
  bool changed_ = false;
};

void Append(std::string* text, const std::string& part) {
  if (part.empty() || text->find(part) != std::string::npos) return;
  if (!text->empty()) *text += ": ";
  *text += part;
}

}  // namespace

std::string TakeOpenSslErrors(const SSL* ssl) {
  std::string text;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
      Append(&text, reason);
    } else {
      char full[256] = {};
      ERR_error_string_n(code, full, sizeof(full));
      Append(&text, full);
    }
  }
  if (ssl != nullptr) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) Append(&text, X509_verify_cert_error_string(verdict));
  }
  return text;
}

void CopyMessage(char* message, size_t size, const std::string& text) {
  if (message == nullptr || size == 0) return;
  snprintf(message, size, "%s", text.c_str());
}

HandshakeProgress HandshakeStep(SSL* ssl, bool server, std::string* error) {
  ERR_clear_error();
  errno = 0;
  const int result = server ? SSL_accept(ssl) : SSL_connect(ssl);
  if (result == 1) return HandshakeProgress::kDone;
  const int savedErrno = errno;
  const int kind = SSL_get_error(ssl, result);
  if (kind == SSL_ERROR_WANT_READ) return HandshakeProgress::kWantRead;
  if (kind == SSL_ERROR_WANT_WRITE) return HandshakeProgress::kWantWrite;
  std::string reasons = TakeOpenSslErrors(ssl);
  if (reasons.empty()) {
    reasons = (kind == SSL_ERROR_SYSCALL && savedErrno != 0)
                  ? std::string(strerror(savedErrno))
                  : std::string("connection closed by the peer during the handshake");
  }
  *error = reasons;
  return HandshakeProgress::kFailed;
}

bool RunHandshake(SSL* ssl, int socket, bool server, int timeoutMs, std::string* error) {
  NonBlockingScope nonBlocking(socket);
  if (!nonBlocking.valid()) {
    *error = std::string("invalid socket: ") + strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    short events = 0;
    switch (HandshakeStep(ssl, server, error)) {
      case HandshakeProgress::kDone:
        return true;
      case HandshakeProgress::kFailed:
        return false;
      case HandshakeProgress::kWantRead:
        events = POLLIN;
        break;
      case HandshakeProgress::kWantWrite:
        events = POLLOUT;
        break;
    }
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        char text[96];
        snprintf(text, sizeof(text), "handshake timed out after %d ms", timeoutMs);
        *error = text;
        return false;
      }
      pollfd waiting{socket, events, 0};
      const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready > 0) break;  // readable, writable, or an error OpenSSL will report
      if (ready < 0 && errno != EINTR) {
        *error = std::string("poll: ") + strerror(errno);
        return false;
      }
    }
  }
}
