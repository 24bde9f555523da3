// The FIFO of kept connections, and the gateway's one pool of accounting connections.
//
// Subtle: the liveness test, the session free and the close all happen outside the lock, so
// a slow peer or a TLS close-notify never holds up the threads that only link and unlink.
#include <unistd.h>

#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"

namespace {

void CloseKeptConnection(int socket, void* tlsSession) {
  if (tlsSession != nullptr) TlsFreeSession(tlsSession);
  if (socket >= 0) close(socket);
}

KeepAliveSocketPool& AccountingPool() {
  static KeepAliveSocketPool pool;
  return pool;
}

}  // namespace

KeepAliveSocketPool::~KeepAliveSocketPool() { Drain(); }

bool KeepAliveSocketPool::Pop(Entry* entry) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (entries_.empty()) return false;
  *entry = entries_.front();
  entries_.pop_front();
  return true;
}

bool KeepAliveSocketPool::Take(int* socket, void** tlsSession) {
  if (socket != nullptr) *socket = -1;
  if (tlsSession != nullptr) *tlsSession = nullptr;
  Entry entry{};
  while (Pop(&entry)) {
    if (!IsSocketConnected(entry.socket)) {
      WriteDebugLog("GetAccountingKeepAlive", "Closing keep-alive socket");
      CloseKeptConnection(entry.socket, entry.tlsSession);
      continue;
    }
    WriteDebugLog("GetAccountingKeepAlive", "Re-using keep-alive socket");
    if (socket != nullptr) *socket = entry.socket;
    if (tlsSession != nullptr) {
      *tlsSession = entry.tlsSession;
    } else if (entry.tlsSession != nullptr) {
      // A caller that cannot take the session cannot use the connection either.
      CloseKeptConnection(entry.socket, entry.tlsSession);
      if (socket != nullptr) *socket = -1;
      continue;
    }
    return true;
  }
  return false;
}

void KeepAliveSocketPool::Return(int socket, void* tlsSession) {
  if (socket < 0) {
    if (tlsSession != nullptr) TlsFreeSession(tlsSession);
    return;
  }
  if (!IsSocketConnected(socket)) {
    CloseKeptConnection(socket, tlsSession);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  entries_.push_back(Entry{socket, tlsSession});
}

void KeepAliveSocketPool::Drain() {
  Entry entry{};
  while (Pop(&entry)) CloseKeptConnection(entry.socket, entry.tlsSession);
}

bool GetAccountingKeepAlive(int* socket, void** tlsSession) {
  return AccountingPool().Take(socket, tlsSession);
}

void ReturnAccountingKeepAlive(int socket, void* tlsSession) {
  AccountingPool().Return(socket, tlsSession);
}

void DrainAccountingKeepAlive() { AccountingPool().Drain(); }
