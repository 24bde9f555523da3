// The FIFO of kept connections, and the gateway's one pool of accounting connections.
//
// Subtle: the liveness test, the session free and the close all happen outside the lock, so
// a slow peer or a TLS close-notify never holds up the threads that only link and unlink.
#include <unistd.h>

#include <cctype>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"

namespace {

KeepAliveSocketPool& AccountingPool() {
  static KeepAliveSocketPool pool;
  return pool;
}

}  // namespace

void CloseKeptConnection(KeptHttpConnection* kept) {
  if (kept->tls != nullptr) TlsFreeSession(kept->tls);
  if (kept->socket >= 0) close(kept->socket);
  *kept = KeptHttpConnection();
}

KeepAliveSocketPool::~KeepAliveSocketPool() { Drain(); }

bool KeepAliveSocketPool::Pop(KeptHttpConnection* entry) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (entries_.empty()) return false;
  *entry = std::move(entries_.front());
  entries_.pop_front();
  return true;
}

bool KeepAliveSocketPool::Take(KeptHttpConnection* kept) {
  *kept = KeptHttpConnection();
  KeptHttpConnection entry;
  while (Pop(&entry)) {
    if (!IsSocketConnected(entry.socket)) {
      WriteDebugLog("GetAccountingKeepAlive", "Closing keep-alive socket");
      CloseKeptConnection(&entry);
      continue;
    }
    WriteDebugLog("GetAccountingKeepAlive", "Re-using keep-alive socket");
    *kept = std::move(entry);
    return true;
  }
  return false;
}

void KeepAliveSocketPool::Return(KeptHttpConnection* kept) {
  KeptHttpConnection entry = std::move(*kept);
  *kept = KeptHttpConnection();
  if (entry.socket < 0 || !IsSocketConnected(entry.socket)) {
    CloseKeptConnection(&entry);
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  entries_.push_back(std::move(entry));
}

void KeepAliveSocketPool::Drain() {
  KeptHttpConnection entry;
  while (Pop(&entry)) CloseKeptConnection(&entry);
}

bool GetAccountingKeepAlive(KeptHttpConnection* kept) { return AccountingPool().Take(kept); }

void ReturnAccountingKeepAlive(KeptHttpConnection* kept) { AccountingPool().Return(kept); }

void DrainAccountingKeepAlive() { AccountingPool().Drain(); }

std::string KeptConnectionTarget(const KeptConnectionPeer& peer) {
  std::string target;
  for (const char c : peer.host) target += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  target += ":" + std::to_string(peer.port);
  if (peer.tls) target += peer.verified ? " tls verified" : " tls";
  if (!peer.via.empty()) target += " via " + std::string(peer.via);
  if (!peer.account.empty()) target += " as " + std::string(peer.account);
  return target;
}
