// test-labels: peers
// The script post read by PHP's own multipart/form-data parser: a script under "php -S"
// (started once for the program) writes what it parsed ($_POST, and for each uploaded file
// its name, type, size, error and MD5) as JSON, and the relay's worker posts queued messages
// to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/digest/md5.h"
#include "tests/relay/vasp/post/script_post_messages.h"
#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/peer_process.h"

namespace {

using namespace vasp_test;
using namespace script_post_test;

constexpr const char* kPhp = "/usr/bin/php";

// Writes what PHP parsed into received-<n>.json beside itself; "?moved" answers 302.
constexpr const char* kReceiver = R"(<?php
$files = [];
foreach (($_FILES['MMSFile']['name'] ?? []) as $i => $name) {
  $files[] = ['name' => $name, 'type' => $_FILES['MMSFile']['type'][$i],
              'size' => $_FILES['MMSFile']['size'][$i], 'error' => $_FILES['MMSFile']['error'][$i],
              'md5' => md5_file($_FILES['MMSFile']['tmp_name'][$i])];
}
$n = count(glob(__DIR__ . '/received-*.json'));
file_put_contents(__DIR__ . "/received-$n.json", json_encode(['post' => $_POST, 'files' => $files]));
if (isset($_GET['moved'])) header('Location: /elsewhere', true, 302);
echo "stored";
)";

std::string Md5(const std::string& bytes) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, bytes.data(), bytes.size());
  unsigned char digest[kMD5DigestSize];
  MD5Final(digest, &context);
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : digest) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

std::string Bytes(const MmsOctets& pdu) { return std::string(pdu.begin(), pdu.end()); }

// A picture whose bytes look like a line end, a delimiter and a zero.
const std::string kPicture("GIF89a\r\n--x\x00\xFF", 13);

class ScriptPostPeers : public VaspQueueFolder {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(access(kPhp, X_OK), 0) << "run scripts/setup (package php-cli)";
    site_ = std::make_unique<TempDir>();
    ASSERT_TRUE(WriteTextFile(site_->File("in.php"), kReceiver));
    port_ = FindFreePort();
    php_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(php_->Start(kPhp, {"-S", "127.0.0.1:" + std::to_string(port_), "-t", site_->path()}, {},
                            site_->File("php.out")));
    ASSERT_TRUE(WaitUntil(10000, [] { return LoopbackPortAccepts(port_); })) << "php -S did not start";
  }
  static void TearDownTestSuite() {
    if (php_) StopPeerProcess(php_.get());
    php_.reset();
    site_.reset();
  }

  void UseRoute(const std::string& query = "") {
    Route("script", "Protocol=MM7\r\nPHPMultipartPost=Yes\r\nMaxRecips=10\r\nServer=http://127.0.0.1:" +
                        std::to_string(port_) + "/in.php" + query + "\r\n");
  }
  // What the script wrote for the n-th post it received.
  JsonValue Received(int n) const {
    JsonValue value;
    EXPECT_TRUE(ParseJson(ReadTextFile(site_->File("received-" + std::to_string(n) + ".json")), &value))
        << ReadTextFile(site_->File("php.out"));
    return value;
  }
  int received_ = 0;  // posts the script has stored so far

  static std::unique_ptr<TempDir> site_;
  static std::unique_ptr<ChildProcess> php_;
  static unsigned short port_;
};

std::unique_ptr<TempDir> ScriptPostPeers::site_;
std::unique_ptr<ChildProcess> ScriptPostPeers::php_;
unsigned short ScriptPostPeers::port_ = 0;

// One test, so that ctest starts PHP once: a two-part message with every field, a single
// part without sender or subject, a nested multipart, and a post the script answers with a
// redirect.
TEST_F(ScriptPostPeers, PhpReadsEveryFieldAndFileOfEachPost) {
  UseRoute();
  std::vector<Part> parts = PictureAndLatinText();
  parts[0].data = kPicture;
  // Subject "Café" as an encoded string in ISO-8859-1.
  Queue("0001", "[Routing]\r\nMessageID=0001@relay.example\r\nSenderAddress=+4477\r\n[Recipients]\r\n"
                "Recip1=+111/TYPE=VASP:script\r\nRecip2=+222/TYPE=VASP:script\r\nRecip3=+333/TYPE=VASP:script\r\n",
        Bytes(Message(parts, "", 0x80, {0x06, 0x84, 'C', 'a', 'f', 0xE9, 0x00})));
  Pass("script");
  EXPECT_FALSE(Queued("0001"));
  EXPECT_EQ(ActivityLines().size(), 3u);

  JsonValue got = Received(received_++);
  const JsonValue& post = got["post"];
  EXPECT_EQ(post.Members().size(), 3u);
  EXPECT_EQ(post["MMSFrom"].Str(), "+4477");
  EXPECT_EQ(post["PhoneNumber"].Str(), "+111,+222,+333");
  EXPECT_EQ(post["MMSSubject"].Str(), "Caf\xC3\xA9");
  const std::vector<JsonValue>& files = got["files"].Items();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["name"].Str(), "pic.gif");
  EXPECT_EQ(files[0]["type"].Str(), "image/gif");
  EXPECT_EQ(files[0]["size"].Number(), 13);
  EXPECT_EQ(files[0]["error"].Number(), 0);
  EXPECT_EQ(files[0]["md5"].Str(), Md5(kPicture));
  EXPECT_EQ(files[1]["name"].Str(), "note.txt");
  EXPECT_EQ(files[1]["type"].Str(), "text/plain");
  EXPECT_EQ(files[1]["size"].Number(), 5);
  EXPECT_EQ(files[1]["md5"].Str(), Md5("caf\xC3\xA9"));

  MmsOctets single;  // no From, no subject, a text/plain body that is not a multipart
  AppendOctets(&single, {0x8C, 0x80, 0x98});
  AppendZeroText(&single, "T2");
  AppendOctets(&single, {0x8D, 0x92, 0x84, 0x83, 'H', 'e', 'l', 'l', 'o'});
  Queue("0002", "[Routing]\r\nMessageID=0002@relay.example\r\n[Recipients]\r\nRecip1=+111/TYPE=VASP:script\r\n",
        Bytes(single));
  Pass("script");
  EXPECT_FALSE(Queued("0002"));
  got = Received(received_++);
  EXPECT_EQ(got["post"].Members().size(), 2u);
  EXPECT_FALSE(got["post"].Has("MMSFrom"));
  EXPECT_EQ(got["post"]["MMSSubject"].Str(), "Multimedia Message");
  ASSERT_EQ(got["files"].Items().size(), 1u);
  EXPECT_EQ(got["files"].Items()[0]["type"].Str(), "text/plain");
  EXPECT_EQ(got["files"].Items()[0]["md5"].Str(), Md5("Hello"));

  // A picture beside a multipart/alternative of two texts: three files.
  MmsOctets alternative;
  AppendUintvar(&alternative, 2);
  for (const std::string text : {"plain", "<b>rich</b>"}) {
    AppendUintvar(&alternative, 1);
    AppendUintvar(&alternative, text.size());
    alternative.push_back(text[0] == '<' ? 0x82 : 0x83);
    alternative.insert(alternative.end(), text.begin(), text.end());
  }
  std::vector<Part> nested = PictureAndLatinText();
  nested[1] = {{0xA6}, {}, std::string(alternative.begin(), alternative.end())};
  Queue("0004", "[Routing]\r\nMessageID=0004@relay.example\r\n[Recipients]\r\nRecip1=+111/TYPE=VASP:script\r\n",
        Bytes(Message(nested, "Hi")));
  Pass("script");
  EXPECT_FALSE(Queued("0004"));
  got = Received(received_++);
  const std::vector<JsonValue>& three = got["files"].Items();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0]["name"].Str(), "pic.gif");
  EXPECT_EQ(three[1]["type"].Str(), "text/plain");
  EXPECT_EQ(three[1]["md5"].Str(), Md5("plain"));
  EXPECT_EQ(three[2]["type"].Str(), "text/html");
  EXPECT_EQ(three[2]["md5"].Str(), Md5("<b>rich</b>"));

  // The script ran but answered 302: the message stays for a later attempt.
  UseRoute("?moved=1");
  Queue("0003", "[Routing]\r\nMessageID=0003@relay.example\r\n[Recipients]\r\nRecip1=+111/TYPE=VASP:script\r\n",
        Bytes(single));
  Pass("script");
  Received(received_++);
  EXPECT_TRUE(Queued("0003"));
  EXPECT_EQ(Worker("script").sendErrorCount, 1u);
}

}  // namespace
