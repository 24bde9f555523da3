// test-exports
// test-labels: peers
// test-resource-lock: udp9200
// An MM1 route against real outside programs: the WAP gateway's HTTP-proxy form through
// Debian's tinyproxy, and its WSP form (a gateway address alone) through Debian's kannel
// wapbox over UDP, each with the real WSP module, to an in-process MMS centre; and the whole
// branch against a python3 MMS centre and through kannel, answered with an m-send-conf.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/mime.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm1/mm1_out_transport.h"
#include "relay/vasp/recipient_headers.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/kannel_wap_peer.h"
#include "tests/support/mms_octets.h"
#include "tests/support/peer_process.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/tinyproxy_peer.h"

namespace {

constexpr char kMessageId[] = "0001.0002@relay.example";

std::string SendConf(unsigned char status, const std::string& messageId) {
  std::string body = OctetText({0x8C, 0x81, 0x98}) + ZeroText("T1") + OctetText({0x8D, 0x90, 0x92, status});
  if (!messageId.empty()) body += OctetText({0x8B}) + ZeroText(messageId);
  return body;
}

// The octets of an image part of size octets (no run repeats within a packet).
std::string ImageData(size_t size) {
  std::string data;
  data.reserve(size);
  for (size_t i = 0; i < size; ++i) data += static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

// An m-send-req like TextSendReq's with one image/jpeg part of the given data.
MmsOctets ImageSendReq(const std::string& to, const std::string& image) {
  MmsOctets pdu;
  AppendSendReqHeaders(&pdu, to, "Picture");
  AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01});
  std::string length;  // the part's length as a uintvar
  for (uint32_t v = static_cast<uint32_t>(image.size()); v != 0 || length.empty(); v >>= 7) {
    length.insert(length.begin(), static_cast<char>((v & 0x7F) | (length.empty() ? 0 : 0x80)));
  }
  pdu.insert(pdu.end(), length.begin(), length.end());
  AppendOctets(&pdu, {0x9E});
  pdu.insert(pdu.end(), image.begin(), image.end());
  return pdu;
}

class Mm1OutputPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI")));
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    worker_.routeName = "handset";
  }
  void TearDown() override {
    CloseActivityLog();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  // The route's VASP.INI with these [VASP] lines, read as the worker reads it.
  void Route(const std::string& lines) {
    ASSERT_TRUE(WriteVaspRouteIni("handset", "Protocol=MM1\r\n" + lines));
    worker_.settings = ReadVaspRouteSettings("handset");
  }

  // A queued message for these recipients (a short text unless given), as the worker
  // prepares it.
  void QueueEntry(const std::vector<std::string>& recipients, const MmsOctets& message = {}) {
    entry_.message = message.empty() ? TextSendReq(recipients[0], "Hello", "hello there") : message;
    entry_.messageId = kMessageId;
    entry_.senderAddress = "+447700900001/TYPE=PLMN";
    entry_.senderBare = "+447700900001";
    entry_.messageType = GetMMSMessageType(entry_.message.data(), entry_.message.size());
    entry_.ini.text = std::string("[Routing]\r\nMessageID=") + kMessageId + "\r\n[Recipients]\r\n";
    for (size_t i = 0; i < recipients.size(); ++i) {
      entry_.recipientList.push_back(recipients[i]);
      entry_.recipientKeyList.push_back(std::to_string(i + 1));
      entry_.ini.text += std::to_string(i + 1) + "=" + recipients[i] + "\r\n";
    }
    ParseMMSRecipientHeaders(entry_.message.data(), entry_.message.data() + entry_.message.size(),
                             &entry_.headerRecipientList);
    batch_.server = worker_.settings.server;
    batch_.first = 0;
    batch_.end = recipients.size();
  }

  std::string ActivityLog() const { return RelayActivityLog(); }

  TempDir dir_;
  ManualClock clock_;
  VaspWorkerState worker_;
  VaspQueuedFile entry_;
  VaspBatch batch_;
};

TEST_F(Mm1OutputPeers, ProxyFormOfTheWapGatewayReachesTheCentreThroughTinyproxy) {
  ASSERT_NE(BindWapLibrary(), nullptr) << "libteodra.so is built beside the test programs";
  TinyproxyPeer proxy(dir_.path());
  ASSERT_TRUE(proxy.Start({})) << proxy.error() << " (tinyproxy is installed by scripts/setup)";
  ScriptedHttpPeer centre({HttpAnswer(200, SendConf(0x80, "remote-7"), "Content-Type: application/vnd.wap.mms-message\r\n")});
  ASSERT_TRUE(centre.ok());

  Route("Server=" + centre.HostPort() + "/mms\r\nWAPGatewayIP=" + proxy.address() + "\r\nUserName=acct\r\nPassword=pw\r\n");
  QueueEntry({"+447700900101"});
  const std::string pdu = "\x8C\x80 a stand-in PDU";
  const Mm1Carriage carriage = CarryMm1Request(worker_, entry_, batch_, pdu);
  ASSERT_TRUE(carriage.connected) << entry_.lastErrorText;
  ASSERT_TRUE(carriage.answer.received) << entry_.lastErrorText;
  EXPECT_EQ(carriage.answer.path, Mm1Path::kWap);
  const std::string answer(carriage.answer.bytes.begin(), carriage.answer.bytes.end());
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_NE(answer.find(SendConf(0x80, "remote-7")), std::string::npos);

  const std::vector<ScriptedRequest> requests = centre.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target(), "/mms");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(requests[0].Header("User-Agent"), "iPhoneOS/4.2.1 (8C148)");
  EXPECT_EQ(requests[0].Header("x-wap-profile"), "http://www.apple.com/mms/uaprof.rdf");
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + Base64EncodeString("acct:pw"));
  EXPECT_EQ(requests[0].Body(), pdu);
}

TEST_F(Mm1OutputPeers, CentreConfirmationSettlesTheBatchAndTheRecipientsLeaveTheEntry) {
  const std::string python = "/usr/bin/python3";
  PortReservation reservation;
  const unsigned short port = reservation.port();
  const std::string record = dir_.File("centre.rec");
  reservation.Release();
  ChildProcess centre;
  ASSERT_TRUE(centre.Start(python,
                           {SourceDir() + "/tests/peers/mm1-centre.py", "--port", std::to_string(port), "--message-id",
                            "remote-9", "--record", record},
                           {}, dir_.File("centre.out")));
  ASSERT_TRUE(WaitUntil(20000, [&] { return LoopbackPortAccepts(port); })) << ReadTextFile(dir_.File("centre.out"));

  Route("Server=http://127.0.0.1:" + std::to_string(port) + "/mms\r\nUseCustomRecipHeaders=Yes\r\n");
  QueueEntry({"+447700900101", "+447700900102", "+447700900103"});
  const VaspBranchFunction branch = GetVaspBranch(VaspBranchKind::kMM1);
  ASSERT_NE(branch, nullptr);
  branch(worker_, entry_, batch_);
  StopPeerProcess(&centre);

  EXPECT_EQ(entry_.lastErrorText, "");
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_EQ(worker_.sendErrorCount, 0u);
  EXPECT_TRUE(entry_.ini.dirty);
  EXPECT_EQ(entry_.ini.text.find("=+4477009001"), std::string::npos) << entry_.ini.text;
  const std::string log = ActivityLog();
  for (const char* recipient : {"+447700900101", "+447700900102", "+447700900103"}) {
    EXPECT_NE(log.find(recipient), std::string::npos) << log;
  }
  EXPECT_NE(log.find("OK"), std::string::npos);

  // What the centre received: one POST with the recipient lines and an m-send-req body.
  const std::string seen = ReadTextFile(record);
  EXPECT_EQ(seen.rfind("POST /mms HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("X-MMS-RCPT-TO: +447700900101\r\nX-MMS-RCPT-TO: +447700900102\r\nX-MMS-RCPT-TO: "
                      "+447700900103\r\nX-MMS-Message-ID: 0001.0002@relay.example\r\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\r\n\r\n8c80"), std::string::npos) << seen;
}

TEST_F(Mm1OutputPeers, WspFormOfTheWapGatewayPostsA300KBRequestThroughKannel) {
  ASSERT_NE(BindWapLibrary(), nullptr) << "libteodra.so is built beside the test programs";
  KannelWapPeer kannel(dir_.path());
  ASSERT_TRUE(kannel.Start()) << kannel.error();
  ScriptedHttpPeer centre({HttpAnswer(200, SendConf(0x80, "remote-8"), "Content-Type: application/vnd.wap.mms-message\r\n")});
  ASSERT_TRUE(centre.ok());

  Route("Server=" + centre.Url("/mms") + "\r\nWAPGatewayIP=" + kannel.address() + "\r\n");
  QueueEntry({"+447700900101"});
  const MmsOctets sendReq = ImageSendReq("+447700900101", ImageData(300 * 1024));
  const std::string pdu(sendReq.begin(), sendReq.end());
  const auto start = std::chrono::steady_clock::now();
  const Mm1Carriage carriage = CarryMm1Request(worker_, entry_, batch_, pdu);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("m-send-req of %zu octets posted through wapbox in %lld ms\n", pdu.size(),
              static_cast<long long>(took.count()));
  ASSERT_TRUE(carriage.connected) << entry_.lastErrorText << kannel.Logs();
  ASSERT_TRUE(carriage.answer.received) << entry_.lastErrorText << kannel.Logs();
  EXPECT_EQ(carriage.answer.path, Mm1Path::kWap);
  const std::string answer(carriage.answer.bytes.begin(), carriage.answer.bytes.end());
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_NE(answer.find("Content-Type: application/vnd.wap.mms-message\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - SendConf(0x80, "remote-8").size()), SendConf(0x80, "remote-8"));

  const std::vector<ScriptedRequest> requests = centre.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method(), "POST");
  EXPECT_EQ(requests[0].Target(), "/mms");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(requests[0].Header("User-Agent"), "SonyEricssonW800i/R1L");
  EXPECT_TRUE(requests[0].Body() == pdu) << "the centre received " << requests[0].Body().size() << " octets of "
                                         << pdu.size();
}

TEST_F(Mm1OutputPeers, QueuedMessageReachesTheCentreThroughKannelAndTheBatchSettles) {
  ASSERT_NE(BindWapLibrary(), nullptr) << "libteodra.so is built beside the test programs";
  KannelWapPeer kannel(dir_.path());
  ASSERT_TRUE(kannel.Start()) << kannel.error();
  ScriptedHttpPeer centre({HttpAnswer(200, SendConf(0x80, "remote-9"), "Content-Type: application/vnd.wap.mms-message\r\n")});
  ASSERT_TRUE(centre.ok());

  Route("Server=http://127.0.0.1:" + std::to_string(centre.port()) +
        "/mms\r\nWAPGatewayIP=127.0.0.1\r\nMaxSize=1024\r\n");
  const std::string image = ImageData(300 * 1024);
  QueueEntry({"+447700900101", "+447700900102"}, ImageSendReq("+447700900101", image));
  const VaspBranchFunction branch = GetVaspBranch(VaspBranchKind::kMM1);
  ASSERT_NE(branch, nullptr);
  branch(worker_, entry_, batch_);

  EXPECT_EQ(entry_.lastErrorText, "");
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_EQ(worker_.sendErrorCount, 0u);
  EXPECT_TRUE(entry_.ini.dirty);
  EXPECT_EQ(entry_.ini.text.find("=+4477009001"), std::string::npos) << entry_.ini.text;
  const std::string log = ActivityLog();
  EXPECT_NE(log.find("+447700900102"), std::string::npos) << log;
  EXPECT_NE(log.find("OK"), std::string::npos) << log;

  // The centre received one m-send-req carrying the whole picture.
  const std::vector<ScriptedRequest> requests = centre.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0].Body();
  EXPECT_EQ(body.substr(0, 2), OctetText({0x8C, 0x80}));
  EXPECT_EQ(body.substr(body.size() - image.size()), image) << body.size() << " octets received";
}

}  // namespace
