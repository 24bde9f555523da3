// Sending, receiving and ending a session.
//
// Subtle: OpenSSL forbids a close notification after a fatal error, and a blocking socket
// whose peer stopped reading could hold the close notification (and the caller) forever; so
// a broken session is freed silently and a healthy one sends its notification without
// waiting. The socket itself is always left open: the caller owns it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <climits>

#include <openssl/err.h>

#include "platform/sekrin/sekrin.h"
#include "platform/sekrin/sekrin_internal.h"

namespace {

// How long a send may make no progress on a socket that would block before it fails.
constexpr int kSendStallLimitMs = 60000;

SekrinSession* SessionOf(void* session) { return static_cast<SekrinSession*>(session); }

bool WaitForSocket(int socket, short events) {
  pollfd waiting{socket, events, 0};
  for (;;) {
    const int ready = poll(&waiting, 1, kSendStallLimitMs);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Writes the bytes as records; with wait, waits (up to the stall limit each time) while the
// socket has no room, else returns what was taken so far. -1 when the connection failed
// before anything was taken.
int SendRecords(void* session, const void* data, int length, bool wait) {
  SekrinSession* tls = SessionOf(session);
  if (tls == nullptr || tls->broken || (data == nullptr && length > 0)) return -1;
  if (length <= 0) return 0;
  const char* bytes = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    ERR_clear_error();
    const int result = SSL_write(tls->ssl, bytes + sent, length - sent);
    if (result > 0) {
      sent += result;  // partial writes are allowed: send the rest
      continue;
    }
    const int kind = SSL_get_error(tls->ssl, result);
    const bool wouldBlock = kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ;
    if (wouldBlock && !wait) {
      ERR_clear_error();
      return sent;
    }
    if ((kind == SSL_ERROR_WANT_WRITE && WaitForSocket(tls->socket, POLLOUT)) ||
        (kind == SSL_ERROR_WANT_READ && WaitForSocket(tls->socket, POLLIN))) {
      continue;
    }
    if (!wouldBlock) tls->broken = true;
    ERR_clear_error();
    return sent > 0 ? sent : -1;
  }
  return sent;
}

}  // namespace

extern "C" {

int sslSend(void* session, const void* data, int length) { return SendRecords(session, data, length, true); }

int sslSendSome(void* session, const void* data, int length) { return SendRecords(session, data, length, false); }

int sslRecv(void* session, void* buffer, int size) {
  SekrinSession* tls = SessionOf(session);
  if (tls == nullptr || buffer == nullptr || size <= 0) return -1;
  if (tls->broken) return -1;
  ERR_clear_error();
  const int result = SSL_read(tls->ssl, buffer, size);
  if (result > 0) return result;
  const int kind = SSL_get_error(tls->ssl, result);
  ERR_clear_error();
  switch (kind) {
    case SSL_ERROR_ZERO_RETURN:
      return 0;  // close notification (or, by the context's option, a plain end of stream)
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      errno = EAGAIN;  // a non-blocking or time-limited socket with nothing complete yet
      return -1;
    default:
      tls->broken = true;
      return -1;
  }
}

int sslDataPending(void* session) {
  SekrinSession* tls = SessionOf(session);
  if (tls == nullptr) return 0;
  return std::max(SSL_pending(tls->ssl), 0);
}

void sslFreeSession(void* session) {
  SekrinSession* tls = SessionOf(session);
  if (tls == nullptr) return;
  if (!tls->broken && SSL_is_init_finished(tls->ssl)) {
    const int flags = fcntl(tls->socket, F_GETFL);
    const bool switched = flags != -1 && (flags & O_NONBLOCK) == 0 &&
                          fcntl(tls->socket, F_SETFL, flags | O_NONBLOCK) == 0;
    ERR_clear_error();
    SSL_shutdown(tls->ssl);  // one notification; the peer's answer is not awaited
    ERR_clear_error();
    if (switched) fcntl(tls->socket, F_SETFL, flags);
  }
  SSL_free(tls->ssl);
  delete tls;
}

}  // extern "C"
