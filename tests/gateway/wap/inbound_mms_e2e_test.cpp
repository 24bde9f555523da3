// test-labels: e2e
// The real tollans program fetching an announced MMS: a ".Q" file in the plain MMSINQ folder
// (served by the thread the program starts) names a message on an in-process MMS centre; the
// program fetches it, stores it in MMS-IN with its two parts, acknowledges it as Retrieved and
// removes the queue file; SIGTERM then stops it cleanly.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/mms/mms_header_text.h"
#include "platform/shm/shared_block.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/inbound_mms_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kBlockName[] = "SARVO_TOLLAN_ShMem";

std::vector<std::string> HeaderFiles(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".hdr") found.push_back(entry.path().string());
  }
  return found;
}

size_t LinesStarting(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0) ++count;
    const size_t next = text.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return count;
}

class InboundMmsProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    program_.Signal(SIGKILL);
    int status = 0;
    program_.Wait(5000, &status);
    RemoveSharedBlock(kBlockName, data_.path());
  }

  TempDir data_;
  ChildProcess program_;
};

TEST_F(InboundMmsProgram, AnnouncedMessageIsFetchedStoredAndAcknowledged) {
  const std::string message = ReadTextFile(SourceDir() + "/tests/support/mms/retrieve-conf-2parts.mms");
  const std::string notification = ReadTextFile(SourceDir() + "/tests/support/mms/notification-ind.bin");
  ASSERT_FALSE(message.empty());
  ScriptedHttpPeer centre([&](const ScriptedRequest& request) {
    if (request.Method() == "POST") return HttpAnswer(200, "");
    return HttpAnswer(200, message, "Content-Type: application/vnd.wap.mms-message\r\n");
  });
  ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"),
                            "[TOLLAN]\r\nDebug=Yes\r\nWebPort=" + std::to_string(FindFreePort()) + "\r\n[" +
                                EncodeConnectionName("COM9") + "]\r\nMMSURL=" + centre.HostPort() + "/ack\r\n"));
  std::filesystem::create_directories(data_.File("PRIVATE/MMSINQ"));
  const std::string queued = data_.File("PRIVATE/MMSINQ/0000AAAA.Q");
  ASSERT_TRUE(WriteTextFile(queued, "[MMSINQ]\r\nTo=+15550001\r\nModemName=COM9\r\nNotification=" +
                                        inbound_mms_test::Hex({notification.begin(), notification.end()}) +
                                        "\r\nContentLocation=" + centre.Url("/m1") + "\r\n"));

  const std::string out = data_.File("tollans.out");
  ASSERT_TRUE(program_.Start(BuildBinDir() + "/tollans", {}, {"SARVO_DATA_DIR=" + data_.path()}, out));
  ASSERT_TRUE(WaitUntil(30000, [&] { return !std::filesystem::exists(queued); }))
      << ReadTextFile(out) << ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG"));
  ASSERT_TRUE(centre.WaitForRequests(2, 10000));
  program_.Signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(program_.Wait(30000, &status));
  EXPECT_EQ(status, 0);

  const std::vector<std::string> headers = HeaderFiles(data_.File("MMS-IN"));
  ASSERT_EQ(headers.size(), 1u);
  const std::string header = ReadTextFile(headers[0]);
  EXPECT_EQ(LinesStarting(header, "X-SarvoMMS-RCPT-TO: +15550001\r\n"), 1u) << header;
  EXPECT_EQ(LinesStarting(header, "X-SarvoMMS-Modem-Name: COM9\r\n"), 1u) << header;
  EXPECT_EQ(LinesStarting(header, "X-SarvoMMS-Content-Location: "), 2u) << header;
  EXPECT_TRUE(std::filesystem::exists(headers[0].substr(0, headers[0].size() - 4) + "/photo.jpg"));

  const std::vector<ScriptedRequest> requests = centre.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].RequestLine(), "POST /ack HTTP/1.0");
  const std::string ack = requests[1].Body();
  EXPECT_EQ(MMSHeaderText(reinterpret_cast<const unsigned char*>(ack.data()), ack.size()),
            "Message-type: m-notifyresp-ind\r\nTransaction-id: tid-0001\r\nMMS-version: 1.2\r\n"
            "Status: Retrieved\r\nReport-allowed: Yes\r\n");
}

}  // namespace
