// /PROVISION: SDK-link registration without a login, SMS accounts added, changed, deleted and
// credited, relay accounts added, changed and deleted (with the extra passwords), the account
// password after a login password, and the error texts of unsupported and unsafe requests.
#include <string>

#include <gtest/gtest.h>

#include "foundation/accounting/quotas.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/records/relay_accounts.h"
#include "gateway/admin/sms_accounts.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"

namespace {

const char kHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
    "no-cache\r\n\r\n";


class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  void TearDown() override { SetStartupOnlyOptions(false); }

  std::string Ask(const std::string& query, const std::string& user = "admin", const std::string& password = "secret") {
    return folder_.Get("/PROVISION?" + query, user, password);
  }
  std::string Ini(const char* section, const char* key) {
    return IniGetStringUncached(folder_.dir().File("TOLLAN.INI"), section, key, "(none)");
  }

  AdminPagesFolder folder_;
};

TEST_F(Provisioning, SdkLinkRegistrationNeedsNoLogin) {
  EXPECT_EQ(Ask("Type=SDKLink&Action=Add&PhoneNumber=4477&IPAddress=10.1.2.3&IPPort=4000", ""),
            std::string(kHead) + "ERROR\r\nSDKLink not enabled.  Add SDKLinkEnabled=Yes under [TOLLAN] header of "
                                 "TOLLAN.INI\r\n");
  SetStartupOnlyOptions(true);
  struct Case {
    const char* query;
    const char* answer;
  };
  const Case cases[] = {
      {"Type=SDKLink&Action=Add&PhoneNumber=4477&IPAddress=10.1.2.3&IPPort=4000", "OK\r\n"},
      {"Type=SDKLink&Action=Modify&PhoneNumber=4488&IPAddress=10.1.2.4:5000", "OK\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4499&IPAddress=10.1.2.3",
       "ERROR\r\nMissing IP Port number (IPPort) in request\r\n"},
      {"Type=SDKLink&Action=Add&IPAddress=10.1.2.3&IPPort=1", "ERROR\r\nMissing PhoneNumber in request\r\n"},
      {"Type=sdklink&Action=Delete&PhoneNumber=4488", "OK\r\n"},
      {"Type=SDKLink&Action=Delete", "ERROR\r\nMissing PhoneNumber in request\r\n"},
      {"Type=SDKLink&Action=Move", "ERROR\r\nUnsupported request (invalid or missing Action)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ask(c.query, ""), std::string(kHead) + c.answer);
  }
  EXPECT_EQ(Ini("SDKLink", "4477"), "10.1.2.3:4000");
  EXPECT_EQ(Ini("SDKLink", "4488"), "(none)");
  EXPECT_EQ(Ini("SDKLink", "4499"), "(none)");
}

TEST_F(Provisioning, SdkLinkRegistrationOnlyFromAllowedPeers) {
  SetStartupOnlyOptions(true);
  const std::string add = "/PROVISION?Type=SDKLink&Action=Add&PhoneNumber=4477&IPPort=4000";
  const std::string refused = "HTTP/1.0 403 Forbidden\r\n";
  // By default only this machine: another loopback address is refused and writes nothing.
  EXPECT_EQ(folder_.Get(add, "", "", "", "127.0.0.2").rfind(refused, 0), 0u);
  EXPECT_EQ(Ini("SDKLink", "4477"), "(none)");
  EXPECT_EQ(folder_.Get(add, "", "", "", "127.0.0.1"), std::string(kHead) + "OK\r\n");
  EXPECT_EQ(Ini("SDKLink", "4477"), "127.0.0.1:4000");
  // The list names the peers instead.
  folder_.SetTollan("SDKLinkAllowedAddresses", "10.9.*.*; 192.0.2.7");
  EXPECT_EQ(folder_.Get(add + "&IPAddress=10.9.1.1", "", "", "", "10.9.1.1"), std::string(kHead) + "OK\r\n");
  EXPECT_EQ(Ini("SDKLink", "4477"), "10.9.1.1:4000");
  EXPECT_EQ(folder_.Get(add + "&IPAddress=10.1.1.1", "", "", "", "127.0.0.1").rfind(refused, 0), 0u);
  EXPECT_EQ(folder_.Get("/PROVISION?Type=SDKLink&Action=Delete&PhoneNumber=4477", "", "", "", "192.0.2.8")
                .rfind(refused, 0),
            0u);
  EXPECT_EQ(Ini("SDKLink", "4477"), "10.9.1.1:4000");
}

TEST_F(Provisioning, SmsAccounts) {
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Add&Name=eve", "admin", "wrong"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n");
  // Added without EnableWebLogin: web login off.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Add&Name=eve&Password=pw&FullName=Eve&WebOptions=Text"
                "&RecipientAddresses=4470"),
            std::string(kHead) + "OK\r\n");
  SmsAccountRecord record;
  ASSERT_TRUE(FindSmsAccount("eve", &record));
  EXPECT_NE(record.WebLogin(), 0);
  EXPECT_EQ(record.WebOptions(), 177);
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_TRUE(record.ReceiveEnabled());
  EXPECT_EQ(Ini("Inbound SMS Routing", "eve"), "4470");
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Add&UserName=EVE"), std::string(kHead) + "ERROR\r\nUserName EVE already defined\r\n");
  EXPECT_EQ(Ask("Type=SMS&AdminAction=CreditCheck&Name=eve"), std::string(kHead) + "OK\r\nCredit Balance not Enabled\r\n");

  // Modify of an unknown name creates it; credit added and reported.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Modify&Name=fay&EnableWebLogin=Yes&EnableCreditBalance=Yes&CreditsToAdd=7.5"),
            std::string(kHead) + "OK\r\nCredits=7.5\r\n");
  ASSERT_TRUE(FindSmsAccount("fay", &record));
  EXPECT_EQ(record.WebLogin(), 0);
  EXPECT_EQ(Ask("Type=SMS&AdminAction=CreditCheck&Name=fay"), std::string(kHead) + "OK\r\nCredits=7.5\r\n");
  // A modify keeps what it does not name.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Modify&Name=eve&FullName=Eve+B"), std::string(kHead) + "OK\r\n");
  ASSERT_TRUE(FindSmsAccount("eve", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Eve B");
  EXPECT_EQ(record.WebOptions(), 177);
  EXPECT_EQ(Ini("Inbound SMS Routing", "eve"), "4470");

  // Delete removes the record and the routing line; an unknown name is no error.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Delete&Name=eve"), std::string(kHead) + "OK\r\n");
  EXPECT_FALSE(FindSmsAccount("eve", &record));
  EXPECT_EQ(Ini("Inbound SMS Routing", "eve"), "(none)");
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Delete&Name=nobody"), std::string(kHead) + "OK\r\n");
}

TEST_F(Provisioning, AccountPasswordAfterTheLoginPasswordAndRefusals) {
  // The login in the query, the account's password as the second Password.
  EXPECT_EQ(folder_.Get("/PROVISION?User=admin&Password=secret&Type=SMS&AdminAction=Add&Name=gus&Password=gpw", ""),
            std::string(kHead) + "OK\r\n");
  SmsAccountRecord record;
  ASSERT_TRUE(FindSmsAccount("gus", &record));
  EXPECT_EQ(record.Password(), "gpw");
  struct Case {
    const char* query;
    const char* answer;
  };
  const Case cases[] = {
      {"Type=SMS&AdminAction=Add", "ERROR\r\nNo UserName specified\r\n"},
      {"Type=SMS&AdminAction=Add&Name=..", "ERROR\r\nUserName .. is not allowed\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=a%5Cb", "ERROR\r\nUserName a\\b is not allowed\r\n"},
      {"Type=SMS&AdminAction=Rename&Name=gus", "ERROR\r\nUnsupported request (invalid or missing AdminAction)\r\n"},
      {"AdminAction=Add&Name=gus", "ERROR\r\nUnsupported request (no Type parameter)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ask(c.query), std::string(kHead) + c.answer);
  }
  EXPECT_TRUE(FindSmsAccount("gus", &record));
}

TEST_F(Provisioning, RelayAccounts) {
  struct Case {
    const char* query;
    const char* answer;
  };
  const Case cases[] = {
      {"Type=MMS&AdminAction=Add&Name=alice", "ERROR\r\nNo PhoneNumber specified\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4477001&Name=alice&Password=pw&FullName=Alice"
       "&MessageLimitPerDay=5&MessageLimitPerMonth=50",
       "OK\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4477001", "ERROR\r\nPhoneNumber 4477001 already defined\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4477002&UserName=ALICE", "ERROR\r\nName ALICE already defined\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=..", "ERROR\r\nPhoneNumber .. is not allowed\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4477003&Name=carol", "OK\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4477003&Name=alice", "ERROR\r\nName alice already defined\r\n"},
      {"Type=MMS&AdminAction=Modify&Name=x", "ERROR\r\nNo PhoneNumber specified\r\n"},
      // Without Name the alias stays, in the record and in the index.
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4477001&FullName=Alice+B&MessageLimitDefault=Yes", "OK\r\n"},
      {"Type=MMS&AdminAction=Delete&PhoneNumber=4477999", "ERROR\r\nUser 4477999 not found\r\n"},
      {"Type=MMS&AdminAction=Delete", "ERROR\r\nNo PhoneNumber specified\r\n"},
      {"Type=MMS&AdminAction=Move&PhoneNumber=4477001",
       "ERROR\r\nUnsupported request (invalid or missing AdminAction)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ask(c.query), std::string(kHead) + c.answer);
  }
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("4477001", &record));
  EXPECT_EQ(record.Alias(), "alice");
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Alice B");
  EXPECT_EQ(record.LimitPerDay(), 0);
  EXPECT_EQ(FindRelayAliasOwner("alice"), "4477001");
  EXPECT_FALSE(FindRelayUser("4477002", &record));

  // A new Name replaces the alias; a Modify of an unknown number creates it.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477003&Name=cara"), std::string(kHead) + "OK\r\n");
  EXPECT_EQ(FindRelayAliasOwner("carol"), "");
  EXPECT_EQ(FindRelayAliasOwner("cara"), "4477003");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477004&Password=p4"), std::string(kHead) + "OK\r\n");
  ASSERT_TRUE(FindRelayUser("4477004", &record));
  EXPECT_EQ(record.Password(), "p4");

  // Delete removes record, alias and folder.
  const std::string aliceFolder = GetORLIXUserDirectory("4477001");
  ASSERT_TRUE(IsDirectory(aliceFolder));
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001"), std::string(kHead) + "OK\r\n");
  EXPECT_FALSE(FindRelayUser("4477001", &record));
  EXPECT_EQ(FindRelayAliasOwner("alice"), "");
  EXPECT_FALSE(IsDirectory(aliceFolder));
}

TEST_F(Provisioning, RelayAccountChangesNeedTheExtraPasswords) {
  folder_.SetTollan("AdminPasswordModify", "change");
  folder_.SetTollan("AdminPasswordDelete", "erase");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Add&PhoneNumber=4477001&Name=alice"), std::string(kHead) + "OK\r\n");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477001&FullName=X"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Modify User\"\r\n\r\n");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n");
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("4477001", &record));
  EXPECT_EQ(record.FullName(), "");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477001&FullName=X", "admin", "change"),
            std::string(kHead) + "OK\r\n");
  // The extra password compares exactly too: in another letter case it does not log in.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001", "admin", "ERASE"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n");
  EXPECT_TRUE(FindRelayUser("4477001", &record));
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001", "admin", "erase"), std::string(kHead) + "OK\r\n");
  EXPECT_FALSE(FindRelayUser("4477001", &record));
}

}  // namespace
