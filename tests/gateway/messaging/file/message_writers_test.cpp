// Hostile values through every writer of message files: each writer is fed TAB, CR, LF,
// other control bytes and 0x7F followed by forged keys, and each file it leaves is read back
// with the real reader. A file holds exactly the keys its writer wrote, every one of them
// declared (or an administrator's extra request name), and the record the loader fills shows
// the writer's own decisions (account, route, local user, receipt bits), never the client's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/queue/bulk_queue.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/files/message_keys.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/inbound/segment_recombination.h"
#include "gateway/web/url_submission.h"
#include "foundation/base/memory.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kConnection = "SMPP - a:1";

// Every kind of byte that ends a line for the reader, each followed by a forged key, and
// 0x7F; the value ends in plain text so a cut value shows.
const std::string kHostile =
    "v\tSubmitUser=x\rSMSCRoute=evil\nRouteToLocalUser=bob\x01ReceiptDelivered=Yes\x1F"
    "Binary=1\x1A[ErrorDetail]\x0BRetryCount=9\x7F" "end";
// What a non-"Data" value reads back as: CR and LF as their two characters, the rest blanks.
const std::string kHostileAsStored =
    "v SubmitUser=x\\rSMSCRoute=evil\\nRouteToLocalUser=bob ReceiptDelivered=Yes Binary=1 "
    "[ErrorDetail] RetryCount=9 end";
// And "Data" after the reader restored its line breaks.
const std::string kHostileAsData =
    "v SubmitUser=x\rSMSCRoute=evil\nRouteToLocalUser=bob ReceiptDelivered=Yes Binary=1 "
    "[ErrorDetail] RetryCount=9 end";

// The keys of the file as the reader sees its lines, "section/key" in file order.
std::vector<std::string> KeysOf(const std::string& text) {
  std::vector<std::string> keys;
  for (const MessageFileLine& line : SplitMessageFileLines(text)) {
    keys.push_back(line.section + "/" + line.key);
  }
  return keys;
}

SmsMessageRecord Load(const std::string& path) {
  SmsMessageRecord record;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  LoadSMSMessage(fd, &record);
  if (fd >= 0) ::close(fd);
  return record;
}

// Every regular file under folder whose name ends with one of the extensions.
std::vector<std::string> FilesUnder(const std::string& folder,
                                    const std::vector<std::string>& extensions) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
      found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The one file of those extensions under folder ("" and a failure when there is not one).
std::string OnlyFile(const std::string& folder, const std::vector<std::string>& extensions) {
  const std::vector<std::string> files = FilesUnder(folder, extensions);
  EXPECT_EQ(files.size(), 1u) << folder;
  return files.size() == 1 ? files[0] : "";
}

// The file holds exactly these keys, each declared in its section or one of extraNames.
void ExpectKeys(const std::string& path, const std::vector<std::string>& expected,
                const std::vector<std::string>& extraNames = {}) {
  const std::string text = ReadTextFile(path);
  const std::vector<std::string> keys = KeysOf(text);
  EXPECT_EQ(keys, expected) << text;
  for (const MessageFileLine& line : SplitMessageFileLines(text)) {
    if (std::find(extraNames.begin(), extraNames.end(), line.key) != extraNames.end()) continue;
    const MessageKeyDeclaration* declared = FindMessageKey(line.key);
    ASSERT_NE(declared, nullptr) << "undeclared key " << line.key << " in " << text;
    const bool messageSection = line.section == "SMS" || line.section == "SMS-IN";
    EXPECT_EQ(declared->section == MessageSection::kSms, messageSection) << line.key;
  }
}

class MessageWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nModem1=" + std::string(kConnection) +
                                        "\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\n[" +
                                        kConnection + "]\r\n"));
    ResetSpoolDirectoryStateForTest();
    ResetInboundRoutingCacheForTest();
    fs::create_directories(dir_.File("LOGS"));
    clock_.SetLocal(2026, 3, 4, 5, 6, 7);
    InstallClock(&clock_);
    LoadGatewaySettings();
    OpenInboundEntryState();
  }

  void TearDown() override {
    g_Gateway.extraHttpArgList.clear();
    CloseInboundEntryState();
    ResetInboundRoutingCacheForTest();
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
  }

  std::string Inbound() const { return dir_.File("SMS-IN"); }
  std::string Queue() const { return dir_.File("Q"); }

  TempDir dir_;
  ManualClock clock_;
};

// ---- The URL interface ---------------------------------------------------------------------

// The request as the web port hands it over, answered over a socket pair.
void SubmitRequest(const std::string& query, const std::string& account) {
  const std::string request = "GET /?" + query + " HTTP/1.1\r\nHost: gateway\r\n\r\n";
  UrlSubmission submission;
  submission.request = static_cast<char*>(GWmalloc(request.size() + 1));  // freed by the record
  std::memcpy(submission.request, request.c_str(), request.size() + 1);
  submission.requestLength = static_cast<unsigned>(request.size());
  submission.peerAddress = "127.0.0.1";
  submission.submitUser = account;
  submission.http11 = true;
  const std::string answer = DriveSendMessageRequest(submission);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
}

// A client's "%09SubmitUser=x" in a listed extra parameter, line breaks in the text, a TAB in
// the sender; and listed names that the gateway decides itself or that are no plain key,
// which a request never writes.
TEST_F(MessageWriters, UrlSubmissionKeepsEveryRequestValueOnItsLine) {
  g_Gateway.extraHttpArgList = {"Campaign", "SubmitUser", "Note", "routetolocaluser",
                                "AttachFile1", "SMS=x", "[ErrorDetail]"};
  const std::vector<std::string> extraNames = {"Campaign", "Note"};
  for (const std::string account : {"", "localsystem"}) {
    SCOPED_TRACE(account);
    fs::remove_all(Queue());
    SubmitRequest(
        "PhoneNumber=%2B447700900123&Text=hi%0D%0AReceiptFailed%3DYes%0ASubmitUser%3Dx"
        "&Sender=Shop%09SMSCRoute%3Devil&Campaign=%09SubmitUser=x&SubmitUser=evil"
        "&RouteToLocalUser=bob&AttachFile1=/etc/passwd&SMS=x=1&%5BErrorDetail%5D=1"
        "&Note=a%01b%7Fc%1A%0BSubmitUser%3Dy",
        account);
    const std::string path = OnlyFile(Queue(), {".req"});
    std::vector<std::string> keys = {"SMS/SubmittedBy", "SMS/Sender", "SMS/Data",
                                     "SMS/PhoneNumber", "SMS/Campaign", "SMS/Note"};
    if (!account.empty()) keys.insert(keys.begin(), "SMS/SubmitUser");
    ExpectKeys(path, keys, extraNames);

    const SmsMessageRecord record = Load(path);
    EXPECT_EQ(std::string(record.SubmitUser), account);
    EXPECT_STREQ(record.SMSCRoute, "");
    EXPECT_STREQ(record.RouteToLocalUser, "");
    EXPECT_EQ(record.Flags, 0u);
    EXPECT_STREQ(record.Sender, "Shop SMSCRoute=evil");
    EXPECT_STREQ(record.Data, "hi\r\nReceiptFailed=Yes\nSubmitUser=x");
    EXPECT_STREQ(record.AttachFile[0], "");
    const std::string text = ReadTextFile(path);
    EXPECT_NE(text.find("\r\nCampaign= SubmitUser=x\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nNote=a b c  SubmitUser=y\r\n"), std::string::npos) << text;
  }
}

// ---- Received messages and reports -----------------------------------------------------------

TEST_F(MessageWriters, InboundEntryKeepsEveryPeerValueOnItsLine) {
  const struct {
    const char* name;
    unsigned flags;
    std::vector<std::string> keys;
    uint32_t loadedFlags;
  } cases[] = {
      {"message", kSmsFlagReceiptRequested,
       {"SMS-IN/ModemName", "SMS-IN/Sender", "SMS-IN/PhoneNumber", "SMS-IN/SCTS", "SMS-IN/Data",
        "SMS-IN/ReceiptRequested", "SMS-IN/ServiceType", "SMS-IN/SMPPOptions"},
       kSmsFlagReceiptRequested},
      {"receipt", kSmsFlagIsReceipt | kSmsFlagReceiptIntransit,
       {"SMS-IN/ModemName", "SMS-IN/Sender", "SMS-IN/PhoneNumber", "SMS-IN/SCTS", "SMS-IN/Data",
        "SMS-IN/ReceiptIntransit", "SMS-IN/ReceiptMessageId", "SMS-IN/ServiceType",
        "SMS-IN/SMPPOptions"},
       kSmsFlagIsReceipt | kSmsFlagReceiptIntransit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Inbound());
    std::string sender = kHostile;
    std::string recipient = kHostile;
    std::string extra;
    ASSERT_TRUE(ProcessInboundSMS(kConnection, sender, recipient, nullptr, kHostile.c_str(), 0, 0,
                                  c.flags, false, kHostile.c_str(), extra, kHostile.c_str(),
                                  kHostile.c_str(), kHostile.c_str()));
    const std::string path = OnlyFile(Inbound(), {".in", ".rec", ".REC"});
    ExpectKeys(path, c.keys);

    const SmsMessageRecord record = Load(path);
    EXPECT_EQ(record.Flags, c.loadedFlags);
    EXPECT_STREQ(record.SubmitUser, "");
    EXPECT_STREQ(record.SMSCRoute, "");
    EXPECT_STREQ(record.RouteToLocalUser, "");
    EXPECT_EQ(record.Binary, 0u);
    EXPECT_EQ(record.RetryCount, 0);
    EXPECT_STREQ(record.ModemName, kConnection);
    EXPECT_EQ(std::string(record.Sender), kHostileAsStored.substr(0, sizeof(record.Sender) - 1));
    EXPECT_EQ(std::string(record.Data), kHostileAsData);
    EXPECT_EQ(std::string(record.SMPPOptions), kHostileAsStored);
  }
}

TEST_F(MessageWriters, GatewayReceiptKeepsTheMessageValuesOnTheirLines) {
  fs::create_directories(dir_.File("USERS/carol"));
  ASSERT_TRUE(WriteTextFile(dir_.File("USERS/carol/RECV.FLG"), ""));
  ASSERT_TRUE(WriteRejectedReceipt(-1, dir_.File("Q/ABCD1234.req"), kConnection, "carol",
                                   kHostile, kHostile, 0x45, kHostile));
  const std::string path = OnlyFile(Inbound(), {".REC"});
  ExpectKeys(path, {"SMS-IN/ModemName", "SMS-IN/RouteToLocalUser", "SMS-IN/Sender",
                    "SMS-IN/PhoneNumber", "SMS-IN/Data", "SMS-IN/Binary", "SMS-IN/ReceiptFailed",
                    "SMS-IN/ReceiptMessageId"});
  const SmsMessageRecord record = Load(path);
  EXPECT_EQ(record.Flags, kSmsFlagIsReceipt | kSmsFlagReceiptFailed);
  EXPECT_STREQ(record.RouteToLocalUser, "carol");
  EXPECT_STREQ(record.SubmitUser, "");
  EXPECT_STREQ(record.SMSCRoute, "");
  EXPECT_STREQ(record.ReceiptMessageId, "ABCD1234");
}

TEST_F(MessageWriters, LocalUserCopyKeepsEveryFieldOnItsLine) {
  // A record as a link hands it over: its values straight from the peer.
  auto record = std::make_unique<SmsMessageRecord>();
  const auto put = [](char* field, size_t width) {
    std::snprintf(field, width, "%s", kHostile.c_str());
  };
  put(record->Sender, sizeof(record->Sender));
  put(record->PhoneNumber, sizeof(record->PhoneNumber));
  put(record->Data, sizeof(record->Data));
  put(record->ServiceType, sizeof(record->ServiceType));
  put(record->SMPPOptions, sizeof(record->SMPPOptions));
  put(record->UserData, sizeof(record->UserData));
  put(record->ModemName, sizeof(record->ModemName));
  record->Flags = kSmsFlagReplyRequested;
  ASSERT_TRUE(WriteLocalUserInboundCopy(*record, "~SMSIN", "copy.in"));
  const std::string path = OnlyFile(Inbound(), {".in"});
  ExpectKeys(path, {"SMS-IN/Sender", "SMS-IN/PhoneNumber", "SMS-IN/Data", "SMS-IN/pid",
                    "SMS-IN/dcs", "SMS-IN/Binary", "SMS-IN/ReplyRequested", "SMS-IN/ServiceType",
                    "SMS-IN/ModemName", "SMS-IN/UserData", "SMS-IN/SMPPOptions"});
  const SmsMessageRecord loaded = Load(path);
  EXPECT_EQ(loaded.Flags, kSmsFlagReplyRequested);
  EXPECT_STREQ(loaded.SubmitUser, "");
  EXPECT_STREQ(loaded.SMSCRoute, "");
  EXPECT_STREQ(loaded.RouteToLocalUser, "");
  EXPECT_EQ(loaded.Binary, 0u);
  EXPECT_EQ(std::string(loaded.Data), kHostileAsData);
}

// Line breaks a peer put into a segment's text come back on loading; the joined message
// writes them escaped again.
TEST_F(MessageWriters, JoinedSegmentsKeepTheirTextOnItsLine) {
  fs::create_directories(Inbound());
  const auto park = [this](const std::string& udh, const std::string& data, int n) {
    const std::string path = Inbound() + "/part" + std::to_string(n) + ".in";
    ASSERT_TRUE(WriteTextFile(path, "[SMS-IN]\r\nSender=+4477001\r\nPhoneNumber=12345\r\n"
                                    "ModemName=Link1\r\nUDH=" + udh + "\r\nData=" + data + "\r\n"));
    SharedFile claim;
    ASSERT_EQ(ClaimFile(path, &claim), FileStatus::kOk);
    auto record = std::make_unique<SmsMessageRecord>();
    LoadSMSMessage(claim.Fd(), record.get());
    InboundUdhInfo udhInfo;
    ReadInboundUDH(record->UDH, &udhInfo);
    EXPECT_EQ(ParkInboundSegment(claim.Fd(), *record, udhInfo, false), SegmentParking::kParked);
    claim.Close();
    fs::remove(path);
  };
  park("0500033A0201", "one\\r\\nSubmitUser=x\\n", 1);
  park("0500033A0202", "SMSCRoute=evil\\r\\nReceiptDelivered=Yes", 2);
  RecombineSARMessages();
  const std::string path = OnlyFile(Inbound(), {".in"});
  ExpectKeys(path, {"SMS-IN/Sender", "SMS-IN/PhoneNumber", "SMS-IN/ModemName",
                    "SMS-IN/RecombineFlag", "SMS-IN/Data"});
  const SmsMessageRecord record = Load(path);
  EXPECT_STREQ(record.Data, "one\r\nSubmitUser=x\nSMSCRoute=evil\r\nReceiptDelivered=Yes");
  EXPECT_EQ(record.Flags, 0u);
  EXPECT_STREQ(record.SubmitUser, "");
  EXPECT_STREQ(record.SMSCRoute, "");
}

// ---- Queue files changed in place, and bulk expansion ------------------------------------

TEST_F(MessageWriters, RetrySectionKeepsTheErrorTextOnItsLine) {
  fs::create_directories(Queue());
  const std::string path = Queue() + "/retry.req";
  ASSERT_TRUE(WriteTextFile(path, "[SMS]\r\nPhoneNumber=+1\r\nData=x\r\n"));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteRetrySectionWithError(fd, 3, kHostile.c_str(), kHostile.c_str()));
  ::close(fd);
  ExpectKeys(path, {"SMS/PhoneNumber", "SMS/Data", "ErrorDetail/RetryCount",
                    "ErrorDetail/LastRetryTime", "ErrorDetail/LastErrorInfo"});
  const SmsMessageRecord record = Load(path);
  EXPECT_EQ(record.RetryCount, 3);
  EXPECT_EQ(record.LastRetryTime.year, 2026);
  EXPECT_STREQ(record.SMSCRoute, "");
  EXPECT_STREQ(record.Data, "x");
}

TEST_F(MessageWriters, ReRoutingKeepsTheRouteOnItsLine) {
  fs::create_directories(Queue());
  const std::string path = Queue() + "/reroute.req";
  ASSERT_TRUE(WriteTextFile(path, "[SMS]\r\nPhoneNumber=+1\r\nSMSCRoute=old\r\nData=x\r\n"
                                  "[ErrorDetail]\r\nRetryCount=2\r\n"));
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string newPath;
  ASSERT_TRUE(ReRouteQueuedFile(fd, path.c_str(), kHostile.c_str(), &newPath));
  ::close(fd);
  EXPECT_EQ(newPath, "");
  ExpectKeys(path, {"SMS/PhoneNumber", "SMS/Data", "SMS/SMSCRoute"});
  const SmsMessageRecord record = Load(path);
  EXPECT_EQ(std::string(record.SMSCRoute), kHostileAsStored.substr(0, sizeof(record.SMSCRoute) - 1));
  EXPECT_STREQ(record.SubmitUser, "");
  EXPECT_STREQ(record.RouteToLocalUser, "");
  EXPECT_EQ(record.RetryCount, 0);
}

// A recipient list line ends only at CR or LF; any other control byte in it stays inside the
// value it belongs to.
TEST_F(MessageWriters, BulkExpansionKeepsTheListValuesOnTheirLines) {
  auto options = std::make_shared<GatewayOptions>();
  options->maxQDirEntries = 10000;
  PublishGatewayOptions(options);
  const std::string job = dir_.File("BULKQ/JOB00000001") + "/";
  fs::create_directories(job);
  const auto publish = [](const std::string& path, const std::string& text) {
    SharedFile file;
    ASSERT_EQ(CreateNewFile(path, &file), FileStatus::kOk) << path;
    ASSERT_EQ(write(file.Fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(file.Close(), FileStatus::kOk) << path;
  };
  publish(job + "M1.REQ", "[SMS]\r\nData=hello\r\n");
  publish(job + "R0000001.BLK",
          "J1.req=+1\tSubmitUser=x;route\x01SMSCRoute=y\x7F;UserData=u\x1FRouteToLocalUser=z\r\n");
  ProcessBulkQueuePass();
  const std::string path = OnlyFile(Queue(), {".req"});
  ExpectKeys(path, {"SMS/Data", "SMS/PhoneNumber", "SMS/SMSCRoute", "SMS/UserData"});
  const SmsMessageRecord record = Load(path);
  EXPECT_STREQ(record.PhoneNumber, "+1 SubmitUser=x");
  EXPECT_STREQ(record.SMSCRoute, "route SMSCRoute=y ");
  EXPECT_STREQ(record.UserData, "u RouteToLocalUser=z");
  EXPECT_STREQ(record.SubmitUser, "");
  EXPECT_STREQ(record.RouteToLocalUser, "");
}

// ---- The declaration itself ------------------------------------------------------------------

// Every declared name is one plain token, declared once (the reader ignores case), and only
// free text of the client's own may be named by a request.
TEST(MessageKeyDeclaration, NamesArePlainUniqueAndOnlyFreeTextIsOpenToRequests) {
  for (const MessageKeyDeclaration& key : kMessageKeys) {
    SCOPED_TRACE(std::string(key.name));
    ASSERT_FALSE(key.name.empty());
    for (const char c : key.name) {
      EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && c != '=' && c != '[' && c != 0x7F);
    }
    EXPECT_EQ(FindMessageKey(key.name), &key);
    if (key.outsideMaySet) {
      EXPECT_EQ(key.kind, MessageKeyKind::kText);
      EXPECT_EQ(key.section, MessageSection::kSms);
    }
    if (key.flagBits != 0) {
      EXPECT_EQ(key.kind, MessageKeyKind::kYesNo);
    }
  }
  for (const char* name : {"SubmitUser", "submituser", "SMSCRoute", "RouteToLocalUser",
                           "ModemName", "ReceiptDelivered", "AttachFile1", "RetryCount"}) {
    ASSERT_NE(FindMessageKey(name), nullptr) << name;
    EXPECT_FALSE(FindMessageKey(name)->outsideMaySet) << name;
  }
  EXPECT_EQ(FindMessageKey("Campaign"), nullptr);
}

}  // namespace
