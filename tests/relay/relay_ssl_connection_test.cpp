// A connection on the SSL web port whose TLS session cannot start (TLS unusable here: no
// module bound, no certificate) gets no answer and its socket is closed exactly once: the
// client reads end of file (or a reset) with no byte, and close() saw the descriptor once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "relay/foundation/relay_main.h"
#include "foundation/http/door/door.h"
#include "relay/web/relay_listeners.h"
#include "tests/support/relay_request_driver.h"

namespace {

std::atomic<int> g_watchedSocket{-1};
std::atomic<int> g_watchedCloses{0};

}  // namespace

// Every close() of this program passes here: the closes of the watched descriptor are counted.
extern "C" int close(int fd) {
  if (fd >= 0 && fd == g_watchedSocket.load()) ++g_watchedCloses;
  return static_cast<int>(syscall(SYS_close, fd));
}

namespace {

TEST(RelaySslConnection, UnstartableSessionClosesOnceWithNoAnswer) {
  RelayTestFolder folder;
  ASSERT_FALSE(RelaySslUsable());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: relay\r\n\r\n";  // plain text, no handshake
  ASSERT_EQ(write(pair[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  g_watchedSocket = pair[1];
  DoorTakeAccepted(kRelaySslDoorPort, pair[1]);
  for (int waited = 0; waited < 10000 && g_watchedCloses.load() == 0; waited += 5) usleep(5000);
  StopDoorForTest();
  g_watchedSocket = -1;
  EXPECT_EQ(g_watchedCloses.load(), 1);
  char byte = 0;
  // The request was left unread, so the end may come as a reset rather than end of file.
  const ssize_t got = read(pair[0], &byte, 1);
  const int readError = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && readError == ECONNRESET)) << got << " " << readError;
  close(pair[0]);
}

}  // namespace
