// test-labels: e2e
// The built relay adapts what a small phone fetches with the conversion programs beside it,
// with nothing of the build on PATH: a phone posts a large picture, the recipient's fetch
// names a small screen's profile, and the picture comes back scaled down to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "tests/relay/relay_start_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

void AppendUintvar(MmsOctets* out, size_t value) {
  unsigned char groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 0) {
    const unsigned char group = groups[--count];
    out->push_back(count > 0 ? (group | 0x80) : group);
  }
}

// An m-send-req from the phone to +447700900456 with one image/jpeg part named big.jpg.
std::string PictureSendReq(const std::string& jpeg) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});  // m-send-req, transaction id
  AppendZeroText(&pdu, "T-adapt-1");
  AppendOctets(&pdu, {0x8D, 0x90, 0x89, 0x01, 0x81, 0x97});  // version 1.0, from: insert, to
  AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
  AppendOctets(&pdu, {0x84, 0xA3, 0x01});  // multipart/mixed, one part
  MmsOctets headers;
  AppendOctets(&headers, {0x9E, 0x8E});  // image/jpeg, Content-Location
  AppendZeroText(&headers, "big.jpg");
  AppendUintvar(&pdu, headers.size());
  AppendUintvar(&pdu, jpeg.size());
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  std::string text(pdu.begin(), pdu.end());
  return text + jpeg;
}

// The width and height ImageMagick's identify reads from a picture file.
std::string PictureSize(const std::string& path) {
  return RunAndCapture({"/usr/bin/identify", "-format", "%wx%h", path});
}

class AdaptFetchE2e : public ::testing::Test, public GatewayRun {};

TEST_F(AdaptFetchE2e, SmallScreenFetchComesBackAdaptedWithoutPath) {
  const unsigned short port = FindFreePort();
  ASSERT_TRUE(UseDataFolder(data_));
  ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(data_, "Debug=Yes\r\nHostName=relay.example\r\nIPAddress=127.0.0.1\r\nWebPort=" +
                                       std::to_string(port) + "\r\nSMTPPort=0\r\n"));
  // The small phone's profile, as the profile cache holds it once fetched.
  const std::string profileUrl = "http://phones.example/small.rdf";
  fs::create_directories(data_.File("UAPROF"));
  ASSERT_TRUE(WriteTextFile(data_.File("UAPROF/small.rdf"),
                            "<prf:ScreenSize>176x208</prf:ScreenSize><prf:MmsMaxImageResolution>176x208"
                            "</prf:MmsMaxImageResolution><prf:MmsCcppAccept><rdf:Bag><rdf:li>image/jpeg</rdf:li>"
                            "</rdf:Bag></prf:MmsCcppAccept>"));
  ASSERT_TRUE(WriteTextFile(data_.File("UAPROF/UAPROF.INI"), "[LocalProfile]\r\n" + profileUrl + "=small.rdf\r\n"));

  // A large noisy picture, as a phone's camera takes it.
  const std::string big = data_.File("big.jpg");
  int status = -1;
  RunAndCapture({"/usr/bin/convert", "-size", "1600x1200", "plasma:", "-quality", "95", big}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(WriteTextFile(data_.File("send-req.bin"), PictureSendReq(ReadTextFile(big))));

  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay, {"PATH=/usr/bin:/bin"}));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadTextFile(data_.File("orlix.out")).find("service started") != std::string::npos;
  })) << Diagnostics();
  EXPECT_EQ(ReadTextFile(data_.File("LOGS/EVENTLOG.LOG")).find("Conversion programs not found"), std::string::npos)
      << ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));

  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  RunAndCapture({"/usr/bin/curl", "-s", "-o", data_.File("answer.bin"), "--data-binary", "@" + data_.File("send-req.bin"),
                 "-H", "Content-Type: application/vnd.wap.mms-message", "-u", "+447700900123:secret", base},
                &status);
  ASSERT_EQ(status, 0);
  std::vector<std::string> stored = FilesUnder(data_.File("ORLIXDATA"), {".MMS"});
  ASSERT_EQ(stored.size(), 1u) << Diagnostics();
  std::string store = stored[0].substr(data_.File("ORLIXDATA/").size());
  store = store.substr(0, store.size() - 4);

  const std::string fetched = data_.File("fetched.mms");
  const std::string head = RunAndCapture({"/usr/bin/curl", "-s", "-D", "-", "-o", fetched, "-H",
                                          "x-wap-profile: \"" + profileUrl + "\"", base + store + ".mms?id=%2B447700900456"},
                                         &status);
  ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head << Diagnostics();
  const std::string adapted = ReadTextFile(fetched);
  EXPECT_LT(adapted.size(), ReadTextFile(big).size() / 4) << "the picture came back as it was sent";

  // The picture inside the fetched message fits the screen.
  const size_t jpegStart = adapted.find("\xFF\xD8\xFF");
  ASSERT_NE(jpegStart, std::string::npos);
  ASSERT_TRUE(WriteTextFile(data_.File("adapted.jpg"), adapted.substr(jpegStart)));
  const std::string size = PictureSize(data_.File("adapted.jpg"));
  const size_t x = size.find('x');
  ASSERT_NE(x, std::string::npos) << size;
  EXPECT_LE(std::stoul(size.substr(0, x)), 176u) << size;
  EXPECT_LE(std::stoul(size.substr(x + 1)), 208u) << size;
  StopProgram(Program::kRelay);
}

}  // namespace
