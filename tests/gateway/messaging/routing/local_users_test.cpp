// Local users: the choice of the user a received message goes to ([Inbound SMS Routing]
// rules, requested users, the section cache under concurrent edits) and the copy written
// into a user's mailbox or the inbound folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/http/client/http_client.h"
#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

template <size_t N>
void SetField(char (&field)[N], const std::string& value) {
  ASSERT_LT(value.size(), N);
  std::memcpy(field, value.c_str(), value.size() + 1);
}

// Every regular file below folder (recursively), "" when the folder is missing.
std::vector<fs::path> FilesBelow(const std::string& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// A data folder of its own with a user who may receive ("carol") and an accounting server
// that the copies report to.
class LocalUserRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n"));
    ResetDebugLogForTest();
    fs::create_directories(dir_.File("LOGS"));
    ResetInboundRoutingCacheForTest();
    g_Gateway.tollanIniPath = dir_.File("TOLLAN.INI");
    OpenInboundEntryState();
    peer_ = std::make_unique<ScriptedHttpPeer>(
        [](const ScriptedRequest&) { return HttpAnswer(200, ""); });
    ASSERT_TRUE(peer_->ok());
    WriteSettings("[TOLLAN]\r\nSMSAccountingURL=" + peer_->Url("/acct") + "\r\n");
    LoadGatewaySettings();
    AllowReceive("carol");
  }

  void TearDown() override {
    InstallClock(nullptr);
    DrainAccountingKeepAlive();
    CloseInboundEntryState();
    ResetInboundRoutingCacheForTest();
    g_Gateway.tollanIniPath.clear();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
  }

  // Replaces TOLLAN.INI whole (renamed into place, so a reader never sees half a file).
  void WriteSettings(const std::string& text) {
    const std::string path = dir_.File("TOLLAN.INI");
    const std::string temp = dir_.File(".TOLLAN.INI.new");
    ASSERT_TRUE(WriteTextFile(temp, text));
    fs::rename(temp, path);
    IniDropCache(path);
  }

  void AllowReceive(const std::string& user) {
    fs::create_directories(dir_.File("USERS/" + user));
    ASSERT_TRUE(WriteTextFile(dir_.File("USERS/" + user + "/RECV.FLG"), ""));
  }

  SmsMessageRecord BasicRecord() {
    SmsMessageRecord record;
    SetField(record.Sender, "+15550001");
    SetField(record.PhoneNumber, "+447700900001");
    SetField(record.Data, "hello");
    SetField(record.ModemName, "SMPP - a:1");
    return record;
  }

  std::vector<fs::path> Mailbox(const std::string& user) const {
    return FilesBelow(dir_.File("USERS/" + user + "/Q"));
  }

  TempDir dir_;
  ManualClock clock_;  // installed by the tests that move time
  std::unique_ptr<ScriptedHttpPeer> peer_;
};

TEST_F(LocalUserRouting, ChoosesTheUserByTheRules) {
  // A folder one level above the users folder, where "../x" would lead.
  fs::create_directories(dir_.File("x"));
  ASSERT_TRUE(WriteTextFile(dir_.File("x/RECV.FLG"), ""));
  const std::string longLine = "alice=" + std::string(kInboundRoutingLineMax, '9') + ",+44*\r\n";

  const struct {
    const char* name;
    std::string rules;  // the [Inbound SMS Routing] lines
    const char* recipient;
    const char* serviceType;
    const char* requested;
    const char* expected;  // "" when no user is chosen
  } cases[] = {
      {"longer pattern wins", "alice=+44*\r\nbob=+447*\r\n", "+447700900001", "", "", "bob"},
      {"longer pattern wins in any order", "bob=+447*\r\nalice=+44*\r\n", "+447700900001", "",
       "", "bob"},
      {"shorter pattern for other numbers", "alice=+44*\r\nbob=+447*\r\n", "+441632960001", "",
       "", "alice"},
      {"earlier line wins a tie", "alice=+44*\r\nbob=+4?*\r\n", "+447700900001", "", "",
       "alice"},
      {"blanks after commas", "alice=+1*, +44*\r\n", "+447700900001", "", "", "alice"},
      {"nothing matches", "alice=+44*\r\n", "+15550001", "", "", ""},
      {"service type outranks an earlier plain line", "alice=+44*\r\nbob=service_type=WAP\r\n",
       "+447700900001", "WAP", "", "bob"},
      {"service_type in any case", "alice=+44*\r\nbob=SERVICE_TYPE=wap\r\n", "+447700900001",
       "WAP", "", "bob"},
      {"plain line when the service type differs", "alice=+44*\r\nbob=service_type=WAP\r\n",
       "+447700900001", "CMT", "", "alice"},
      {"service-type line with a recipient rule", "alice=+44*\r\nbob=service_type=WAP,+447*\r\n",
       "+447700900001", "WAP", "", "bob"},
      {"service-type line whose recipient rule fails", "bob=service_type=WAP,+1*\r\n",
       "+447700900001", "WAP", "", ""},
      {"service-type-only line failing", "alice=service_type=X\r\n", "+447700900001", "Y", "",
       ""},
      {"recipient exclusion", "alice=+44*,!+447*\r\n", "+447700900001", "", "", ""},
      {"recipient exclusion not hit", "alice=+44*,!+447*\r\n", "+441632960001", "", "", "alice"},
      {"service-type exclusion", "alice=+44*,!service_type=WAP\r\n", "+447700900001", "WAP", "",
       ""},
      {"service-type exclusion not hit", "alice=+44*,!service_type=WAP\r\n", "+447700900001",
       "CMT", "", "alice"},
      {"excluded line leaves the next one", "alice=+44*,!+447*\r\nbob=+4*\r\n", "+447700900001",
       "", "", "bob"},
      {"rule beyond the longest line is not read", longLine, "+447700900001", "", "", ""},
      {"requested user that may receive", "alice=+44*\r\n", "+447700900001", "", "carol",
       "carol"},
      {"requested user's folder is lower case", "", "+447700900001", "", "Carol", "Carol"},
      {"requested user without RECV.FLG, rules decide", "alice=+44*\r\n", "+447700900001", "",
       "dave", "alice"},
      {"requested user without RECV.FLG, no rule", "", "+447700900001", "", "dave", ""},
      {"~smsin in lower case", "alice=+44*\r\n", "+447700900001", "", "~smsin", "~smsin"},
      {"~SMSIN with an extension", "", "+1", "", "~SMSIN::BAD", "~SMSIN::BAD"},
      {"requested ../x refused", "", "+447700900001", "", "../x", ""},
      {"requested ../x refused, rules decide", "alice=+44*\r\n", "+447700900001", "", "../x",
       "alice"},
      {"no section", "", "+447700900001", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings("[TOLLAN]\r\n[Inbound SMS Routing]\r\n" + c.rules);
    ResetInboundRoutingCacheForTest();
    std::string user = "left over";
    EXPECT_EQ(FindInboundSMSRoute(c.recipient, c.serviceType, c.requested, &user),
              std::string(c.expected) != "");
    EXPECT_EQ(user, c.expected);
  }
}

TEST_F(LocalUserRouting, SectionEditsAreSeenAfterTheCheckInterval) {
  InstallClock(&clock_);
  WriteSettings("[TOLLAN]\r\n[Inbound SMS Routing]\r\nalice=+44*\r\n");
  std::string user;
  ASSERT_TRUE(FindInboundSMSRoute("+447700900001", "", "", &user));
  EXPECT_EQ(user, "alice");

  WriteSettings("[TOLLAN]\r\n[Inbound SMS Routing]\r\nbob=+44*\r\n");
  clock_.AdvanceMs(kInboundRoutingCheckIntervalMs - 1);
  ASSERT_TRUE(FindInboundSMSRoute("+447700900001", "", "", &user));
  EXPECT_EQ(user, "alice") << "looked at again before the interval";
  clock_.AdvanceMs(1);
  ASSERT_TRUE(FindInboundSMSRoute("+447700900001", "", "", &user));
  EXPECT_EQ(user, "bob");

  // A missing file keeps the rules last read.
  fs::remove(dir_.File("TOLLAN.INI"));
  clock_.AdvanceMs(kInboundRoutingCheckIntervalMs);
  ASSERT_TRUE(FindInboundSMSRoute("+447700900001", "", "", &user));
  EXPECT_EQ(user, "bob");

  // Removing the section empties the rules.
  WriteSettings("[TOLLAN]\r\n");
  clock_.AdvanceMs(kInboundRoutingCheckIntervalMs);
  EXPECT_FALSE(FindInboundSMSRoute("+447700900001", "", "", &user));
  EXPECT_EQ(user, "");
}

// A writer swaps the section between two configurations while eight threads look up routes:
// every answer is one of the two, and no thread walks a freed copy (sanitizer build).
TEST_F(LocalUserRouting, LookupsDuringRewritesSeeOneConfigurationOrTheOther) {
  InstallClock(&clock_);
  const std::string configurations[] = {
      "[TOLLAN]\r\n[Inbound SMS Routing]\r\nalice=+44*\r\nzed=+1*\r\n",
      "[TOLLAN]\r\n[Inbound SMS Routing]\r\nzed=+1*\r\nbob=+447*,service_type=*\r\n",
  };
  WriteSettings(configurations[0]);

  std::atomic<bool> stop{false};
  std::atomic<unsigned> wrong{0};
  std::atomic<unsigned> sawAlice{0};
  std::atomic<unsigned> sawBob{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string user;
        const bool found = FindInboundSMSRoute("+447700900001", "", "", &user);
        if (found && user == "alice") {
          ++sawAlice;
        } else if (found && user == "bob") {
          ++sawBob;
        } else {
          ++wrong;
        }
      }
    });
  }
  for (int round = 1; round <= 60; ++round) {
    WriteSettings(configurations[round % 2]);
    clock_.AdvanceMs(kInboundRoutingCheckIntervalMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(sawAlice.load(), 0u);
  EXPECT_GT(sawBob.load(), 0u);
  // The last configuration written is the one in force.
  clock_.AdvanceMs(kInboundRoutingCheckIntervalMs);
  std::string user;
  ASSERT_TRUE(FindInboundSMSRoute("+447700900001", "", "", &user));
  EXPECT_EQ(user, "alice");
}

TEST_F(LocalUserRouting, DuplicateSwitchIsRead) {
  EXPECT_FALSE(IsDuplicateUserMessagesFor2Way());
  WriteSettings("[TOLLAN]\r\nDuplicateUserMessagesFor2Way=Yes\r\n");
  EXPECT_TRUE(IsDuplicateUserMessagesFor2Way());
}

// ---- The copy in the mailbox ----------------------------------------------------------------

TEST_F(LocalUserRouting, CopyLongMessageIsCutAndLinesAreExact) {
  SmsMessageRecord record = BasicRecord();
  std::string data;
  for (int i = 0; i < 2000; ++i) data += static_cast<char>('a' + i % 26);
  SetField(record.Data, data);

  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "/somewhere/SMS-IN/ABC123.in"));
  const std::vector<fs::path> files = Mailbox("carol");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "ABC123.req");
  EXPECT_EQ(ReadTextFile(files[0].string()),
            "[SMS]\r\nSender=+15550001\r\nPhoneNumber=+447700900001\r\nData=" +
                data.substr(0, 1023) +
                "\r\npid=00\r\ndcs=00\r\nBinary=0\r\nModemName=SMPP - a:1\r\n");
}

TEST_F(LocalUserRouting, CopyCutNeverSplitsACharacter) {
  const struct {
    const char* name;
    std::string data;
    size_t keptBytes;
  } cases[] = {
      {"two-byte character across the cut", std::string(1022, 'a') + "\xC3\xA9" + "tail", 1022},
      {"three-byte character across the cut", std::string(1021, 'a') + "\xE2\x82\xAC" + "t",
       1021},
      {"character ending at the cut", std::string(1021, 'a') + "\xC3\xA9" + "tail", 1023},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.File("USERS/carol/Q"));
    SmsMessageRecord record = BasicRecord();
    SetField(record.Data, c.data);
    ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "UTF.in"));
    const std::vector<fs::path> files = Mailbox("carol");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(ReadTextFile(files[0].string()).find("\r\nData=" + c.data.substr(0, c.keptBytes) +
                                                   "\r\npid=00\r\n"),
              std::string::npos);
  }
}

TEST_F(LocalUserRouting, CopyEveryFieldInOrder) {
  SmsMessageRecord record = BasicRecord();
  SetField(record.UDH, "050003AA0201");
  record.Pid = 0x41;
  record.Dcs = 0x0F5 & 0xFF;
  record.Binary = 1;
  record.Flags = kSmsFlagReplyRequested | kSmsFlagReceiptRequested |
                 kSmsFlagNonDelReceiptRequested | kSmsFlagIsReceipt | kSmsFlagReceiptIntransit |
                 kSmsFlagReceiptFailed;
  SetField(record.ReceiptMessageId, "R-77");
  SetField(record.ServiceType, "WAP");
  SetField(record.ReceivedSMSC, "smsc1");
  SetField(record.BillingInfo, "bill");
  SetField(record.AcctInfo, "acct");
  SetField(record.UserData, "ud");
  SetField(record.SMPPOptions, "SMPPOption_a=1");
  record.DuplicateMessageFor2Way = 1;

  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "ABC124.in"));
  const std::vector<fs::path> files = Mailbox("carol");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadTextFile(files[0].string()),
            "[SMS]\r\nSender=+15550001\r\nPhoneNumber=+447700900001\r\nData=hello\r\n"
            "UDH=050003AA0201\r\npid=41\r\ndcs=F5\r\nBinary=1\r\nReplyRequested=Yes\r\n"
            "ReceiptRequested=Yes\r\nNonDelReceiptRequested=Yes\r\nReceiptIntransit=Yes\r\n"
            "ReceiptMessageId=R-77\r\nServiceType=WAP\r\nModemName=SMPP - a:1\r\n"
            "ReceivedSMSC=smsc1\r\nBillingInfo=bill\r\nAcctInfo=acct\r\nUserData=ud\r\n"
            "SMPPOptions=SMPPOption_a=1\r\nDuplicateMessageFor2Way=Yes\r\n");
}

TEST_F(LocalUserRouting, CopyMessageFromAnotherLocalUser) {
  SmsMessageRecord record = BasicRecord();
  record.ModemName[0] = '\0';
  SetField(record.SubmitUser, "dave");
  SetField(record.SubmittedBy, "127.0.0.1");
  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "ABC125.in"));
  const std::vector<fs::path> files = Mailbox("carol");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadTextFile(files[0].string()).find("\r\nModemName=localuser:dave\r\n"),
            std::string::npos);
}

TEST_F(LocalUserRouting, CopyValuesWithLineBreaksStayOnTheirLine) {
  SmsMessageRecord record = BasicRecord();
  SetField(record.Data, "line1\r\nline2");
  SetField(record.Sender, "+1\r\nRouteToLocalUser=mallory");
  SetField(record.ServiceType, "x\nSMSCRoute=evil");
  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "ABC126.in"));
  const std::vector<fs::path> files = Mailbox("carol");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadTextFile(files[0].string());
  EXPECT_NE(text.find("\r\nData=line1\\r\\nline2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nSender=+1\\r\\nRouteToLocalUser=mallory\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nServiceType=x\\nSMSCRoute=evil\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\nRouteToLocalUser="), std::string::npos);
  EXPECT_EQ(text.find("\nSMSCRoute="), std::string::npos);
}

TEST_F(LocalUserRouting, CopyTakenNameGivesAUniqueOne) {
  const SmsMessageRecord record = BasicRecord();
  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "SAME.in"));
  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", "SAME.in"));
  ASSERT_TRUE(WriteLocalUserInboundCopy(record, "carol", ""));
  const std::vector<fs::path> files = Mailbox("carol");
  ASSERT_EQ(files.size(), 3u);
  unsigned named = 0;
  for (const fs::path& file : files) {
    EXPECT_EQ(file.extension(), ".req");
    if (file.filename() == "SAME.req") ++named;
  }
  EXPECT_EQ(named, 1u);
}

TEST_F(LocalUserRouting, CopyInboundPseudoUserWritesIntoTheInboundFolder) {
  const struct {
    const char* user;
    const char* expectedName;
  } cases[] = {
      {"~SMSIN", "P1.in"},
      {"~smsin::BAD", "P1.BAD"},
      {"~SMSIN::SMS", "P1.SMS"},
      {"~SMSIN::", "P1.in"},
      {"~SMSIN::../../x", "P1.in"},
      {"~SMSIN::a/b", "P1.in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    fs::remove_all(dir_.File("SMS-IN"));
    ASSERT_TRUE(WriteLocalUserInboundCopy(BasicRecord(), c.user, "/q/P1.req"));
    const std::vector<fs::path> files = FilesBelow(dir_.File("SMS-IN"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), c.expectedName);
    EXPECT_EQ(ReadTextFile(files[0].string()).rfind("[SMS-IN]\r\nSender=+15550001\r\n", 0), 0u);
  }
  // Nothing escaped the inbound folder.
  EXPECT_FALSE(fs::exists(dir_.File("x")));
  EXPECT_FALSE(fs::exists(dir_.File("SMS-IN/a")));
  EXPECT_TRUE(Mailbox("carol").empty());
}

TEST_F(LocalUserRouting, CopyUnsafeUserGetsNoFolder) {
  for (const char* user : {"../x", "a/b", "..", "bad\nname"}) {
    SCOPED_TRACE(user);
    EXPECT_FALSE(WriteLocalUserInboundCopy(BasicRecord(), user, "U1.in"));
  }
  EXPECT_FALSE(fs::exists(dir_.File("x")));
  EXPECT_FALSE(fs::exists(dir_.File("USERS/a")));
  EXPECT_TRUE(FilesBelow(dir_.File("USERS")).size() == 1u);  // carol's RECV.FLG only
}

TEST_F(LocalUserRouting, CopyUserNameFoldedToLowerCase) {
  ASSERT_TRUE(WriteLocalUserInboundCopy(BasicRecord(), "CaRoL", "L1.in"));
  EXPECT_EQ(Mailbox("carol").size(), 1u);
}

TEST_F(LocalUserRouting, CopyUserDeliveryIsLoggedAndReported) {
  ASSERT_TRUE(WriteLocalUserInboundCopy(BasicRecord(), "carol", "LOG1.in"));
  ASSERT_TRUE(peer_->WaitForRequests(1, 5000));
  const std::string target = peer_->Requests().back().Target();
  EXPECT_NE(target.find("Type=SMSOut&From=carol&"), std::string::npos) << target;
  EXPECT_NE(target.find("&SMSCName=LocalUser%3Acarol"), std::string::npos) << target;

  bool userLogged = false;
  for (const fs::path& file : FilesBelow(dir_.File("USERS/carol"))) {
    if (file.filename().string().rfind("SMS-", 0) != 0) continue;
    userLogged = ReadTextFile(file.string()).find("SMSReceive") != std::string::npos;
  }
  EXPECT_TRUE(userLogged);

  // The pseudo-user is neither logged as a user nor reported.
  const size_t calls = peer_->Requests().size();
  ASSERT_TRUE(WriteLocalUserInboundCopy(BasicRecord(), "~SMSIN::BAD", "LOG2.in"));
  EXPECT_EQ(peer_->Requests().size(), calls);

  // With "AccountingExtended" off no call is made.
  WriteSettings("[TOLLAN]\r\nAccountingExtended=No\r\nSMSAccountingURL=" + peer_->Url("/acct") +
                "\r\n");
  LoadGatewaySettings();
  ASSERT_TRUE(WriteLocalUserInboundCopy(BasicRecord(), "carol", "LOG3.in"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer_->Requests().size(), calls);
}

TEST_F(LocalUserRouting, CopyUncreatableMailboxGivesFalse) {
  // The users' queue folder sits below a plain file.
  ASSERT_TRUE(WriteTextFile(dir_.File("blocker"), "x"));
  WriteSettings("[TOLLAN]\r\nUsersQDir=" + dir_.File("blocker") + "\r\n");
  EXPECT_FALSE(WriteLocalUserInboundCopy(BasicRecord(), "carol", "F1.in"));
}

}  // namespace
