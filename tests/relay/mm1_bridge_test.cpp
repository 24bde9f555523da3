// test-exports
// MM1 requests with the real SQL bridge loaded: a phone's repeated submission answered with
// the first Message-ID and delivered once, and an EAIF provider's delivery report mapped from
// its Message-ID to the message's originator, answered 200 only when it was taken and only
// from the provider whose route carried the message; a report on a phone's message that an
// EAIF route carried goes through the real delivery stage into the gateway's queue as the
// m-delivery-ind pushed to that phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "foundation/settings/modules/library_binding.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker.h"
#include "relay/vasp/vasp_worker_state.h"
#include "relay/web/mm1_codec.h"
#include "relay/web/mm1_submit.h"
#include "tests/support/build_paths.h"
#include "tests/support/gateway_run.h"
#include "tests/support/mms_octets.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/scripted_http_peer.h"

namespace {

// The bridge is bound once per process: the build's own libveldra.so before the first test.
class RealBridge : public ::testing::Environment {
 public:
  void SetUp() override { setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1); }
};
const auto* const g_bridge = ::testing::AddGlobalTestEnvironment(new RealBridge);

std::vector<RelayDeliveryRequest> g_delivered;
// What the recording stand-in says: taken, or refused for this reason.
std::string g_refusal;

bool Deliver(RelayDeliveryRequest& request) {
  g_delivered.push_back(request);
  request.reason = g_refusal;
  return g_refusal.empty();
}

// The relay's own delivery stage, as the web port calls it when no test replaces it.
const RelayDeliverFunction g_realDelivery = g_RelayDeliver.load();

// Everything goes through the real delivery stage (which keeps the message-ID record of each
// message and writes the pushes to phones); everything is recorded.
bool DeliverForReal(RelayDeliveryRequest& request) {
  g_delivered.push_back(request);
  return g_realDelivery(request);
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
    g_refusal.clear();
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

// An EAIF provider: its account, and its outbound route when it has a server (one VASP.INI).
void AddEaifProvider(const std::string& name, const std::string& password, const std::string& server = "") {
  const std::string account = VaspAccountsFolder() + name + "/";
  std::filesystem::create_directories(account);
  const std::string route = server.empty() ? "" : "[VASP]\r\nProtocol=EAIF\r\nServer=" + server + "\r\n";
  ASSERT_TRUE(WriteTextFile(account + "VASP.INI", route + "[Account]\r\nPassword=" + password + "\r\nAllowMM7=Yes\r\n"));
  IniDropCache(account + "VASP.INI");
}

TEST_F(Mm1SubmitBridge, EaifDeliveryReportGoesBackToTheOriginator) {
  folder_.Orlix("RouteEAIFDeliveryReport=Yes\r\n");
  ASSERT_NO_FATAL_FAILURE(AddEaifProvider("peer1", "pw"));
  ASSERT_NO_FATAL_FAILURE(AddEaifProvider("peer2", "pw2"));
  auto localAdd = ModuleEntryAs<int (*)(const char*, const char*, const char*)>(BoundModule::kVeldra, "sqlMMSLocalIDAdd");
  auto remoteAdd = ModuleEntryAs<int (*)(const char*, const char*)>(BoundModule::kVeldra, "sqlMMSRemoteIDAdd");
  ASSERT_NE(localAdd, nullptr);
  ASSERT_NE(remoteAdd, nullptr);
  ASSERT_NE(localAdd("20261216-03-0000ABCD@relay.example", "+447700900123", ""), 0);
  ASSERT_NE(remoteAdd("remote-1", "20261216-03-0000ABCD@relay.example"), 0);
  // peer1's route carried the message.
  ASSERT_TRUE(AddCarrierTracking("peer1", "20261216-03-0000ABCD@relay.example"));

  auto deliveryInd = [](const char* id, bool withStatus) {
    MmsOctets pdu;
    AppendOctets(&pdu, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
    AppendZeroText(&pdu, id);
    AppendOctets(&pdu, {0x97});
    AppendZeroText(&pdu, "+447700900456/TYPE=PLMN");
    AppendOctets(&pdu, {0x85, 0x04, 0x5F, 0x00, 0x00, 0x00});
    if (withStatus) AppendOctets(&pdu, {0x95, 0x81});
    return pdu;
  };
  const std::string answer = Post("/eaif/peer1=pw", deliveryInd("remote-1", true));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Length: 0\r\n\r\n"), std::string::npos) << answer;
  ASSERT_EQ(g_delivered.size(), 1u);
  // Routed as a phone of this relay would be: without its route the delivery stage refuses it.
  EXPECT_EQ(g_delivered[0].recipients, std::vector<std::string>{"TO: +447700900123/TYPE=PLMN"});
  EXPECT_EQ(g_delivered[0].messageId, "20261216-03-0000ABCD@relay.example");
  EXPECT_EQ(g_delivered[0].account, "VASP:peer1");
  EXPECT_EQ(g_delivered[0].sender, "+447700900456/TYPE=PLMN");

  // A report that was not taken is never acknowledged: the provider reads why from the status.
  struct Case {
    const char* name;
    const char* path;
    MmsOctets report;
    const char* refusal;  // what the delivery stage says
    const char* statusLine;
    size_t delivered;     // hand-overs to the delivery stage
  } cases[] = {
      {"unknown identifier", "/eaif/peer1=pw", deliveryInd("remote-unknown", true), "",
       "HTTP/1.1 400 Message ID Not Found\r\n", 0},
      {"no status", "/eaif/peer1=pw", deliveryInd("remote-1", false), "", "HTTP/1.1 400 Message Format Corrupt\r\n", 0},
      {"wrong password", "/eaif/peer1=wrong", deliveryInd("remote-1", true), "", "HTTP/1.1 403 Forbidden\r\n", 0},
      {"recipient refused", "/eaif/peer1=pw", deliveryInd("remote-1", true), "Invalid Recipient: TO: +447700900123",
       "HTTP/1.1 400 Message Format Corrupt\r\n", 1},
      {"not stored", "/eaif/peer1=pw", deliveryInd("remote-1", true), kMessageNotStoredText,
       "HTTP/1.1 503 Service Unavailable Message Not Stored\r\n", 1},
      // Another provider knows nothing of the message, by the carrier's identifier or the relay's.
      {"another provider", "/eaif/peer2=pw2", deliveryInd("remote-1", true), "",
       "HTTP/1.1 400 Message ID Not Found\r\n", 0},
      {"another provider, the relay's identifier", "/eaif/peer2=pw2",
       deliveryInd("20261216-03-0000ABCD@relay.example", true), "", "HTTP/1.1 400 Message ID Not Found\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_delivered.clear();
    g_refusal = c.refusal;
    const std::string refused = Post(c.path, c.report);
    EXPECT_EQ(refused.rfind(c.statusLine, 0), 0u) << refused;
    EXPECT_NE(refused.find("X-Nokia-MMSC-Version: 2.0\r\n"), std::string::npos) << refused;
    EXPECT_EQ(AnswerBody(refused), "");
    EXPECT_EQ(g_delivered.size(), c.delivered);
  }
}

// The MMS PDU a gateway queue file pushes: Data= in hexadecimal, after the push's WSP header
// (transaction ID, PDU type, header length and headers).
MmsOctets PushedMmsPdu(const std::string& dataHex) {
  MmsOctets bytes;
  for (size_t i = 0; i + 1 < dataHex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(dataHex.substr(i, 2), nullptr, 16)));
  }
  if (bytes.size() < 3 || bytes[1] != 0x06) return {};
  const size_t headers = 3 + bytes[2];
  return headers > bytes.size() ? MmsOctets() : MmsOctets(bytes.begin() + headers, bytes.end());
}

std::string FieldText(const std::vector<Mm1PduField>& fields, unsigned char code) {
  for (const Mm1PduField& field : fields) {
    if (field.code == code) return Mm1FieldText(field);
  }
  return "<none>";
}

int FieldOctet(const std::vector<Mm1PduField>& fields, unsigned char code) {
  for (const Mm1PduField& field : fields) {
    if (field.code == code && field.value < field.end) return *field.value;
  }
  return -1;
}

// The m-send-req of a phone to a number, one text part; From is the insert-address token, as
// phones send it (the phone is its account).
MmsOctets PhoneSendRequest(const std::string& to) {
  MmsOctets send;
  AppendOctets(&send, {0x8C, 0x80, 0x98});
  AppendZeroText(&send, "T-9");
  AppendOctets(&send, {0x8D, 0x92, 0x89, 0x01, 0x81, 0x97});
  AppendZeroText(&send, to + "/TYPE=PLMN");
  AppendOctets(&send, {0x86, 0x80, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83});
  for (char c : std::string("Hello")) send.push_back(static_cast<unsigned char>(c));
  return send;
}

MmsOctets RetrievedReport(const std::string& id, const std::string& from) {
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&report, id);
  AppendOctets(&report, {0x97});
  AppendZeroText(&report, from + "/TYPE=PLMN");
  AppendOctets(&report, {0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x95, 0x81});
  return report;
}

// One pass of the outbound route's queue worker, as its thread makes it.
void RunRoutePass(const std::string& route) {
  VaspWorkerState worker;
  worker.routeName = route;
  worker.retryLimit = GetVASPRetryMaxAttempts();
  ASSERT_TRUE(RefreshVaspWorkerSettings(worker));
  ProcessVaspQueuePass(worker);
}

// A phone's message to a number of an EAIF provider leaves over the provider's route; the
// delivery report the provider then posts goes through the real delivery stage and waits in
// the gateway's queue as the m-delivery-ind pushed to the phone. The same report from another
// provider, or one about a message that never left the relay, reaches nobody.
TEST_F(Mm1SubmitBridge, EaifDeliveryReportOfAPhoneSentMessageReachesThePhone) {
  ScriptedHttpPeer provider({HttpAnswer(204, "", "X-Nokia-MMSC-Message-Id: remote-9\r\n")});
  ASSERT_TRUE(provider.ok());
  folder_.Orlix("RouteEAIFDeliveryReport=Yes\r\nHostName=relay.example\r\n"
                "[Outbound MMS Routing]\r\npeer1=+447700900456\r\n");
  ResetOutboundRoutingTableForTest();
  InstallMessageStoreSteps();
  g_RelayDeliver = DeliverForReal;
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900123");
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
  ASSERT_NE(ORLIXAddUser(record), 0);
  ASSERT_NO_FATAL_FAILURE(AddEaifProvider("peer1", "pw", provider.Url("/eaif")));
  ASSERT_NO_FATAL_FAILURE(AddEaifProvider("peer2", "pw2"));

  const std::string messageId = MessageIdOf(Post("/+447700900123=secret", PhoneSendRequest("+447700900456")));
  ASSERT_FALSE(messageId.empty());
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].sender, "");
  ASSERT_NO_FATAL_FAILURE(RunRoutePass("peer1"));
  ASSERT_EQ(provider.Requests().size(), 1u);
  // A message that never left the relay: to a phone of its own.
  const std::string localId = MessageIdOf(Post("/+447700900123=secret", PhoneSendRequest("+447700900789")));
  ASSERT_FALSE(localId.empty());
  const std::string queue = folder_.Data() + "Q";
  std::filesystem::remove_all(queue);  // the local phone's notification is not what this test follows

  for (const auto& [path, id] : {std::pair<std::string, std::string>{"/eaif/peer2=pw2", "remote-9"},
                                 {"/eaif/peer2=pw2", messageId},
                                 {"/eaif/peer1=pw", localId}}) {
    SCOPED_TRACE(path + " " + id);
    const std::string refused = Post(path, RetrievedReport(id, "+447700900456"));
    EXPECT_EQ(refused.rfind("HTTP/1.1 400 Message ID Not Found\r\n", 0), 0u) << refused;
    EXPECT_TRUE(FilesUnder(queue, {".req"}).empty());
  }
  ASSERT_EQ(g_delivered.size(), 2u);

  const MmsOctets report = RetrievedReport("remote-9", "+447700900456");
  const std::string answer = Post("/eaif/peer1=pw", report);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  ASSERT_EQ(g_delivered.size(), 3u);
  EXPECT_EQ(g_delivered[2].recipients, std::vector<std::string>{"TO: +447700900123/TYPE=PLMN"});
  EXPECT_EQ(g_delivered[2].messageId, messageId);

  const std::vector<std::string> queued = FilesUnder(queue, {".req"});
  ASSERT_EQ(queued.size(), 1u) << "no push for the phone";
  const std::string file = ReadTextFile(queued[0]);
  EXPECT_EQ(KeyValue(file, "PhoneNumber="), "+447700900123");
  EXPECT_EQ(KeyValue(file, "UDH="), "0605040B8423F0");
  EXPECT_EQ(KeyValue(file, "Binary="), "1");
  const MmsOctets pushed = PushedMmsPdu(KeyValue(file, "Data="));
  const std::vector<Mm1PduField> fields = Mm1HeaderFields(pushed.data(), pushed.size());
  EXPECT_EQ(FieldOctet(fields, 0x8C), 0x86);
  EXPECT_EQ(FieldText(fields, 0x8B), messageId);
  EXPECT_EQ(FieldText(fields, 0x97), "+447700900456/TYPE=PLMN");
  EXPECT_EQ(FieldOctet(fields, 0x95), 0x81);

  // A push that cannot be written leaves the report untaken: the provider is asked to try again.
  std::filesystem::remove_all(queue);
  const std::string blocker = folder_.Data() + "not-a-folder";
  ASSERT_TRUE(WriteTextFile(blocker, "x"));
  ASSERT_TRUE(UseDataFolder(folder_.dir(), "[TOLLAN]\r\nQDir=" + blocker + "/Q\r\n"));
  IniDropCache(folder_.Data() + "TOLLAN.INI");
  const std::string again = Post("/eaif/peer1=pw", report);
  EXPECT_EQ(again.rfind("HTTP/1.1 503 Service Unavailable Message Not Stored\r\n", 0), 0u) << again;
  EXPECT_TRUE(FilesUnder(queue, {".req"}).empty());
}

}  // namespace
