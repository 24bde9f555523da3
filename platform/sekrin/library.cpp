// Start and end of the module: the client context that every outgoing session shares.
//
// Subtle: the context reads the trust store (and SSL_CERT_FILE) when it is made, so
// sslInitLib makes a fresh one on every call; sessions still in use keep the old one alive
// through their own reference, so re-initialising never pulls it from under them.
#include <atomic>
#include <mutex>

#include <openssl/err.h>

#include "platform/sekrin/sekrin.h"
#include "platform/sekrin/sekrin_internal.h"

namespace {

// Long enough for a slow peer over a poor link, short enough that a silent one gives the
// thread back; the same limit as the support library's connect.
constexpr int kDefaultHandshakeTimeoutMs = 20000;

std::mutex g_lock;
SSL_CTX* g_client = nullptr;  // guarded by g_lock
std::atomic<int> g_handshakeTimeoutMs{kDefaultHandshakeTimeoutMs};

SSL_CTX* MakeClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A peer that closes without a close notification ends the stream like a plain socket;
  // HTTP framing (lengths, chunks) tells a cut answer from a whole one.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // No automatic retry: a record without application data (a session ticket) must not
  // block a reader that polled the socket; sslRecv then reports EAGAIN.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    ProgramLog("sslInitLib", "system trust store not loaded: " + TakeOpenSslErrors(nullptr));
  }
  ERR_clear_error();
  return context;
}

}  // namespace

SSL_CTX* AcquireClientContext() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_client == nullptr) return nullptr;
  SSL_CTX_up_ref(g_client);
  return g_client;
}

int HandshakeTimeoutMs() { return g_handshakeTimeoutMs.load(); }

extern "C" {

int sslInitLib() {
  if (OPENSSL_init_ssl(0, nullptr) != 1) return 0;
  SSL_CTX* fresh = MakeClientContext();
  if (fresh == nullptr) {
    ProgramLog("sslInitLib", "client context not made: " + TakeOpenSslErrors(nullptr));
    return 0;
  }
  SSL_CTX* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    old = g_client;
    g_client = fresh;
  }
  SSL_CTX_free(old);
  return 1;
}

void sslTermLib() {
  SSL_CTX* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    old = g_client;
    g_client = nullptr;
  }
  SSL_CTX_free(old);
  DropServerContext();
}

void sslSetHandshakeTimeout(int milliseconds) {
  g_handshakeTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultHandshakeTimeoutMs;
}

}  // extern "C"
