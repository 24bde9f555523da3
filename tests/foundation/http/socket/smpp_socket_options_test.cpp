// The buffers and send delay of an SMPP socket after log-on, by [TOLLAN] "SMPPNoDelay".
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/http/socket/socket_options.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

// The check isn't fatal, so a failed getsockopt still returns, with the starting value of -1.
int IntOption(int socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof(value);
  EXPECT_EQ(getsockopt(socket, level, name, &value, &size), 0);
  return value;
}

TEST(SmppSettings, SocketOptionsFollowSMPPNoDelay) {
  struct Case {
    const char* tollan;
    bool noDelay;
  };
  const Case cases[] = {{"", false}, {"SMPPNoDelay=No\r\n", false}, {"SMPPNoDelay=Yes\r\n", true}};
  TempDir dir;
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tollan);
    // A new name for each case (TOLLAN1.INI, TOLLAN2.INI, ...) means no case reads settings from a
    // file that an earlier one used.
    const std::string path = dir.File("TOLLAN" + std::to_string(++count) + ".INI");
    // TCPNoDelay=No stands in all the cases, so the no-delay result expected in the last one has
    // to come from SMPPNoDelay.
    ASSERT_TRUE(WriteTextFile(path, std::string("[TOLLAN]\r\nTCPNoDelay=No\r\n") + c.tollan));
    SMSIniSetFilename(path.c_str());
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    // Must be read before the options are set: with SMPPNoDelay=Yes the send buffer is expected to
    // keep this size, otherwise to report 32768.
    const int defaultSend = IntOption(socket, SOL_SOCKET, SO_SNDBUF);
    SetSMPPSocketOptions(socket);
    // Linux reports twice the size asked for (its bookkeeping share).
    EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_RCVBUF), 2 * 32768);
    EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_NODELAY) != 0, c.noDelay);
    EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_SNDBUF), c.noDelay ? defaultSend : 2 * 16384);
    close(socket);
  }
}

}  // namespace
