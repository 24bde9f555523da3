// /PROVISION: SDK-link registration without a login, SMS accounts added, changed, deleted and
// credited, relay accounts added, changed and deleted (with the extra passwords), every field
// of Add and Modify applied when given alone, the account password after a login password,
// the error texts of unsupported and unsafe requests, and requests holding a key or a value
// that cannot be read refused whole.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/accounting/quotas.h"
#include "foundation/accounting/user_state.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/records/relay_accounts.h"
#include "gateway/admin/sms_accounts.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/web/listen/web_auth.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"

namespace {

// The tests send requests to /PROVISION, compare the answer text exactly, and then read the
// account stores and TOLLAN.INI to see what really changed. A refusal is checked both ways, by its
// message and by the data staying as it was. Success and most errors share the 200 head below, so
// OK or ERROR in the body tells them apart; a failed login or a refused peer has its own status
// line. Many tables run in order on one set of accounts, so moving a row can change the result of
// later ones.
const char kHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
    "no-cache\r\n\r\n";


// The start-time options and the user states live outside this object, so a new fixture alone does
// not reset them.
class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  // Runs after a failed test too. Without it the next test could start with SDKLink already
  // enabled or with a cached account record left over.
  void TearDown() override {
    SetStartupOnlyOptions(false);
    ResetUserStatesForTest();
  }

  // The query is sent as written, so callers encode it themselves. An empty user is how the tests
  // ask without a login name.
  std::string Ask(const std::string& query, const std::string& user = "admin", const std::string& password = "secret") {
    return folder_.Get("/PROVISION?" + query, user, password);
  }
  // Reads past the cache to see what the request has just written. "(none)" marks a missing key,
  // which an empty default would not tell from an empty value.
  std::string Ini(const char* section, const char* key) {
    return IniGetStringUncached(folder_.dir().File("TOLLAN.INI"), section, key, "(none)");
  }

  AdminPagesFolder folder_;
};

TEST_F(Provisioning, SdkLinkRegistrationNeedsNoLogin) {
  EXPECT_EQ(Ask("Type=SDKLink&Action=Add&PhoneNumber=4477&IPAddress=10.1.2.3&IPPort=4000", ""),
            std::string(kHead) + "ERROR\r\nSDKLink not enabled.  Add SDKLinkEnabled=Yes under [TOLLAN] header of "
                                 "TOLLAN.INI\r\n");
  // The setting is read at start: written while the gateway runs, the answer says so.
  folder_.SetTollan("SDKLinkEnabled", "Yes");
  // The text differs from the first one because the line is now in the file but not yet in force.
  // SetStartupOnlyOptions(true) below then brings it into force without a restart.
  EXPECT_EQ(AnswerBody(Ask("Type=SDKLink&Action=Add&PhoneNumber=4477&IPAddress=10.1.2.3&IPPort=4000", "")),
            "ERROR\r\nSDKLink not enabled.  SDKLinkEnabled=Yes in TOLLAN.INI takes effect when the gateway starts "
            "again\r\n");
  EXPECT_EQ(Ini("SDKLink", "4477"), "(none)");
  SetStartupOnlyOptions(true);
  struct Case {
    const char* query;
    const char* answer;
  };
  // The rows build on each other: Modify creates 4488 although nothing was added before, taking
  // address and port from one parameter, and a later Delete removes it. That row also writes the
  // type in lower case. The row for 4499 has no port in either place and is refused.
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
  // Address and port arrive as two parameters and are stored as one value joined by a colon. The
  // line is still here after the later rows because the Delete without a number removed nothing.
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
  // Once a list is set it replaces the default: this machine, admitted before, is now refused
  // because the list does not name it.
  EXPECT_EQ(folder_.Get(add + "&IPAddress=10.1.1.1", "", "", "", "127.0.0.1").rfind(refused, 0), 0u);
  EXPECT_EQ(folder_.Get("/PROVISION?Type=SDKLink&Action=Delete&PhoneNumber=4477", "", "", "", "192.0.2.8")
                .rfind(refused, 0),
            0u);
  EXPECT_EQ(Ini("SDKLink", "4477"), "10.9.1.1:4000");
}

TEST_F(Provisioning, SmsAccounts) {
  // The login is checked first; the name eve is still free for the Add that follows.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Add&Name=eve", "admin", "wrong"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n");
  // Added without EnableWebLogin: web login off.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Add&Name=eve&Password=pw&FullName=Eve&WebOptions=Text"
                "&RecipientAddresses=4470"),
            std::string(kHead) + "OK\r\n");
  SmsAccountRecord record;
  ASSERT_TRUE(FindSmsAccount("eve", &record));
  // WebLogin() reads 0 when web login is on, so a value other than 0 means off. Compare fay below,
  // who is given EnableWebLogin=Yes and reads 0.
  EXPECT_NE(record.WebLogin(), 0);
  EXPECT_EQ(record.WebOptions(), 177);
  EXPECT_EQ(record.Password(), "pw");
  // The request did not name ReceiveEnabled: giving RecipientAddresses is enough to turn receiving
  // on.
  EXPECT_TRUE(record.ReceiveEnabled());
  // The recipients are kept as a line in TOLLAN.INI, so a change or deletion of an account has two
  // places to keep in step.
  EXPECT_EQ(Ini("Inbound SMS Routing", "eve"), "4470");
  // Names are compared without regard to case, so EVE collides with eve. UserName is accepted in
  // place of Name, and the answer repeats the spelling of the request.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Add&UserName=EVE"), std::string(kHead) + "ERROR\r\nUserName EVE already defined\r\n");
  // An account without a balance is an ordinary answer that starts with OK, not an error.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=CreditCheck&Name=eve"), std::string(kHead) + "OK\r\nCredit Balance not Enabled\r\n");

  // Modify of an unknown name creates it; credit added and reported.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Modify&Name=fay&EnableWebLogin=Yes&EnableCreditBalance=Yes&CreditsToAdd=7.5"),
            std::string(kHead) + "OK\r\nCredits=7.5\r\n");
  ASSERT_TRUE(FindSmsAccount("fay", &record));
  EXPECT_EQ(record.WebLogin(), 0);
  // The same figure as in the answer to Modify, so the credit was stored and not merely echoed.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=CreditCheck&Name=fay"), std::string(kHead) + "OK\r\nCredits=7.5\r\n");
  // A modify keeps what it does not name.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Modify&Name=eve&FullName=Eve+B"), std::string(kHead) + "OK\r\n");
  // Only FullName was sent. Password, web options and the routing line are compared with their old
  // values because a Modify that rebuilt the record from the request alone would clear them.
  ASSERT_TRUE(FindSmsAccount("eve", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Eve B");
  EXPECT_EQ(record.WebOptions(), 177);
  EXPECT_EQ(Ini("Inbound SMS Routing", "eve"), "4470");

  // Delete removes the record and the routing line; an unknown name is no error.
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Delete&Name=eve"), std::string(kHead) + "OK\r\n");
  EXPECT_FALSE(FindSmsAccount("eve", &record));
  // Without this removal the routing line would outlive the account, and a new account named eve
  // would inherit its recipients.
  EXPECT_EQ(Ini("Inbound SMS Routing", "eve"), "(none)");
  EXPECT_EQ(Ask("Type=SMS&AdminAction=Delete&Name=nobody"), std::string(kHead) + "OK\r\n");
}

// A change of an account takes effect in the running gateway at once, from provisioning and
// from the account page alike: its receive permission (the marker by which received messages
// and receipts are given to it) and the record its web login keeps.
TEST_F(Provisioning, AChangedAccountTakesEffectAtOnce) {
  ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Add&Name=rita&Password=pw&EnableWebLogin=Yes")), "OK\r\n");
  // Neither ReceiveEnabled nor recipients were given, so the account starts without the right to
  // receive.
  EXPECT_FALSE(LocalUserReceives("rita"));
  struct Step {
    const char* query;
    bool receives;
  };
  // Each step starts from what the one before left. The change of FullName must keep the right
  // just given, recipients bring it back after an explicit No, Delete takes it away, and the last
  // Add can give it at once to a new account of the same name.
  const Step steps[] = {
      {"Type=SMS&AdminAction=Modify&Name=rita&ReceiveEnabled=Yes", true},
      {"Type=SMS&AdminAction=Modify&Name=rita&FullName=Rita", true},
      {"Type=SMS&AdminAction=Modify&Name=rita&ReceiveEnabled=No", false},
      {"Type=SMS&AdminAction=Modify&Name=rita&RecipientAddresses=4477", true},
      {"Type=SMS&AdminAction=Delete&Name=rita", false},
      {"Type=SMS&AdminAction=Add&Name=rita&Password=pw&EnableWebLogin=Yes&ReceiveEnabled=Yes", true},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(AnswerBody(Ask(step.query)), "OK\r\n") << step.query;
    // Asked directly after the answer, with no reload between, since the change has to be in force
    // by the time the client reads OK.
    EXPECT_EQ(LocalUserReceives("rita"), step.receives) << step.query;
  }
  // Saved from the account page with its receive box off and no recipients.
  folder_.Post("/ADMIN/SMSUSERS", "SaveSMSUser=Save&OldUserName=rita&NewUserName=rita&EnableWebLogin=Yes");
  // A missing RecvEnabled means off on this form, because the page saves the account as a whole. A
  // Modify by /PROVISION that leaves out ReceiveEnabled keeps the old value.
  EXPECT_FALSE(LocalUserReceives("rita"));
  folder_.Post("/ADMIN/SMSUSERS", "SaveSMSUser=Save&OldUserName=rita&NewUserName=rita&EnableWebLogin=Yes&RecvEnabled=Yes");
  EXPECT_TRUE(LocalUserReceives("rita"));

  // The web login's copy of the record: a new password counts at the next login.
  ASSERT_NE(AcquireUserState("rita"), nullptr);
  SmsAccountRecord record;
  // Makes sure that a copy with the old password is cached before the change; otherwise the check
  // after the Modify would prove nothing about refreshing it.
  ASSERT_TRUE(LookUpCachedAccount("rita", &record));
  EXPECT_EQ(record.Password(), "pw");
  ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Modify&Name=rita&Password=new")), "OK\r\n");
  // Had the Modify written only the store, this copy would still say "pw" and the old password
  // would go on working.
  ASSERT_TRUE(LookUpCachedAccount("rita", &record));
  EXPECT_EQ(record.Password(), "new");
  ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Delete&Name=rita")), "OK\r\n");
  // Deletion must drop the copy as well, or the removed account could still be found here.
  EXPECT_FALSE(LookUpCachedAccount("rita", &record));
}

// Message limits given to an account hold whether or not the default limits are set.
TEST_F(Provisioning, AccountLimitsHoldWithAndWithoutTheDefaults) {
  // Both rounds expect the same results for the account's own limits. Only the last quota check,
  // after the return to the defaults, depends on the setting.
  for (const bool defaults : {false, true}) {
    SCOPED_TRACE(defaults ? "defaults 100 a day, 1000 a month" : "no defaults");
    folder_.SetTollan("DefaultMsgLimitPerDay", defaults ? "100" : nullptr);
    folder_.SetTollan("DefaultMsgLimitPerMonth", defaults ? "1000" : nullptr);
    // The defaults were only written to the file so far; loading the settings brings them into
    // use, so this has to come before the quota checks.
    LoadGatewaySettings();
    ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Add&Name=lim&MessageLimitPerDay=2")), "OK\r\n");
    std::string text;
    // Two messages fill the limit of 2 exactly and are counted. One more would make 3, so the next
    // check is refused.
    EXPECT_TRUE(CheckUserMessageQuota("lim", &text, 2, false));
    EXPECT_FALSE(CheckUserMessageQuota("lim", &text, 1, true));
    EXPECT_EQ(text, "Account lim:  message quota exceeded.  Account can send no more than 2 messages per day.");
    // Raised, and then back to the defaults.
    ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Modify&Name=lim&MessageLimitPerDay=3")), "OK\r\n");
    // Raising the limit keeps the count: 2 used and 1 more make 3, which fits, while 2 used and 2
    // more make 4, which does not. Had the Modify reset the count, the second check would pass.
    EXPECT_TRUE(CheckUserMessageQuota("lim", &text, 1, true));
    EXPECT_FALSE(CheckUserMessageQuota("lim", &text, 2, true));
    ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Modify&Name=lim&MessageLimitDefault=Yes")), "OK\r\n");
    // Far above the account's former limit of 3. It passes in the first round because there is no
    // limit, and in the second because the 2 used and these 50 stay below the default of 100 a
    // day.
    EXPECT_TRUE(CheckUserMessageQuota("lim", &text, 50, true));
    // The next round adds the same name and needs its count back at zero; otherwise its first two
    // messages would already exceed the limit of 2.
    ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Delete&Name=lim")), "OK\r\n");
  }
}

TEST_F(Provisioning, AccountPasswordAfterTheLoginPasswordAndRefusals) {
  // The login in the query, the account's password as the second Password.
  EXPECT_EQ(folder_.Get("/PROVISION?User=admin&Password=secret&Type=SMS&AdminAction=Add&Name=gus&Password=gpw", ""),
            std::string(kHead) + "OK\r\n");
  SmsAccountRecord record;
  ASSERT_TRUE(FindSmsAccount("gus", &record));
  // Only the second Password belongs to the account. Storing the first would have put the
  // administrator's password into it.
  EXPECT_EQ(record.Password(), "gpw");
  struct Case {
    const char* query;
    const char* answer;
  };
  // The name is checked after decoding, so a%5Cb is refused as a\b, and it is checked for Delete
  // as well as for Add. The last two rows name an existing account, which has to survive an
  // unknown action and a missing Type.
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
  // The order matters: alice must exist before the collisions can be tested. A number is taken
  // once, and an alias is unique over all numbers regardless of case, so ALICE is refused for
  // 4477002 and alice for 4477003. Deleting an unknown number is an error here, while deleting an
  // unknown SMS account answers OK.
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
  // The last Modify of this user sent no Name, so alias and password must be those of the Add,
  // while FullName is the new one.
  EXPECT_EQ(record.Alias(), "alice");
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Alice B");
  // MessageLimitDefault=Yes replaced the 5 given at Add with 0, which is also what an account
  // added without limits holds.
  EXPECT_EQ(record.LimitPerDay(), 0);
  // The alias is also looked up from the other side, name to number. Record and index have to
  // agree, so both are checked.
  EXPECT_EQ(FindRelayAliasOwner("alice"), "4477001");
  // The Add refused for its alias must not leave a record without one.
  EXPECT_FALSE(FindRelayUser("4477002", &record));

  // A new Name replaces the alias; a Modify of an unknown number creates it.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477003&Name=cara"), std::string(kHead) + "OK\r\n");
  // The old alias has to be released, or no other account could take the name carol.
  EXPECT_EQ(FindRelayAliasOwner("carol"), "");
  EXPECT_EQ(FindRelayAliasOwner("cara"), "4477003");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477004&Password=p4"), std::string(kHead) + "OK\r\n");
  ASSERT_TRUE(FindRelayUser("4477004", &record));
  EXPECT_EQ(record.Password(), "p4");

  // Delete removes record, alias and folder.
  const std::string aliceFolder = GetORLIXUserDirectory("4477001");
  // The folder must be seen to exist first; otherwise its absence after the Delete would prove
  // nothing.
  ASSERT_TRUE(IsDirectory(aliceFolder));
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001"), std::string(kHead) + "OK\r\n");
  EXPECT_FALSE(FindRelayUser("4477001", &record));
  EXPECT_EQ(FindRelayAliasOwner("alice"), "");
  EXPECT_FALSE(IsDirectory(aliceFolder));
}

// Each field of an SMS account given alone, to Add (a new account) and to Modify (an account
// added with limits 5 a day and 50 a month), read back through the user store.
TEST_F(Provisioning, EverySmsAccountFieldGivenAloneIsApplied) {
  // A check is told whether the account was new or modified, because the fields not sent then have
  // different expected values.
  struct Case {
    const char* field;
    std::function<void(const SmsAccountRecord& record, const std::string& name, bool modified)> check;
  };
  // Here -1 stands for a limit the request does not name, which must then keep its former value.
  // So limits(3, -1) expects 3 and 0 after Add, and 3 and 50 after Modify of the account with 5
  // and 50.
  const auto limits = [](int32_t day, int32_t month) {
    return [=](const SmsAccountRecord& r, const std::string&, bool modified) {
      EXPECT_EQ(r.MessageLimitPerDay(), day != -1 ? day : (modified ? 5 : 0));
      EXPECT_EQ(r.MessageLimitPerMonth(), month != -1 ? month : (modified ? 50 : 0));
    };
  };
  // The routing case captures this because it calls Ini(). Credits are read with a debit of amount
  // 0 in check mode, which returns the balance and takes nothing from it.
  const Case cases[] = {
      {"FullName=Zed+Z", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.FullName(), "Zed Z"); }},
      {"Password=zz", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.Password(), "zz"); }},
      {"MessageLimitPerDay=3", limits(3, -1)},
      {"MessageLimitPerMonth=40", limits(-1, 40)},
      {"MessageLimitDefault=Yes", limits(0, 0)},
      {"EnableWebLogin=Yes", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.WebLogin(), 0); }},
      {"EnableSmppLogin=Yes", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_TRUE(r.EnableSmppLogin()); }},
      {"EnableSmtpLogin=Yes", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_TRUE(r.EnableSmtpLogin()); }},
      {"ReceiveEnabled=Yes", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_TRUE(r.ReceiveEnabled()); }},
      {"AdminEnabled=Yes",
       [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.data()[sms_account::kAdminEnabled.offset], 'j'); }},
      {"EnableCreditBalance=Yes",
       [](const SmsAccountRecord&, const std::string& name, bool) {
         // Enabling alone must create the credit account with a balance of 0, which is not the
         // same as having no credit account.
         EXPECT_TRUE(UserHasCreditAccount(name));
         EXPECT_EQ(DebitUserCredit(name, nullptr, 0, kCreditCheck), 0);
       }},
      {"CreditsToAdd=2.5",
       [](const SmsAccountRecord&, const std::string& name, bool) {
         // Balances count in thousandths, so 2.5 credits read 2500. CreditsToAdd also works
         // without EnableCreditBalance in the request.
         EXPECT_EQ(DebitUserCredit(name, nullptr, 0, kCreditCheck), 2500);
       }},
      {"ForcedSenderAddress=Shop",
       [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.ForcedSenderAddress(), "Shop"); }},
      {"RestrictIPAddress=127.0.0.1",
       [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.RestrictIPAddress(), "127.0.0.1"); }},
      {"ThrottleSpeed=7", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.ThrottleSpeed(), "7"); }},
      {"RecipientAddresses=4477009",
       [this](const SmsAccountRecord& r, const std::string& name, bool) {
         // One field has two effects: it writes the routing line and turns on receiving in the
         // record.
         EXPECT_EQ(Ini("Inbound SMS Routing", name.c_str()), "4477009");
         EXPECT_TRUE(r.ReceiveEnabled());
       }},
      {"WebOptions=SMSMMS", [](const SmsAccountRecord& r, auto&, bool) { EXPECT_EQ(r.WebOptions(), 178); }},
  };
  for (const Case& c : cases) {
    // Add and Modify are both tried with each field, so a field handled in only one of them shows
    // up under its own trace.
    for (const bool modify : {false, true}) {
      SCOPED_TRACE(std::string(c.field) + (modify ? " to Modify" : " to Add"));
      const std::string name = "sam";
      if (modify) {
        // Limits other than 0 are needed here to tell a limit that was kept from one that was
        // cleared.
        ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Add&Name=sam&MessageLimitPerDay=5&MessageLimitPerMonth=50")),
                  "OK\r\n");
      }
      const std::string answer =
          AnswerBody(Ask(std::string("Type=SMS&AdminAction=") + (modify ? "Modify" : "Add") + "&Name=sam&" + c.field));
      // Only the first line is compared, because the answer to a credit field can go on with the
      // balance, as in OK followed by Credits=7.5.
      EXPECT_EQ(answer.substr(0, 4), "OK\r\n") << answer;
      SmsAccountRecord record;
      ASSERT_TRUE(FindSmsAccount(name, &record));
      c.check(record, name, modify);
      // Clears the way for the next round, whose Add would otherwise be refused as already
      // defined. It also removes the routing line and the credits of this one.
      ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Delete&Name=sam")), "OK\r\n");
    }
  }
}

// The same for a relay account: to Add, and to Modify a user added with the alias "base" and
// limits 5 a day and 50 a month.
TEST_F(Provisioning, EveryRelayAccountFieldGivenAloneIsApplied) {
  // Needs no name argument as the SMS table does: all rows use the number 4477001.
  struct Case {
    const char* field;
    std::function<void(const RelayUserRecord& record, bool modified)> check;
  };
  // As before, -1 means that the limit was not sent: 0 is then expected for a new user, and 5 or
  // 50 for the modified one.
  const auto limits = [](int32_t day, int32_t month) {
    return [=](const RelayUserRecord& r, bool modified) {
      EXPECT_EQ(r.LimitPerDay(), day != -1 ? day : (modified ? 5 : 0));
      EXPECT_EQ(r.LimitPerMonth(), month != -1 ? month : (modified ? 50 : 0));
    };
  };
  const Case cases[] = {
      {"Name=nick",
       [](const RelayUserRecord& r, bool) {
         // After Modify this replaces the alias "base". Record and index are both read, since
         // either could be left behind.
         EXPECT_EQ(r.Alias(), "nick");
         EXPECT_EQ(FindRelayAliasOwner("nick"), "4477001");
       }},
      {"Password=zz", [](const RelayUserRecord& r, bool) { EXPECT_EQ(r.Password(), "zz"); }},
      {"FullName=Zed+Z", [](const RelayUserRecord& r, bool) { EXPECT_EQ(r.FullName(), "Zed Z"); }},
      {"MessageLimitPerDay=3", limits(3, -1)},
      {"MessageLimitPerMonth=40", limits(-1, 40)},
      {"MessageLimitDefault=Yes", limits(0, 0)},
  };
  for (const Case& c : cases) {
    for (const bool modify : {false, true}) {
      SCOPED_TRACE(std::string(c.field) + (modify ? " to Modify" : " to Add"));
      if (modify) {
        ASSERT_EQ(AnswerBody(Ask("Type=MMS&AdminAction=Add&PhoneNumber=4477001&Name=base"
                                 "&MessageLimitPerDay=5&MessageLimitPerMonth=50")),
                  "OK\r\n");
      }
      // No relay field adds a line to the answer, so it is compared whole.
      EXPECT_EQ(AnswerBody(Ask(std::string("Type=MMS&AdminAction=") + (modify ? "Modify" : "Add") +
                               "&PhoneNumber=4477001&" + c.field)),
                "OK\r\n");
      RelayUserRecord record;
      ASSERT_TRUE(FindRelayUser("4477001", &record));
      c.check(record, modify);
      // Frees the number and the alias, which the next round uses again.
      ASSERT_EQ(AnswerBody(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001")), "OK\r\n");
    }
  }
}

// A key the request's Type does not read, a field without "=", or a value that cannot be
// read: the request is refused whole, naming what was not understood, and nothing changes.
TEST_F(Provisioning, AKeyOrValueItCannotReadIsRefusedAndChangesNothing) {
  // With the option off, the SDKLink row would be answered with "not enabled" before its unknown
  // key came into play.
  SetStartupOnlyOptions(true);
  // Both accounts start with 5 and 50, values that differ from an unset 0 and from those sent
  // below, so any change would be noticed.
  ASSERT_EQ(AnswerBody(Ask("Type=SMS&AdminAction=Add&Name=bob&MessageLimitPerDay=5&MessageLimitPerMonth=50")),
            "OK\r\n");
  ASSERT_EQ(AnswerBody(Ask("Type=MMS&AdminAction=Add&PhoneNumber=4477001&Name=alice"
                           "&MessageLimitPerDay=5&MessageLimitPerMonth=50")),
            "OK\r\n");
  // The query is a std::string because one row is put together at run time; a pointer into a
  // temporary string would dangle.
  struct Case {
    std::string query;
    const char* error;
  };
  std::string manyUnknown = "Type=SMS&AdminAction=Modify&Name=bob";
  // Twelve unknown keys, k1 to k12: the answer names the first ten and counts the other two, which
  // keeps its length bounded.
  for (int i = 1; i <= 12; ++i) manyUnknown += "&k" + std::to_string(i) + "=1";
  // Rows for carl mix good fields with one that is refused, so nothing of the request may be
  // applied before all of it has been read. 99999999999 consists of digits but does not fit in 32
  // bits. An amount needs a point, not a comma, and has at most the three decimals that
  // thousandths can hold, so 1.2345 is refused rather than rounded.
  const Case cases[] = {
      {"Type=SMS&AdminAction=Modify&Name=bob&MsgLimitPerDay=3", "Unknown parameter MsgLimitPerDay; nothing was changed"},
      {"Type=SMS&AdminAction=Add&Name=carl&FullName=C&Foo=1&EnableWebLogin",
       "Unknown parameters Foo, EnableWebLogin (no value); nothing was changed"},
      // Keys of another Type, and the relay's own interface's.
      {"Type=SMS&AdminAction=Modify&Name=bob&PhoneNumber=4477", "Unknown parameter PhoneNumber; nothing was changed"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4477001&EnableWebLogin=Yes",
       "Unknown parameter EnableWebLogin; nothing was changed"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4477002&MaxMsgsPerDay=3",
       "Unknown parameter MaxMsgsPerDay; nothing was changed"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4478&IPAddress=127.0.0.1&Port=9000",
       "Unknown parameter Port; nothing was changed"},
      {manyUnknown, "Unknown parameters k1, k2, k3, k4, k5, k6, k7, k8, k9, k10 and 2 more; nothing was changed"},
      {"Type=SMS&AdminAction=Modify&Name=bob&Full%0D%0AName=x", "Unknown parameter Full%0D%0AName; nothing was changed"},
      {"Type=SMS&AdminAction=Modify&Name=bob&MessageLimitPerDay=3x", "MessageLimitPerDay 3x is not a whole number"},
      {"Type=SMS&AdminAction=Modify&Name=bob&MessageLimitPerMonth=-1", "MessageLimitPerMonth -1 is not a whole number"},
      {"Type=SMS&AdminAction=Add&Name=carl&MessageLimitPerDay=99999999999",
       "MessageLimitPerDay 99999999999 is not a whole number"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4477001&MessageLimitPerDay=three",
       "MessageLimitPerDay three is not a whole number"},
      {"Type=SMS&AdminAction=Modify&Name=bob&WebOptions=Texts",
       "WebOptions Texts is not one of Advanced, TextOnly, SMSMMS, SMSWAPMM, SMSMMSWAPMM"},
      {"Type=SMS&AdminAction=Modify&Name=bob&EnableWebLogin=maybe", "EnableWebLogin maybe is neither Yes nor No"},
      {"Type=SMS&AdminAction=Add&Name=carl&ReceiveEnabled=enabled", "ReceiveEnabled enabled is neither Yes nor No"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4477001&MessageLimitDefault=si",
       "MessageLimitDefault si is neither Yes nor No"},
      {"Type=SMS&AdminAction=Modify&Name=bob&CreditsToAdd=10,5", "CreditsToAdd 10,5 is not an amount"},
      {"Type=SMS&AdminAction=Modify&Name=bob&CreditsToAdd=1.2345", "CreditsToAdd 1.2345 is not an amount"},
      {"Type=SMS&AdminAction=Modify&Name=bob&CreditsToAdd=-", "CreditsToAdd - is not an amount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ask(c.query), std::string(kHead) + "ERROR\r\n" + c.error + "\r\n");
  }
  // A form body is read the same way; a control byte in a name stays inside the answer line.
  EXPECT_EQ(AnswerBody(folder_.Post("/PROVISION", "Type=SMS&AdminAction=Modify&Name=bob&Msg\r\nLimit=3")),
            "ERROR\r\nUnknown parameter Msg\\r\\nLimit; nothing was changed\r\n");

  SmsAccountRecord record;
  // Every refused Modify named this account, some with a valid form of key, so its limits, options
  // and credits are compared with what the first Add left.
  ASSERT_TRUE(FindSmsAccount("bob", &record));
  EXPECT_EQ(record.MessageLimitPerDay(), 5);
  EXPECT_EQ(record.MessageLimitPerMonth(), 50);
  EXPECT_EQ(record.WebOptions(), 0);
  // The three refused CreditsToAdd values must not even have opened a credit account with nothing
  // in it.
  EXPECT_FALSE(UserHasCreditAccount("bob"));
  // Refused requests to Add leave no account behind, although their names and other fields were
  // valid.
  EXPECT_FALSE(FindSmsAccount("carl", &record));
  RelayUserRecord relay;
  ASSERT_TRUE(FindRelayUser("4477001", &relay));
  EXPECT_EQ(relay.LimitPerDay(), 5);
  EXPECT_FALSE(FindRelayUser("4477002", &relay));
  EXPECT_EQ(Ini("SDKLink", "4478"), "(none)");

  // Known keys in any letter case, in the query or a form body, are applied.
  EXPECT_EQ(AnswerBody(Ask("type=SMS&adminaction=Modify&name=bob&messagelimitperday=4")), "OK\r\n");
  // The second half of the pair goes in a form body. It names only the monthly limit, so the daily
  // 4 set just before has to survive it.
  EXPECT_EQ(AnswerBody(folder_.Post("/PROVISION", "Type=SMS&AdminAction=Modify&Name=bob&MessageLimitPerMonth=60")),
            "OK\r\n");
  ASSERT_TRUE(FindSmsAccount("bob", &record));
  EXPECT_EQ(record.MessageLimitPerDay(), 4);
  EXPECT_EQ(record.MessageLimitPerMonth(), 60);
}

TEST_F(Provisioning, RelayAccountChangesNeedTheExtraPasswords) {
  folder_.SetTollan("AdminPasswordModify", "change");
  folder_.SetTollan("AdminPasswordDelete", "erase");
  // Add still takes the ordinary administrator password; the two extra ones guard Modify and
  // Delete.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Add&PhoneNumber=4477001&Name=alice"), std::string(kHead) + "OK\r\n");
  // The ordinary password is right but not enough, and the realm names the operation whose
  // password is wanted. A password that fits nothing, such as ERASE further down, gets the general
  // realm instead.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477001&FullName=X"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Modify User\"\r\n\r\n");
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n");
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("4477001", &record));
  // The name X was refused along with the request, so the field is still empty as the Add left it.
  EXPECT_EQ(record.FullName(), "");
  // The extra password goes in place of the ordinary one, under the same user name; no second
  // login is needed.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Modify&PhoneNumber=4477001&FullName=X", "admin", "change"),
            std::string(kHead) + "OK\r\n");
  // The extra password compares exactly too: in another letter case it does not log in.
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001", "admin", "ERASE"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n");
  // Looked up again because a refusal in the answer does not by itself show that the deletion was
  // held back.
  EXPECT_TRUE(FindRelayUser("4477001", &record));
  EXPECT_EQ(Ask("Type=MMS&AdminAction=Delete&PhoneNumber=4477001", "admin", "erase"), std::string(kHead) + "OK\r\n");
  EXPECT_FALSE(FindRelayUser("4477001", &record));
}

}  // namespace
