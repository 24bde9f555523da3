// The relay's request reader over a socket pair: pipelined requests carried to the next read,
// chunk framing with extensions removed, and the idle limit from the last byte on the manual
// clock (a slow header block is read; a stall of more than 180 s ends the read).
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "platform/clock/clock.h"
#include "relay/foundation/relay_http_helpers.h"
#include "tests/support/relay_request_driver.h"

namespace {

using namespace std::chrono_literals;

struct SocketPair {
  int local = -1;
  int peer = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      local = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (local >= 0) close(local);
    if (peer >= 0) close(peer);
  }
  bool Send(const std::string& bytes) const {
    return write(peer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Until the reader has taken everything sent (at most 10 s of real time).
  bool WaitDrained() const {
    for (int i = 0; i < 10000; ++i) {
      int waiting = 0;
      if (ioctl(local, FIONREAD, &waiting) == 0 && waiting == 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

struct Reader {
  int socket;
  char* carry = nullptr;
  unsigned carryLength = 0;
  ~Reader() { GWfree(carry); }
  // The request, or "(none)" when the read failed.
  std::string Read() {
    char* buffer = nullptr;
    unsigned length = 0;
    if (!RelayProcessRead(socket, nullptr, &buffer, &length, &carry, &carryLength)) return "(none)";
    std::string request(buffer, length);
    GWfree(buffer);
    return request;
  }
};

class RelayHttpRead : public ::testing::Test {
 protected:
  void TearDown() override { InstallClock(nullptr); }
};

TEST_F(RelayHttpRead, PipelinedRequestsAndChunkedBodies) {
  SocketPair pair;
  ASSERT_GE(pair.local, 0);
  Reader reader{pair.local};
  ASSERT_TRUE(pair.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(reader.Read(), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reader.Read(), "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");  // from the carry, without waiting

  const std::string head = "POST /mm1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_TRUE(pair.Send(head + "5;name=value\r\nhello\r\n3\r\nabc\r\n0\r\n\r\nGET /c HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(reader.Read(), head + "helloabc");
  EXPECT_EQ(reader.Read(), "GET /c HTTP/1.1\r\n\r\n");
}

TEST_F(RelayHttpRead, IdleLimitCountsFromTheLastByte) {
  // The whole request's own limit is far off here: the test below has it.
  RelayTestFolder folder;
  folder.Orlix("WebRequestTimeout=3600\r\n");
  ManualClock clock;
  InstallClock(&clock);
  SocketPair pair;
  ASSERT_GE(pair.local, 0);
  Reader reader{pair.local};
  auto advance = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.AdvanceMs(1000);
      std::this_thread::sleep_for(1ms);
    }
  };

  // Headers arriving over 300 s in two pieces 170 s apart are still one request.
  ASSERT_TRUE(pair.Send("GET /slow HTTP/1.1\r\n"));
  auto slow = std::async(std::launch::async, [&] { return reader.Read(); });
  advance(170);
  ASSERT_TRUE(pair.Send("Host: x\r\n"));
  ASSERT_TRUE(pair.WaitDrained());
  advance(170);
  ASSERT_TRUE(pair.Send("\r\n"));
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow.get(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");

  // A body that stalls for more than 180 s ends the read.
  ASSERT_TRUE(pair.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"));
  auto stalled = std::async(std::launch::async, [&] { return reader.Read(); });
  int moved = 0;
  while (stalled.wait_for(2ms) != std::future_status::ready && moved < 400) {
    clock.AdvanceMs(1000);
    ++moved;
  }
  ASSERT_EQ(stalled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stalled.get(), "(none)");
  EXPECT_GE(moved, 180);  // not before 180 s of silence
}

TEST_F(RelayHttpRead, AWholeRequestMustArriveWithinWebRequestTimeout) {
  // Header lines 50 s apart never reach the 180 s idle limit; the whole request's time (60 s
  // from its first byte, by default) ends the read however short its gaps are.
  RelayTestFolder folder;
  ManualClock clock;
  InstallClock(&clock);
  SocketPair pair;
  ASSERT_GE(pair.local, 0);
  Reader reader{pair.local};
  ASSERT_TRUE(pair.Send("GET /slow HTTP/1.1\r\n"));
  auto slow = std::async(std::launch::async, [&] { return reader.Read(); });
  int moved = 0;
  while (slow.wait_for(2ms) != std::future_status::ready && moved < 400) {
    clock.AdvanceMs(1000);
    if (++moved % 50 == 0) {
      ASSERT_TRUE(pair.Send("X-Line: " + std::to_string(moved) + "\r\n"));
    }
  }
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow.get(), "(none)");
  EXPECT_GE(moved, 60);
  EXPECT_LT(moved, 180);
}

}  // namespace
