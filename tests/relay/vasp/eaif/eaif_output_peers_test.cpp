// test-labels: peers
// The worker's EAIF branch against outside programs: python3's http.server as the EAIF peer
// answers each batch as a centre or an application would (accepted without headers, a text
// answer without an identifier, an m-send-conf, 401, 500, HTTP/1.0), and the PDUs it recorded
// (a message in deliver mode and a delivery report) are decoded independently by tshark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/relay/vasp/recording_sink.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/relay/vasp/vasp_entry_builders.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/no_bridge_folder.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

// The sink, started once for the program.
using Sink = RecordingSink;

class EaifOutputPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sink_ = new Sink;
    ASSERT_TRUE(sink_->Start("eaif-sink.py")) << "the EAIF sink did not start";
  }
  static void TearDownTestSuite() {
    if (sink_ != nullptr) sink_->Stop();
    delete sink_;
    sink_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(sink_, nullptr);
    ASSERT_TRUE(UseDataFolder(dir_));
    Orlix("");
    ResetMM7TrackingMonthForTest();
  }
  void TearDown() override {
    CloseActivityLog();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
  }

  void Orlix(const std::string& extra) {
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI"), extra));
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  void Route(const std::string& extra = "") {
    ASSERT_TRUE(WriteVaspRouteIni(
        "eaif", "Protocol=EAIF\r\nServer=http://127.0.0.1:" + std::to_string(sink_->port) + "/eaif\r\n" + extra));
    worker_.routeName = "eaif";
    worker_.settings = ReadVaspRouteSettings("eaif");
  }

  void Script(const std::string& json) { ASSERT_TRUE(sink_->Script(json)); }
  unsigned SinkCount() const { return sink_->Count(); }

  void Entry(const std::vector<std::string>& recipients, MmsOctets message = TextSendReq("+447700900101", "Hello", "Hi")) {
    FillVaspEntry(&entry_, recipients, std::move(message), "/TYPE=VASP:eaif");
    entry_.lastErrorText.clear();
  }

  void Send() {
    VaspBatch batch = WholeVaspBatch(worker_, entry_);
    SendVaspBatchEAIF(worker_, entry_, batch);
  }

  std::string Recipients() const { return RecipientsSection(entry_); }

  // The recorded request's head and body.
  static void Recorded(unsigned number, std::string* head, std::string* body) {
    const std::string raw = ReadTextFile(sink_->Record(number));
    const size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw;
    *head = raw.substr(0, end + 2);
    *body = raw.substr(end + 4);
  }

  static Sink* sink_;
  TempDir dir_;
  VaspWorkerState worker_;
  VaspQueuedFile entry_;
};
Sink* EaifOutputPeers::sink_ = nullptr;

TEST_F(EaifOutputPeers, SinkAnswersSettleTheBatchAsAPeerMeansThem) {
  Route();
  // An m-send-conf: transaction "T9", version 1.0, status Ok, message ID "sink-9".
  const std::string sendConf = "8c8198543900" "8d90" "9280" "8b" "73696e6b2d3900";
  struct Row {
    const char* name;
    std::string script;
    bool settled;
    std::string lastErrorText;
    unsigned sendErrors;
    bool kept;
  } rows[] = {
      {"202 without headers", R"([{"http":202,"reason":"Accepted"}])", true, "", 0, true},
      {"200 text/plain without id", R"([{"headers":[["Content-Type","text/plain"]],"body_hex":"6f6b"}])", true, "", 0,
       true},
      {"200 m-send-conf",
       R"([{"headers":[["Content-Type","application/vnd.wap.mms-message"]],"body_hex":")" + sendConf + R"("}])", true,
       "", 0, true},
      {"401", R"([{"http":401,"reason":"Unauthorized"}])", true, "", 0, true},
      {"500", R"([{"http":500,"reason":"Broken"}])", false, "EAIF - got unknown response 500 Broken", 1, true},
      {"HTTP/1.0", R"([{"http":202,"reason":"Accepted","http10":true}])", true, "", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script(row.script);
    Entry({"+447700900101", "+447700900102"});
    worker_.sendErrorCount = 0;
    const unsigned before = SinkCount();
    Send();
    EXPECT_EQ(SinkCount(), before + 1);
    EXPECT_EQ(Recipients().empty(), row.settled) << Recipients();
    EXPECT_EQ(entry_.lastErrorText, row.lastErrorText);
    EXPECT_EQ(worker_.sendErrorCount, row.sendErrors);
    EXPECT_EQ(worker_.keepAlive.socket >= 0, row.kept);
  }
  // The text answer and the 401 refused the message: a "Rejected" report per recipient.
  EXPECT_EQ(ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC").size(), 4u);
  std::string local;
  ASSERT_TRUE(FindMM7MessageIDTracking("sink-9", &local));
  EXPECT_EQ(local, "0001.0002@relay.example");
}

TEST_F(EaifOutputPeers, PostedPdusDecodeIndependently) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  Orlix("RouteEAIFDeliveryReport=Yes\r\n");
  Route("mm7DeliverReq=Yes\r\n");
  Script(R"([{"http":202,"reason":"Accepted"},{"http":202,"reason":"Accepted"}])");
  const unsigned first = SinkCount() + 1;
  Entry({"+447700900101", "app@example.net"});
  Send();
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x90, 0x8B});
  AppendZeroText(&report, "orig");
  AppendOctets(&report, {0x95, 0x80});
  Entry({"+447700900101"}, report);
  Send();
  ASSERT_EQ(SinkCount(), first + 1);

  std::string messageHead, messageBody, reportHead, reportBody;
  Recorded(first, &messageHead, &messageBody);
  Recorded(first + 1, &reportHead, &reportBody);
  EXPECT_NE(messageHead.find("x-nokia-mmsc-message-type: MultiMediaMessage\r\n"), std::string::npos) << messageHead;
  EXPECT_NE(messageHead.find("x-nokia-mmsc-to: app@example.net\r\n"), std::string::npos) << messageHead;
  EXPECT_NE(reportHead.find("x-nokia-mmsc-message-type: DeliveryReport\r\n"), std::string::npos) << reportHead;

  const std::string shown = TsharkMmsView(dir_, "eaif", {messageBody, reportBody});
  SCOPED_TRACE(shown);
  const std::vector<TsharkFrame> frames = TsharkFrames(shown);
  ASSERT_EQ(frames.size(), 2u);
  auto message = frames[0].fields;
  EXPECT_FALSE(frames[0].malformed);
  EXPECT_EQ(message["X-Mms-Message-Type"], "m-send-req (0x80)");
  EXPECT_EQ(message["X-Mms-MMS-Version"], "1.0");
  EXPECT_EQ(message["From"], "+447700900001/TYPE=PLMN");
  EXPECT_EQ(message["Subject"], "Hello");
  EXPECT_EQ(frames[0].partTypes, std::vector<std::string>{"text/plain"});
  auto delivery = frames[1].fields;
  EXPECT_FALSE(frames[1].malformed);
  EXPECT_EQ(delivery["X-Mms-Message-Type"], "m-delivery-ind (0x86)");
  EXPECT_EQ(delivery["Message-Id"], "0001.0002@relay.example");
  EXPECT_EQ(delivery["To"], "+447700900001/TYPE=PLMN");
  EXPECT_EQ(delivery["Status"], "Expired (0x80)");
}

}  // namespace
