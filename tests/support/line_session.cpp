// A line-protocol client of an in-process session (see line_session.h).
#include "tests/support/line_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/loopback_sockets.h"

// One thread can play both sides here: the kernel completes the connect from the listener's
// backlog before anything accepts it. The listener is closed after the one accept, so no second
// client can get in.
LineSession::LineSession(void (*serve)(int socket)) {
  const int listener = ListenOnLoopbackV4(1);
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(BoundPort(listener));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  const int served = AcceptWithin(listener, 10000, nullptr);
  close(listener);
  session_ = std::thread([serve, served] { serve(served); });
}

LineSession::~LineSession() {
  // The shutdown comes before the join because a session waiting for input would otherwise never
  // see its end, and the join would hang.
  shutdown(socket_, SHUT_RDWR);
  session_.join();
  close(socket_);
}

void LineSession::Send(const std::string& text) {
  EXPECT_EQ(send(socket_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// With "+OK\r\n-ERR\r\n" buffered, the first call returns "+OK" and the next "-ERR" without
// touching the socket. The limit applies to each wait for data, so a line arriving in pieces can
// take longer in total.
std::string LineSession::Line(int timeoutMs) {
  for (;;) {
    const size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (!Fill(timeoutMs)) return "<closed>";
  }
}

std::string LineSession::Command(const std::string& line) {
  Send(line + "\r\n");
  return Line();
}

// Bytes left over from an earlier read count as noise. A closed connection counts as quiet, since
// Fill returns false for it too.
bool LineSession::Quiet(int ms) { return buffer_.empty() && !Fill(ms); }

bool LineSession::Ended(int ms) {
  // The deadline is fixed once, so data that keeps arriving cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready = {socket_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char block[4096];
    const ssize_t got = recv(socket_, block, sizeof(block), 0);
    if (got <= 0) return true;
    buffer_.append(block, static_cast<size_t>(got));
  }
}

bool LineSession::Fill(int ms) {
  pollfd ready = {socket_, POLLIN, 0};
  if (poll(&ready, 1, ms) <= 0) return false;
  char block[4096];
  const ssize_t got = recv(socket_, block, sizeof(block), 0);
  if (got <= 0) return false;
  buffer_.append(block, static_cast<size_t>(got));
  return true;
}
