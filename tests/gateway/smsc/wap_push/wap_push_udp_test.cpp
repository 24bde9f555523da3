// test-labels: unit peers
// The WAP push UDP listener on ephemeral loopback ports: datagrams (from the test and from
// socat) become ".in" files of exactly five lines; oversized and empty datagrams leave
// nothing; main's start-up opens no socket with the option off and logs a taken port.
//
// A test stops its listener with the process-wide stop flag, waits for it, and takes the flag
// down again.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/files/spool_directories.h"
#include "foundation/base/thread_table.h"
#include "foundation/http/access/client_address.h"
#include "gateway/smsc/wap_push/wap_push_udp.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kFixedLines[] = "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\ndcs=4\r\n";

using Bytes = std::vector<unsigned char>;

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

std::string InboundFolder() {
  char folder[kQuillonPathSize];
  return GetSMSInDirectory(folder) ? std::string(folder) : std::string();
}

// Every entry of the inbound folder (files and folders), by name.
std::set<std::string> FolderEntries() {
  std::set<std::string> names;
  DIR* dir = opendir(InboundFolder().c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

void ClearFolder() {
  for (const std::string& name : FolderEntries()) unlink((InboundFolder() + name).c_str());
}

// A datagram socket bound to 127.0.0.1 on a free port.
int BoundLoopbackUdp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// From a socket bound to source (a loopback address such as 127.0.0.2: another peer).
bool SendFrom(const char* source, uint16_t port, const Bytes& bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
    close(fd);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t sent = sendto(fd, bytes.data(), bytes.size(), 0,
                              reinterpret_cast<sockaddr*>(&address), sizeof(address));
  close(fd);
  return sent == static_cast<ssize_t>(bytes.size());
}

bool SendTo(uint16_t port, const Bytes& bytes) { return SendFrom("127.0.0.1", port, bytes); }

size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

class WapPushUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_, "[TOLLAN]\r\nListenMMSNotificationIP=Yes\r\n"));
  }

  void TearDown() override {
    StopListener();
    StopDebugLogForTest();
  }

  void StartListenerThread() {
    socket_ = BoundLoopbackUdp();
    ASSERT_GE(socket_, 0);
    port_ = BoundPort(socket_);
    listener_ = std::thread(ThreadReceiveWAPPushUDP,
                            reinterpret_cast<void*>(static_cast<intptr_t>(socket_)));
  }

  void StopListener() {
    SetShutdownFlag();
    if (listener_.joinable()) listener_.join();
    EXPECT_TRUE(WaitUntil(10000, [] { return GetRunningWorkerCount() == 0; }));
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    g_Gateway.stopFlag = 0;  // the flag is the process's: down again for the next test
  }

  // Sends a marker datagram after whatever was sent before and waits for its file; the
  // listener takes datagrams in order, so everything earlier has been handled by then.
  // Returns the folder's entries other than the marker's file.
  std::set<std::string> EntriesAfterMarker(const char* markerSource = "127.0.0.1") {
    const std::string markerData = "Data=" + Hex(kMarker) + "\r\n";
    std::string markerName;
    EXPECT_TRUE(SendFrom(markerSource, port_, kMarker));
    EXPECT_TRUE(WaitUntil(10000, [&] {
      for (const std::string& name : FolderEntries()) {
        const std::string text = ReadTextFile(InboundFolder() + name);
        if (text.size() >= markerData.size() &&
            text.compare(text.size() - markerData.size(), markerData.size(), markerData) == 0) {
          markerName = name;
          return true;
        }
      }
      return false;
    })) << "the marker datagram never became a file";
    std::set<std::string> others = FolderEntries();
    others.erase(markerName);
    return others;
  }

  const Bytes kMarker{0xFE, 0xED};
  TempDir data_;
  int socket_ = -1;
  uint16_t port_ = 0;
  std::thread listener_;
};

// ---- The listener thread -------------------------------------------------------------------

TEST_F(WapPushUdp, EachDatagramBecomesOneFileOfTheFiveLinesOrNothing) {
  StartListenerThread();
  struct Case {
    const char* what;
    Bytes datagram;
    bool written;
  };
  const std::vector<Case> cases = {
      {"three octets", {0x01, 0x06, 0x0A}, true},
      {"one octet", {0x00}, true},
      {"largest datagram, written whole", Pattern(kWAPPushUDPMaxDatagram), true},
      {"one octet too many", Pattern(kWAPPushUDPMaxDatagram + 1), false},
      {"far too long", Pattern(60000), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFolder();
    ASSERT_TRUE(SendTo(port_, c.datagram));
    const std::set<std::string> files = EntriesAfterMarker();
    if (!c.written) {
      EXPECT_TRUE(files.empty()) << files.size() << " files, first " << *files.begin();
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = *files.begin();
    EXPECT_EQ(name.substr(name.size() - 3), ".in");
    EXPECT_EQ(ReadTextFile(InboundFolder() + name),
              std::string(kFixedLines) + "Data=" + Hex(c.datagram) + "\r\n");
  }
  EXPECT_EQ(Hex(Pattern(kWAPPushUDPMaxDatagram)).size(), 16384u);
}

// A datagram makes the gateway fetch the MMS it announces: only the listed peers, by default
// this machine's own addresses, are heard. 127.0.0.2 is another peer on the loopback.
TEST_F(WapPushUdp, OnlyAllowedPeersAreHeard) {
  if (IsLocalHostAddress("127.0.0.2")) GTEST_SKIP() << "127.0.0.2 is one of this machine's own addresses here";
  struct Case {
    const char* list;
    const char* heard;    // sends the marker
    const char* refused;  // its datagram leaves nothing (null: none sent)
  };
  const Case cases[] = {
      {"", "127.0.0.1", "127.0.0.2"},
      {"127.0.0.2", "127.0.0.2", "127.0.0.1"},
      {"10.*.*.*; 127.0.0.*", "127.0.0.2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    StopListener();
    ASSERT_TRUE(UseDataFolderWithDebugLog(
        data_, std::string("[TOLLAN]\r\nListenMMSNotificationIP=Yes\r\nListenMMSNotificationAllowedAddresses=") +
                   c.list + "\r\n"));
    StartListenerThread();
    ClearFolder();
    if (c.refused != nullptr) {
      ASSERT_TRUE(SendFrom(c.refused, port_, {0x01, 0x06, 0x0A}));
    }
    ASSERT_TRUE(SendFrom(c.heard, port_, {0x02}));
    const std::set<std::string> files = EntriesAfterMarker(c.heard);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadTextFile(InboundFolder() + *files.begin()), std::string(kFixedLines) + "Data=02\r\n");
  }
  // The refusal is logged once, however often the peer sends.
  StopListener();
  TempDir quiet;
  ASSERT_TRUE(UseDataFolderWithDebugLog(quiet, "[TOLLAN]\r\nListenMMSNotificationIP=Yes\r\n"));
  StartListenerThread();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(SendFrom("127.0.0.2", port_, {0x03}));
  EXPECT_TRUE(EntriesAfterMarker().empty());
  const std::string log = ReadDebugLog(quiet);
  const std::string line = "WAP Push datagram from 127.0.0.2 refused";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("Received 1 bytes WAP Push from 127.0.0.2"), std::string::npos) << log;
}

TEST_F(WapPushUdp, DatagramFromSocatGivesTheDataLine) {
  StartListenerThread();
  int status = -1;
  TempDir scratch;
  ASSERT_TRUE(WriteTextFile(scratch.File("datagram"), std::string("\x01\x06\x0A", 3)));
  RunAndCapture({"socat", "-u", "OPEN:" + scratch.File("datagram") + ",rdonly",
                 "UDP:127.0.0.1:" + std::to_string(port_)},
                &status);
  ASSERT_EQ(status, 0) << "socat failed";
  std::string name;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    const std::set<std::string> files = FolderEntries();
    if (files.empty()) return false;
    name = *files.begin();
    return true;
  }));
  EXPECT_EQ(ReadTextFile(InboundFolder() + name), std::string(kFixedLines) + "Data=01060A\r\n");
}

TEST_F(WapPushUdp, DebugLogShowsLengthSenderAndDump) {
  StartListenerThread();
  ASSERT_TRUE(SendTo(port_, {0x01, 0x06, 0x0A}));
  EntriesAfterMarker();
  const std::string log = ReadDebugLog(data_);
  EXPECT_NE(log.find("ProcessWAPPushPacket:  Received 3 bytes WAP Push from 127.0.0.1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ProcessWAPPushPacket:  Packet Length is 3 bytes"), std::string::npos)
      << log;
}

TEST_F(WapPushUdp, FileThatCannotBeCreatedDropsTheDatagramAndTheListenerGoesOn) {
  StartListenerThread();
  // A plain file where the inbound folder belongs: no ".in" file can be made.
  const std::string folder = InboundFolder();
  const std::string blocker = folder.substr(0, folder.size() - 1);
  ASSERT_TRUE(WriteTextFile(blocker, "not a folder"));
  ASSERT_TRUE(SendTo(port_, {0x0B}));
  ASSERT_TRUE(SendTo(port_, {0x0C, 0x0D}));
  // Datagrams are taken one after the other: once the second is logged, the first is gone.
  ASSERT_TRUE(WaitUntil(60000, [&] {
    return ReadDebugLog(data_).find("Received 2 bytes WAP Push") != std::string::npos;
  }));
  ASSERT_EQ(unlink(blocker.c_str()), 0);
  for (const std::string& name : EntriesAfterMarker()) {
    EXPECT_EQ(ReadTextFile(folder + name).find("Data=0B\r\n"), std::string::npos) << name;
  }
}

TEST_F(WapPushUdp, WritingDirectlyNeedsNoSocketAndNamesNoConnection) {
  sockaddr_in sender{};
  sender.sin_family = AF_INET;
  sender.sin_addr.s_addr = htonl(0x0A000001);
  const Bytes data = {0x00, 0xFF, 0x7F, 0x80};
  ProcessWAPPushPacket(-1, sender, data.data(), static_cast<unsigned>(data.size()));
  const std::set<std::string> files = FolderEntries();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadTextFile(InboundFolder() + *files.begin()),
            std::string(kFixedLines) + "Data=00FF7F80\r\n");
  EXPECT_NE(ReadDebugLog(data_).find("Received 4 bytes WAP Push from 10.0.0.1"),
            std::string::npos);
}

// ---- main's start-up of the listener ---------------------------------------------------------

TEST_F(WapPushUdp, OptionOffOpensNoSocket) {
  for (const char* setting : {"[TOLLAN]\r\n", "[TOLLAN]\r\nListenMMSNotificationIP=No\r\n"}) {
    SCOPED_TRACE(setting);
    TempDir data;
    ASSERT_TRUE(UseDataFolderWithDebugLog(data, setting));
    WriteDebugLog("test", "log opened before counting descriptors");
    const uint16_t port = FindFreePort();
    const size_t before = OpenDescriptorCount();
    EXPECT_EQ(StartWAPPushUDPListener(port), -1);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(GetRunningWorkerCount(), 0);
    EXPECT_EQ(ReadDebugLog(data).find("MMS Notifications over IP"), std::string::npos);
  }
}

TEST_F(WapPushUdp, TakenPortLogsTheBindErrorAndStartsNothing) {
  // Held on all addresses, as the listener would bind it.
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const uint16_t port = BoundPort(holder);
  WriteDebugLog("test", "log opened before counting descriptors");
  const size_t before = OpenDescriptorCount();

  EXPECT_EQ(StartWAPPushUDPListener(port), -1);
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(GetRunningWorkerCount(), 0);
  const std::string log = ReadDebugLog(data_);
  EXPECT_NE(log.find("main:  Error " + std::to_string(EADDRINUSE) +
                     " binding to UDP Server socket " + std::to_string(port) +
                     " to listen for MMS Notifications over IP"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Listen for MMS Notifications over IP active"), std::string::npos);
  close(holder);
}

TEST_F(WapPushUdp, OptionOnStartsTheListenerOnAllAddresses) {
  port_ = FindFreePort();
  socket_ = StartWAPPushUDPListener(port_);
  ASSERT_GE(socket_, 0);
  EXPECT_NE(ReadDebugLog(data_).find("main:  Listen for MMS Notifications over IP active"),
            std::string::npos);
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.sin_family, AF_INET);
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_TRUE(EntriesAfterMarker().empty());
}

}  // namespace
