// The relay's HTTP helpers: form fields by its match rule, folded headers, IPv4 patterns and
// stored MMS fitted to the client's version, sent over a socket pair and read back.
#include "relay/foundation/relay_http_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/socket/bind_address.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

// The name is searched for without regard to case and may match the tail of a longer one, so
// "password" finds UserPassword first and yields "secAret", with %41 decoded to A. An unescaped
// space ends a value, which is why Name gives "a".
TEST(RelayHttpHelpers, FormFieldsTakeTheFirstMatchAnywhereInTheBody) {
  const std::string request =
      "POST /ADMIN HTTP/1.1\r\nHost: x\r\n\r\nUserPassword=sec%41ret&Password=p+w&Name=a b?c&List=1&List=2";
  std::string value;
  EXPECT_TRUE(ParsePostValue(request, "password", &value));
  EXPECT_EQ(value, "secAret");
  EXPECT_TRUE(ParsePostValue(request, "Name", &value));
  EXPECT_EQ(value, "a");
  EXPECT_TRUE(ParsePostValueMulti(request, "List", 2, &value));
  EXPECT_EQ(value, "2");
  EXPECT_FALSE(ParsePostValueMulti(request, "List", 3, &value));
  EXPECT_FALSE(ParsePostValue(request, "Missing", &value));
  // The last argument caps the value's length: "secAret" is cut to "se" and the call still
  // succeeds.
  EXPECT_TRUE(ParsePostValue(request, "Password", &value, 2));
  EXPECT_EQ(value, "se");
  EXPECT_FALSE(ParsePostValue("GET / HTTP/1.1\r\nName=x", "Name", &value)) << "no body without the empty line";
  // Two bare line feeds also open the body. Escapes without two hex digits stay as they are, while
  // the plus still becomes a space.
  EXPECT_TRUE(ParsePostValue("POST / HTTP/1.0\n\nA=%zz+%4", "A", &value));
  EXPECT_EQ(value, "%zz %4");
}

TEST(RelayHttpHelpers, FoldedHeaderValues) {
  const std::string headers = "Subject: first\r\n  second\r\n third\r\nX-Empty:\r\nTo:\ta@b\x01\r\n\r\nSubject: body";
  // The first continuation line is joined with a single space in place of its indent; the expected
  // value ends there, without "third".
  EXPECT_EQ(GetHeaderValueEx(headers, "subject:"), "first second");
  EXPECT_EQ(GetHeaderValueEx(headers, "To:"), "a@b");
  // A header with no value and a header that is absent both give an empty string, so a caller
  // can't tell them apart by the result.
  EXPECT_EQ(GetHeaderValueEx(headers, "X-Empty:"), "");
  EXPECT_EQ(GetHeaderValueEx(headers, "Cc:"), "");
}

// The text is rewritten in place when it is a pattern: missing parts become 0, a leading space
// goes, and a port or a star is kept. Five parts, a part above 255, a first part of 0 and an empty
// part are each refused.
TEST(RelayHttpHelpers, IPv4PatternsInCanonicalForm) {
  const struct {
    const char* text;
    bool pattern;
    const char* canonical;
  } cases[] = {
      {"10.1", true, "10.1.0.0"},
      {"192.168.*.*", true, "192.168.*.*"},
      {" 10.1.2.3:8080", true, "10.1.2.3:8080"},
      {"host.example", false, ""},
      {"1.2.3.4.5", false, ""},
      {"1.2.3.256", false, ""},
      {"0.1.2.3", false, ""},
      {"1..2", false, ""},
      {"1.2.", false, ""},
  };
  for (const auto& test : cases) {
    std::string text = test.text;
    EXPECT_EQ(IsIPAddressPattern(&text), test.pattern) << test.text;
    if (test.pattern) {
      EXPECT_EQ(text, test.canonical) << test.text;
    }
  }
}

// These 33 bytes are the common input of the tests below; their expected counts and the offset 6
// depend on this exact order, so a change here means changing them too.
std::vector<unsigned char> StoredRetrieve() {
  return {0x8C, 0x84, 0x98, 'T', 0, 0x8D, 0x92, 0x83, 'h', 't', 't', 'p', 0, 0x9A, 'r', 0,
          0xB7, 'a', 0, 0x96, 's', 0, 'X', '-', 'A', 0, 'v', 0, 0x84, 0xA3, 0x00, 0x95, 0x80};
}

TEST(RelayHttpHelpers, HeadersFittedToTheClientsVersion) {
  std::vector<unsigned char> block = StoredRetrieve();
  // The result is the number of bytes removed: three fields of 6, 3 and 3 bytes go, leaving 21 of
  // 33. The byte after 0x8D is overwritten with the requested version, which doesn't change the
  // length.
  EXPECT_EQ(FitMMSHeadersToVersion(&block, 0x90), 12u);
  EXPECT_EQ(block, (std::vector<unsigned char>{0x8C, 0x84, 0x98, 'T', 0, 0x8D, 0x90, 0x96, 's', 0, 'X', '-', 'A', 0,
                                               'v', 0, 0x84, 0xA3, 0x00, 0x95, 0x80}));
  block = StoredRetrieve();
  EXPECT_EQ(FitMMSHeadersToVersion(&block, 0x92), 9u);  // Content-Location and 0xB7; 0x9A kept
  block = StoredRetrieve();
  // Version 0 means no fitting: nothing is removed and the block stays byte for byte the same.
  EXPECT_EQ(FitMMSHeadersToVersion(&block, 0), 0u);
  EXPECT_EQ(block, StoredRetrieve());
  const std::vector<unsigned char> whole = StoredRetrieve();
  // Each shorter prefix ends the block at a different point, including inside a field. The result
  // isn't compared; what counts is that no read leaves the vector.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    FitMMSHeadersToVersion(&part, 0x90);  // never past the block under ASan
  }
}

TEST(RelayHttpHelpers, StoredMessageSentWithTheLengthActuallySent) {
  TempDir dir;
  const std::vector<unsigned char> stored = StoredRetrieve();
  ASSERT_TRUE(WriteTextFile(dir.File("m.mms"), std::string(stored.begin(), stored.end())));
  const int file = open(dir.File("m.mms").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                             std::to_string(stored.size()) + "\r\n\r\n";
  // The header passed in announces the stored 33 bytes, but fitting to 0x90 removes 12, so the
  // sender has to rewrite Content-Length to 21. A client told 33 would wait for bytes that never
  // come.
  EXPECT_TRUE(SendMMSFileSetVersion(pair[0], nullptr, file, header, 0x90));
  // The read loop below ends only when the sending side is closed. The message is small enough to
  // sit in the socket buffer until then, so one thread can do both.
  close(pair[0]);
  std::string received;
  char buffer[512];
  for (ssize_t got; (got = read(pair[1], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(got));
  close(pair[1]);
  close(file);
  const size_t bodyStart = received.find("\r\n\r\n") + 4;
  EXPECT_NE(received.find("Content-Length: " + std::to_string(received.size() - bodyStart) + "\r\n\r\n"),
            std::string::npos)
      << received;
  EXPECT_EQ(received.size() - bodyStart, stored.size() - 12);
  EXPECT_EQ(static_cast<unsigned char>(received[bodyStart + 6]), 0x90);
}

TEST(RelayHttpHelpers, AccessListsAdmitMatchingPeersOrEveryoneWhenEmpty) {
  // An empty list means no restriction. Once it has an entry, a peer must match one of them, and
  // text that isn't an address matches none.
  EXPECT_TRUE(IsPeerInRelayList({}, "10.0.0.1"));
  const std::vector<std::string> list = {"192.168.*.*", "10.1.2.3"};
  EXPECT_TRUE(IsPeerInRelayList(list, "192.168.7.9"));
  EXPECT_TRUE(IsPeerInRelayList(list, "10.1.2.3"));
  EXPECT_FALSE(IsPeerInRelayList(list, "10.1.2.4"));
  EXPECT_FALSE(IsPeerInRelayList(list, "not-an-address"));
}

TEST(RelayHttpHelpers, DrainSocketTellsWaitingBytesFromAClosedPeer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // An open peer gives 1 whether or not bytes were waiting, and the bytes are thrown away; 0 means
  // that the peer has closed.
  EXPECT_EQ(DrainSocket(pair[0]), 1);
  ASSERT_EQ(write(pair[1], "left over", 9), 9);
  EXPECT_EQ(DrainSocket(pair[0]), 1);
  char byte;
  // With MSG_DONTWAIT, -1 stands for open but empty, whereas a closed peer would give 0.
  EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), -1) << "bytes were left";
  close(pair[1]);
  EXPECT_EQ(DrainSocket(pair[0]), 0);
  close(pair[0]);
  // The address comes back in network byte order, hence htonl, and 0 means not found.
  EXPECT_EQ(FindLocalIPAddress("127.0.0.1"), htonl(0x7F000001u));
  EXPECT_EQ(FindLocalIPAddress("192.0.2.55"), 0u);  // not an address of this host
  EXPECT_EQ(FindLocalIPAddress(""), 0u);
}

// The relay listens on every address unless [ORLIX] IPAddress names one of this host's.
TEST(RelayHttpHelpers, LocalAddressFollowsTheRelaysSetting) {
  TempDir dir;
  const std::string orlix = dir.File("ORLIX.INI");
  ORLIXIniSetFilename(orlix.c_str());
  const struct {
    const char* file;
    uint32_t address;
  } cases[] = {
      {"[ORLIX]\r\n", 0u},
      {"[ORLIX]\r\nIPAddress=127.0.0.1\r\n", htonl(0x7F000001u)},
      {"[ORLIX]\r\nIPAddress=192.0.2.55\r\n", 0u},
  };
  // The last case gives 0 just like a missing setting, so an address this host doesn't have leaves
  // the relay listening on all of them.
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteTextFile(orlix, c.file));
    IniDropCache(orlix);  // rewritten within the same second
    EXPECT_EQ(GetLocalIPAddress(), c.address) << c.file;
  }
  ORLIXIniSetFilename("");
}

}  // namespace
