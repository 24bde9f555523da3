// The accept-and-read thread of the in-process SMS centres (see fake_framed_peer.h).
#include "tests/support/fake_framed_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_sockets.h"

FakeFramedPeer::FakeFramedPeer() {
  listener_ = ListenOnLoopbackV4(4);
  port_ = BoundPort(listener_);
}

FakeFramedPeer::~FakeFramedPeer() {
  StopServing();
  if (peer_ >= 0) close(peer_);
  if (listener_ >= 0) close(listener_);
}

void FakeFramedPeer::StartServing() { thread_ = std::thread([this] { Run(); }); }

void FakeFramedPeer::StopServing() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void FakeFramedPeer::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (peer_ >= 0) (void)!send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeFramedPeer::Disconnect() {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);
}

void FakeFramedPeer::Run() {
  while (!stop_) {
    int accepted = -1;
    while (!stop_ && accepted < 0) accepted = AcceptWithin(listener_, 50, nullptr);
    if (accepted < 0) return;
    {
      std::lock_guard<std::mutex> hold(writeLock_);
      peer_ = accepted;
      ++connections_;
    }
    ServePeer();
    if (stop_) return;  // the destructor closes the peer
    std::lock_guard<std::mutex> hold(writeLock_);
    close(peer_);
    peer_ = -1;
  }
}

void FakeFramedPeer::ServePeer() {
  std::string buffer;
  while (!stop_) {
    pollfd waiting{peer_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t got = recv(peer_, chunk, sizeof(chunk), 0);
    if (got <= 0) return;
    buffer.append(chunk, static_cast<size_t>(got));
    if (!Consume(buffer)) return;
  }
}
