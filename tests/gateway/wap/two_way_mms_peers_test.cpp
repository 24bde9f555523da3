// test-labels: peers
// test-exports
// The 2-way MMS post read by PHP's own multipart parser ($_POST and $_FILES of a script
// under "php -S"), over plain HTTP and over TLS through socat with a test certificate.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/wap/two_way_mms.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

constexpr const char* kPhp = "/usr/bin/php";
constexpr const char* kSocat = "/usr/bin/socat";

// Writes what PHP parsed into received-<n>.json beside itself.
constexpr const char* kReceiver = R"(<?php
$files = [];
foreach (($_FILES['MMSFile']['name'] ?? []) as $i => $name) {
  $files[] = ['name' => $name, 'type' => $_FILES['MMSFile']['type'][$i],
              'hex' => bin2hex(file_get_contents($_FILES['MMSFile']['tmp_name'][$i]))];
}
$n = count(glob(__DIR__ . '/received-*.json'));
file_put_contents(__DIR__ . "/received-$n.json", json_encode(['post' => $_POST, 'files' => $files]));
echo "stored";
)";

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

class TwoWayMmsPeers : public CertificateSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    ASSERT_EQ(access(kPhp, X_OK), 0) << "run scripts/setup (package php-cli)";
    ASSERT_EQ(access(kSocat, X_OK), 0) << "run scripts/setup (package socat)";
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_EQ(mkdir(site_.File("in").c_str(), 0700), 0);
    ASSERT_TRUE(WriteTextFile(site_.File("in/recv.php"), kReceiver));
    phpPort_ = FindFreePort();
    ASSERT_TRUE(php_.Start(kPhp, {"-S", "127.0.0.1:" + std::to_string(phpPort_), "-t", site_.File("in")}, {},
                           site_.File("php.out")));
    ASSERT_TRUE(WaitUntil(10000, [&] {
      int status = 0;
      RunAndCapture({"curl", "-s", "-o", "/dev/null", "--max-time", "1",
                     "http://127.0.0.1:" + std::to_string(phpPort_) + "/"}, &status);
      return status == 0;
    }));
  }
  void TearDown() override { StopTlsModuleForTest(); }

  void Settings(const std::string& url) {
    IniDropCache(dir_.File("TOLLAN.INI"));
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nReceiveMMS=Yes\r\n2WayMMSPostURL=" + url + "\r\n"));
  }
  void Store(const std::string& name) {
    mkdir(dir_.File("MMS-IN").c_str(), 0700);
    mkdir(dir_.File("MMS-IN/" + name).c_str(), 0700);
    ASSERT_TRUE(WriteTextFile(dir_.File("MMS-IN/" + name + "/text.txt"), "Hello there"));
    ASSERT_TRUE(WriteTextFile(dir_.File("MMS-IN/" + name + "/photo.jpg"), std::string("\xFF\xD8\x00\r\n--x\xFF\xD9", 9)));
    ASSERT_TRUE(WriteTextFile(dir_.File("MMS-IN/" + name + ".hdr"),
                              "From: +4711111111/TYPE=PLMN\r\nTo: +4722222222/TYPE=PLMN\r\nSubject: Caf\xC3\xA9\r\n"
                              "X-SarvoMMS-Content-Location: " + name + "\\text.txt;text/plain\r\n"
                              "X-SarvoMMS-Content-Location: " + name + "\\photo.jpg;image/jpeg\r\n"));
  }
  bool Stored(const std::string& name) const { return PathExists(dir_.File("MMS-IN/" + name + ".hdr")); }
  JsonValue Received(int n) const {
    JsonValue value;
    EXPECT_TRUE(ParseJson(ReadTextFile(site_.File("in/received-" + std::to_string(n) + ".json")), &value));
    return value;
  }
  void ExpectParsed(const JsonValue& received) const {
    EXPECT_EQ(received["post"]["MMSFrom"].Str(), "+4711111111");
    EXPECT_EQ(received["post"]["PhoneNumber"].Str(), "+4722222222");
    EXPECT_EQ(received["post"]["MMSSubject"].Str(), "Caf\xC3\xA9");
    const std::vector<JsonValue>& files = received["files"].Items();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"].Str(), "text.txt");
    EXPECT_EQ(files[0]["type"].Str(), "text/plain");
    EXPECT_EQ(files[0]["hex"].Str(), Hex("Hello there"));
    EXPECT_EQ(files[1]["name"].Str(), "photo.jpg");
    EXPECT_EQ(files[1]["type"].Str(), "image/jpeg");
    EXPECT_EQ(files[1]["hex"].Str(), Hex(std::string("\xFF\xD8\x00\r\n--x\xFF\xD9", 9)));
  }

  TempDir dir_;
  TempDir site_;
  ChildProcess php_;
  unsigned short phpPort_ = 0;
};

TEST_F(TwoWayMmsPeers, PhpReadsThePostOverHttpAndHttps) {
  Settings("http://127.0.0.1:" + std::to_string(phpPort_) + "/recv.php");
  Store("0000ABCD");
  EXPECT_EQ(Process2WayMMSPass(), 1u);
  EXPECT_FALSE(Stored("0000ABCD"));
  ExpectParsed(Received(0));

  // TLS in front of the same script.
  const unsigned short tlsPort = FindFreePort();
  ChildProcess socat;
  ASSERT_TRUE(socat.Start(kSocat,
                          {"OPENSSL-LISTEN:" + std::to_string(tlsPort) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                               Certificates().server.certificate + ",key=" + Certificates().server.key + ",verify=0",
                           "TCP:127.0.0.1:" + std::to_string(phpPort_)},
                          {}, site_.File("socat.out")));
  ASSERT_TRUE(WaitUntil(10000, [&] {
    int status = 0;
    RunAndCapture({"curl", "-s", "-k", "-o", "/dev/null", "--max-time", "1",
                   "https://127.0.0.1:" + std::to_string(tlsPort) + "/"}, &status);
    return status == 0;
  }));
  Settings("https://127.0.0.1:" + std::to_string(tlsPort) + "/recv.php");
  Store("0000ABCE");
  // Without the SSL layer the message is never posted in the clear; it stays.
  EXPECT_EQ(Process2WayMMSPass(), 0u);
  EXPECT_TRUE(Stored("0000ABCE"));
  std::string error;
  ASSERT_TRUE(StartTlsModuleForTest(Certificates().caCertificate, &error)) << error;
  EXPECT_EQ(Process2WayMMSPass(), 1u);
  EXPECT_FALSE(Stored("0000ABCE"));
  ExpectParsed(Received(1));
}

}  // namespace
