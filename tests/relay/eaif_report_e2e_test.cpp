// test-labels: e2e
// test-exports
// A phone's message to a number served by an EAIF route, carried by the route's worker to the
// provider, and the delivery report the provider posts for it to "/eaif/", both taken
// in-process by the relay's web port with the real SQL bridge and the real delivery stage; the
// built tollans then sends the report's push to the SMS centre simulator, and the
// m-delivery-ind the phone gets is read by tshark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/vasp_worker.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/gateway_run.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/tshark_mms.h"

namespace {

// The bridge is bound once per process: the build's own libveldra.so before the first test.
class BuiltBridge : public ::testing::Environment {
 public:
  void SetUp() override { setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1); }
};
const auto* const g_bridge = ::testing::AddGlobalTestEnvironment(new BuiltBridge);

constexpr char kPhone[] = "+447700900123";
constexpr char kProviderNumber[] = "+447700900456";

std::string PostMm1(const std::string& path, const MmsOctets& pdu) {
  return DriveRelayRequest("POST " + path + " HTTP/1.1\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                           "Content-Length: " + std::to_string(pdu.size()) + "\r\n\r\n" +
                               std::string(pdu.begin(), pdu.end()),
                           "192.0.2.10");
}

std::string OctetsOfHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

class EaifReportE2e : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override {
    Finish();
    SetMessageStoreSteps({});
    if (auto closeAll = ModuleEntryAs<void (*)()>(BoundModule::kVeldra, "sqlSMSCMessageIdCloseAll")) closeAll();
    PublishRelayOptions(nullptr);
  }
};

TEST_F(EaifReportE2e, ReportOfAPhonesMessageReachesThePhoneThroughTheSmsCentre) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  // The relay side in this process, on the same data folder and TOLLAN.INI.
  ASSERT_TRUE(UseDataFolder(data_, ReadTextFile(data_.File("TOLLAN.INI"))));
  ASSERT_TRUE(LoadRelayTestSettings(data_.File("ORLIX.INI"), "RouteEAIFDeliveryReport=Yes\r\n"
                                                              "[Outbound MMS Routing]\r\npeer1=" +
                                                                  std::string(kProviderNumber) + "\r\n"));
  PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  ASSERT_NE(BindSqlLibrary(), nullptr);
  InstallMessageStoreSteps();
  // The provider: its outbound route and its account in one VASP.INI.
  ScriptedHttpPeer provider({HttpAnswer(204, "", "X-Nokia-MMSC-Message-Id: remote-1\r\n")});
  ASSERT_TRUE(provider.ok());
  ASSERT_TRUE(WriteVaspRouteIni("peer1", "Protocol=EAIF\r\nServer=" + provider.Url("/eaif") +
                                             "\r\n[Account]\r\nPassword=pw\r\nAllowMM7=Yes\r\n"));
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, kPhone);
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
  ASSERT_NE(ORLIXAddUser(record), 0);

  // The phone's message leaves over the EAIF route; nothing of it for the gateway.
  // From is the insert-address token, as phones send it: the phone is its account.
  MmsOctets message;
  AppendOctets(&message, {0x8C, 0x80, 0x98});
  AppendZeroText(&message, "T-1");
  AppendOctets(&message, {0x8D, 0x92, 0x89, 0x01, 0x81, 0x97});
  AppendZeroText(&message, std::string(kProviderNumber) + "/TYPE=PLMN");
  AppendOctets(&message, {0x86, 0x80, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'H', 'e', 'l', 'l', 'o'});
  const std::string sent = PostMm1("/" + std::string(kPhone) + "=secret", message);
  const size_t idAt = sent.find('\x8B', sent.find("\r\n\r\n"));
  ASSERT_NE(idAt, std::string::npos) << sent;
  const std::string messageId = sent.c_str() + idAt + 1;
  ASSERT_FALSE(messageId.empty());
  EXPECT_TRUE(FilesUnder(QueueFolder(), {".req"}).empty());
  VaspWorkerState worker;
  worker.routeName = "peer1";
  worker.retryLimit = GetVASPRetryMaxAttempts();
  ASSERT_TRUE(RefreshVaspWorkerSettings(worker));
  ProcessVaspQueuePass(worker);
  ASSERT_EQ(provider.Requests().size(), 1u);

  // The provider reports with its own identifier of the message.
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&report, "remote-1");
  AppendOctets(&report, {0x97});
  AppendZeroText(&report, std::string(kProviderNumber) + "/TYPE=PLMN");
  AppendOctets(&report, {0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x95, 0x81});
  const std::string answer = PostMm1("/eaif/peer1=pw", report);
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

  ASSERT_NO_FATAL_FAILURE(StartGateway());
  const std::vector<JsonValue> submits = Submits(1);
  ASSERT_EQ(submits.size(), 1u) << Diagnostics();
  const JsonValue& submit = submits[0];
  EXPECT_EQ(submit["destination_addr"].Str(), std::string(kPhone).substr(1));
  EXPECT_EQ(submit["esm_class"].Int() & 0x40, 0x40);
  const std::string userData = OctetsOfHex(submit["short_message_hex"].Str());
  const std::string udh = OctetsOfHex("0605040B8423F0");
  ASSERT_EQ(userData.rfind(udh, 0), 0u) << submit["short_message_hex"].Str();
  // The WSP push: transaction ID, PDU type push, header length, headers, then the MMS PDU.
  const std::string push = userData.substr(udh.size());
  ASSERT_GE(push.size(), 3u);
  EXPECT_EQ(push[1], '\x06');
  const std::string pdu = push.substr(std::min(push.size(), 3 + static_cast<size_t>(static_cast<unsigned char>(push[2]))));

  TempDir work;
  const std::string view = TsharkMmsView(work, "report", {pdu});
  const std::vector<TsharkFrame> frames = TsharkFrames(view);
  ASSERT_EQ(frames.size(), 1u) << view;
  EXPECT_FALSE(frames[0].malformed) << view;
  auto field = [&](const char* name) {
    const auto found = frames[0].fields.find(name);
    return found == frames[0].fields.end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(field("X-Mms-Message-Type"), "m-delivery-ind (0x86)");
  EXPECT_EQ(field("Message-Id"), messageId);
  EXPECT_EQ(field("To"), std::string(kProviderNumber) + "/TYPE=PLMN");
  EXPECT_EQ(field("Status"), "Retrieved (0x81)");
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); })) << Diagnostics();
}

}  // namespace
