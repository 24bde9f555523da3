// Strangers and the good client of the doors' end-to-end tests (see door_strangers.h).
#include "tests/support/door_strangers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/http/tls/tls_session.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"

namespace {

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A connection from the loopback address whose connect gives up after a second (a full
// accept queue holds it back otherwise); -1 when it did not connect.
int ConnectWithin(const std::string& from, unsigned port, int waitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAllOf(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
}

// True when the server has closed the connection (or reset it); what it sent is dropped.
bool ServerClosed(int fd) {
  char discard[4096];
  for (;;) {
    const ssize_t got = recv(fd, discard, sizeof(discard), MSG_DONTWAIT);
    if (got > 0) continue;
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
}

}  // namespace

StrangerCrowd::StrangerCrowd(unsigned port, Stranger kind, int count, int addresses, std::string head, int stepMs)
    : port_(port), kind_(kind), count_(count), addresses_(addresses), head_(std::move(head)), stepMs_(stepMs) {
  thread_ = std::thread([this] { Run(); });
}

StrangerCrowd::~StrangerCrowd() {
  stop_ = true;
  thread_.join();
}

bool StrangerCrowd::AllConnectedWithin(int ms) const {
  const int64_t end = RealMs() + ms;
  while (RealMs() < end) {
    if (firstRound_.load() != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return firstRound_.load() != 0;
}

void StrangerCrowd::Run() {
  std::vector<int> fds(static_cast<size_t>(count_), -1);
  std::vector<int> sent(static_cast<size_t>(count_), 0);
  for (unsigned step = 0; !stop_.load(); ++step) {
    const int64_t roundEnd = RealMs() + stepMs_;
    for (int i = 0; i < count_ && !stop_.load(); ++i) {
      int& fd = fds[static_cast<size_t>(i)];
      if (fd >= 0 && ServerClosed(fd)) {
        close(fd);
        fd = -1;
        ++closed_;
      }
      if (fd < 0) {
        const std::string from = "127.0.0." + std::to_string(2 + i % addresses_);
        fd = ConnectWithin(from, port_, 1000);
        if (fd < 0) continue;
        ++opened_;
        sent[static_cast<size_t>(i)] = 0;
        if ((kind_ == Stranger::kSlowHead || kind_ == Stranger::kSlowBody) && !SendAllOf(fd, head_)) continue;
      }
      int& count = sent[static_cast<size_t>(i)];
      switch (kind_) {
        case Stranger::kSilent:
          break;
        case Stranger::kSlowHead:
          SendAllOf(fd, "X-Slow-" + std::to_string(count++) + ": y\r\n");
          break;
        case Stranger::kSlowBody:
          SendAllOf(fd, "x");
          break;
        case Stranger::kSlowLine:
          SendAllOf(fd, count++ % 5 == 4 ? " " : "N");
          break;
      }
    }
    if (step == 0) firstRound_ = 1;
    while (!stop_.load() && RealMs() < roundEnd) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

GoodLink::GoodLink(unsigned port, bool tls, int timeoutMs) : deadlineMs_(RealMs() + timeoutMs) {
  fd_ = ConnectWithin("127.0.0.1", port, timeoutMs);
  if (fd_ < 0) return;
  timeval slice{0, 100000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
  if (tls) {
    std::string message;
    tls_ = TlsInitSession(fd_, "127.0.0.1", true, &message);
    if (tls_ == nullptr) return;
  }
  ok_ = true;
}

GoodLink::~GoodLink() {
  if (tls_ != nullptr) TlsFreeSession(tls_);
  if (fd_ >= 0) close(fd_);
}

bool GoodLink::Send(const std::string& bytes) {
  if (!ok_) return false;
  if (tls_ != nullptr) return TlsSend(tls_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool GoodLink::Fill() {
  while (ok_ && RealMs() < deadlineMs_) {
    char block[4096];
    errno = 0;
    const ssize_t got = tls_ != nullptr ? TlsRecv(tls_, block, sizeof(block)) : recv(fd_, block, sizeof(block), 0);
    if (got > 0) {
      buffer_.append(block, static_cast<size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  }
  return false;
}

bool GoodLink::ReadUntil(const std::string& needle, std::string* text) {
  while (buffer_.find(needle) == std::string::npos) {
    if (!Fill()) break;
  }
  if (text != nullptr) *text = buffer_;
  return buffer_.find(needle) != std::string::npos;
}

bool GoodLink::ReadBytes(size_t count, std::string* bytes) {
  while (buffer_.size() < count) {
    if (!Fill()) break;
  }
  *bytes = buffer_;
  return buffer_.size() >= count;
}

int GoodTries(int tries, int gapMs, const std::function<bool()>& attempt) {
  int succeeded = 0;
  for (int i = 0; i < tries; ++i) {
    if (attempt()) ++succeeded;
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  return succeeded;
}

std::string SmppBindTransceiver(const std::string& systemId, const std::string& password) {
  std::string body = systemId + '\0' + password + '\0' + std::string("\0", 1) + std::string("\x34\x00\x00\0", 4);
  const uint32_t length = static_cast<uint32_t>(16 + body.size());
  std::string pdu;
  for (const uint32_t word : {length, 0x00000009u, 0u, 1u}) {
    for (int shift = 24; shift >= 0; shift -= 8) pdu += static_cast<char>((word >> shift) & 0xFF);
  }
  return pdu + body;
}

bool SmppBindAccepted(GoodLink& link) {
  std::string answer;
  if (!link.ReadBytes(16, &answer)) return false;
  const auto word = [&answer](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(answer[at + i]);
    return value;
  };
  return word(4) == 0x80000009u && word(8) == 0;
}

void RaiseOpenFileLimit(unsigned files) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= files) return;
  limit.rlim_cur = std::min<rlim_t>(files, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

void TryDoorWithStrangers(const char* name, pid_t program, unsigned port, Stranger kind, const std::string& head,
                          const DoorsSize& size, const std::function<bool()>& attempt) {
  SCOPED_TRACE(name);
  const int64_t before = ProcessStatusKb(program, "VmRSS");
  const int64_t threadsBefore = ProcessStatusKb(program, "Threads");
  int succeeded = 0;
  int opened = 0;
  int closed = 0;
  int64_t during = 0;
  int64_t threads = 0;
  {
    StrangerCrowd crowd(port, kind, size.strangers, size.addresses, head);
    ASSERT_TRUE(crowd.AllConnectedWithin(60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    succeeded = GoodTries(size.tries, 100, attempt);
    during = ProcessStatusKb(program, "VmRSS");
    threads = ProcessStatusKb(program, "Threads");
    opened = crowd.Opened();
    closed = crowd.ClosedByServer();
  }
  // Once the strangers have gone, the program gives their memory back (the door returns the
  // heap's free pages after a burst).
  std::this_thread::sleep_for(std::chrono::milliseconds(size.settleMs));
  const int64_t after = ProcessStatusKb(program, "VmRSS");
  EXPECT_GE(succeeded, size.tries - 1) << name << ": " << succeeded << " of " << size.tries;
  // A stranger's connection costs no thread while it waits: only the workers that screen the
  // heads as they come and serve the client's tries run (and stay parked a while), fewer than
  // the port's 40 places that a thread per waiting connection would fill, and far fewer than
  // the strangers at full size.
  EXPECT_LT(threads - threadsBefore, std::max(40, size.strangers / 10)) << name;
  std::printf("%s: %d of %d tries succeeded; the strangers opened %d connections, %d closed by the server; %lld "
              "threads (%lld before); resident %lld kB before, %lld kB with the strangers, %lld kB %d ms after "
              "they went\n",
              name, succeeded, size.tries, opened, closed, static_cast<long long>(threads),
              static_cast<long long>(threadsBefore), static_cast<long long>(before), static_cast<long long>(during),
              static_cast<long long>(after), size.settleMs);
}
