// test-exports
// MM1 requests with the real SQL bridge loaded: a phone's repeated submission answered with
// the first Message-ID and delivered once, and an EAIF provider's delivery report mapped from
// its Message-ID to the message's originator.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "foundation/settings/modules/library_binding.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_store.h"
#include "relay/web/mm1_submit.h"
#include "tests/support/build_paths.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_request_driver.h"

namespace {

// The bridge is bound once per process: the build's own libveldra.so before the first test.
class RealBridge : public ::testing::Environment {
 public:
  void SetUp() override { setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1); }
};
const auto* const g_bridge = ::testing::AddGlobalTestEnvironment(new RealBridge);

std::vector<RelayDeliveryRequest> g_delivered;

bool Deliver(RelayDeliveryRequest& request) {
  g_delivered.push_back(request);
  return true;
}

// Submissions of relay users go through the real delivery stage (which keeps the message-ID
// record of each message); everything is recorded.
bool DeliverUsersForReal(RelayDeliveryRequest& request) {
  g_delivered.push_back(request);
  if (request.account.rfind("VASP:", 0) == 0) return true;
  std::vector<std::string> recipients = request.recipients;
  return DeliverMMSMessage(&recipients, recipients.size(), request.account, request.sender, request.fullName,
                           request.origin, request.description, request.randomId, request.pathId, request.messageId,
                           0, false, request.pdu, request.length, nullptr, &request.reason, nullptr,
                           request.requestText.c_str(), nullptr) != 0;
}

std::string Post(const std::string& path, const MmsOctets& pdu, const std::string& peer = "192.0.2.10") {
  return DriveRelayRequest("POST " + path + " HTTP/1.1\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                               std::to_string(pdu.size()) + "\r\n\r\n" + std::string(pdu.begin(), pdu.end()),
                           peer);
}

std::string MessageIdOf(const std::string& answer) {
  const size_t at = answer.find('\x8B', answer.find("\r\n\r\n"));
  return at == std::string::npos ? "" : std::string(answer.c_str() + at + 1);
}

class Mm1SubmitBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(BindSqlLibrary(), nullptr);
    g_delivered.clear();
    g_RelayDeliver = Deliver;
  }
  void TearDown() override {
    g_RelayDeliver = nullptr;
    SetMessageStoreSteps({});
    if (auto closeAll = ModuleEntryAs<void (*)()>(BoundModule::kVeldra, "sqlSMSCMessageIdCloseAll")) closeAll();
  }
  RelayTestFolder folder_;
};

TEST_F(Mm1SubmitBridge, RepeatedSubmissionIsAnsweredWithTheFirstMessageId) {
  folder_.Orlix("MM1DupCheck=Yes\r\nHostName=relay.example\r\n");
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900123");
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
  ASSERT_NE(ORLIXAddUser(record), 0);
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T-7");
  AppendOctets(&pdu, {0x8D, 0x92, 0x97});
  AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
  AppendOctets(&pdu, {0x84, 0xA3, 0x00});

  const std::string first = MessageIdOf(Post("/+447700900123=secret", pdu));
  const std::string second = MessageIdOf(Post("/+447700900123=secret", pdu));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(second, first);
  EXPECT_EQ(g_delivered.size(), 1u);
}

TEST_F(Mm1SubmitBridge, EaifDeliveryReportGoesBackToTheOriginator) {
  folder_.Orlix("RouteEAIFDeliveryReport=Yes\r\n");
  const std::string account = VaspAccountsFolder() + "peer1/";
  std::filesystem::create_directories(account);
  ASSERT_TRUE(WriteTextFile(account + "VASP.INI", "[Account]\r\nPassword=pw\r\nAllowMM7=Yes\r\n"));
  auto localAdd = ModuleEntryAs<int (*)(const char*, const char*, const char*)>(BoundModule::kVeldra, "sqlMMSLocalIDAdd");
  auto remoteAdd = ModuleEntryAs<int (*)(const char*, const char*)>(BoundModule::kVeldra, "sqlMMSRemoteIDAdd");
  ASSERT_NE(localAdd, nullptr);
  ASSERT_NE(remoteAdd, nullptr);
  ASSERT_NE(localAdd("20261216-03-0000ABCD@relay.example", "+447700900123", ""), 0);
  ASSERT_NE(remoteAdd("remote-1", "20261216-03-0000ABCD@relay.example"), 0);

  auto deliveryInd = [](const char* id) {
    MmsOctets pdu;
    AppendOctets(&pdu, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
    AppendZeroText(&pdu, id);
    AppendOctets(&pdu, {0x97});
    AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
    AppendOctets(&pdu, {0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x95, 0x81});
    return pdu;
  };
  const std::string answer = Post("/eaif/peer1=pw", deliveryInd("remote-1"));
  EXPECT_NE(answer.find("Content-Length: 0\r\n\r\n"), std::string::npos) << answer;
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipients, std::vector<std::string>{"TO: +447700900123"});
  EXPECT_EQ(g_delivered[0].messageId, "20261216-03-0000ABCD@relay.example");
  EXPECT_EQ(g_delivered[0].account, "VASP:peer1");
  // An identifier the store does not know: dropped, still the empty answer.
  EXPECT_NE(Post("/eaif/peer1=pw", deliveryInd("remote-unknown")).find("Content-Length: 0\r\n\r\n"), std::string::npos);
  EXPECT_EQ(g_delivered.size(), 1u);
}

// A phone's message names no sender address (the phone is its account); the delivery report an
// EAIF provider later posts for it still finds the phone.
TEST_F(Mm1SubmitBridge, EaifDeliveryReportOfAPhoneSentMessageReachesThePhone) {
  folder_.Orlix("RouteEAIFDeliveryReport=Yes\r\nHostName=relay.example\r\n");
  InstallMessageStoreSteps();
  g_RelayDeliver = DeliverUsersForReal;
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900123");
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
  ASSERT_NE(ORLIXAddUser(record), 0);
  const std::string account = VaspAccountsFolder() + "peer1/";
  std::filesystem::create_directories(account);
  ASSERT_TRUE(WriteTextFile(account + "VASP.INI", "[Account]\r\nPassword=pw\r\nAllowMM7=Yes\r\n"));

  // The phone's m-send-req: From is the insert-address token, as phones send it.
  MmsOctets send;
  AppendOctets(&send, {0x8C, 0x80, 0x98});
  AppendZeroText(&send, "T-9");
  AppendOctets(&send, {0x8D, 0x92, 0x89, 0x01, 0x81, 0x97});
  AppendZeroText(&send, "+447700900456/TYPE=PLMN");
  AppendOctets(&send, {0x86, 0x80, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83});
  for (char c : std::string("Hello")) send.push_back(static_cast<unsigned char>(c));
  const std::string messageId = MessageIdOf(Post("/+447700900123=secret", send));
  ASSERT_FALSE(messageId.empty());
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].sender, "");

  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&report, messageId);
  AppendOctets(&report, {0x97});
  AppendZeroText(&report, "+447700900456/TYPE=PLMN");
  AppendOctets(&report, {0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x95, 0x81});
  EXPECT_NE(Post("/eaif/peer1=pw", report).find("Content-Length: 0\r\n\r\n"), std::string::npos);
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_EQ(g_delivered[1].recipients, std::vector<std::string>{"TO: +447700900123"});
  EXPECT_EQ(g_delivered[1].messageId, messageId);
}

}  // namespace
