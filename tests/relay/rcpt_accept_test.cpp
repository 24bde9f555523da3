// RCPT TO on the relay's SMTP server: one table over local domains, local-part markers,
// session kinds and recipient classes, the login-required rule, the outside-relay rule, and
// distribution lists, all against a data folder with relay users and SMS accounts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/records/sms_account_record.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/email/rcpt_accept.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

// Each test hands AcceptSmtpRecipient a session and an address, then checks both the SMTP reply
// and the recipients stored in the session. The fixture sets up the accounts mailbox and texter
// and one relay user with an alias, and MakeSession sets the flags that say how far the sender is
// trusted. The stored text carries the chosen class as a prefix or suffix, for example SMS: or
// /TYPE=PLMN. Recipients pile up in a session, so tests that reuse one depend on the order of
// their calls.
constexpr char kDomains[] =
    "DomainName=relay.test\r\nDomainNameAlias1=alias.test\r\nHostName=host.test\r\n"
    "SMSDomainName=sms.test\r\nSMSDomainNameAlias1=txt.test\r\nSystemUser1=postmaster\r\n"
    "MSISDNHeaderDefaultCountryCode=44\r\n";

// The account file is opened, changed and closed within the call. A failed ASSERT here leaves only
// this helper and not the test that called it, and the macro needs a function that returns void.
void AddSmsAccount(const std::string& name, bool smtp, unsigned char webOptions = 0) {
  SmsUserFile* users = nullptr;
  ASSERT_NE(SMSOpenUserFile(&users, 1), 0);
  SmsAccountRecord record;
  record.SetUserName(name);
  record.SetPassword("secret");
  record.SetEnableSmtpLogin(smtp);
  record.SetWebOptions(webOptions);
  SMSAddUser(users, record.data());
  SMSCloseUserFile(users);
}

// The record starts all zero, so fields other than the number and alias stay empty. ORLIXAddUser
// answers nonzero on success.
void AddRelayUser(const std::string& phone, const std::string& alias) {
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, phone);
  SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, alias);
  ASSERT_NE(ORLIXAddUser(record), 0);
}

// The kinds differ in a few session flags. kLoggedIn and kMailFromAccount are both authorised and
// both carry the account texter, but only the first has loggedIn set. That flag decides the reply
// for an outside address: 250 for the first and 550 for the second.
enum class Kind { kAnonymous, kPeerList, kLoggedIn, kMailFromAccount, kTextOnly, kVasp };

SmtpSession MakeSession(Kind kind) {
  SmtpSession session;
  session.peer = "127.0.0.1";
  session.envelopeSender = "a@example.test";
  switch (kind) {
    case Kind::kAnonymous: break;
    // This session is authorised through the peer list alone and has no account name. It may
    // therefore text any number here, but a distribution list is not looked up in an account's own
    // folder.
    case Kind::kPeerList: session.authorised = session.peerListAuthorised = true; break;
    case Kind::kLoggedIn: session.authorised = session.loggedIn = true; session.accountName = "texter"; break;
    case Kind::kMailFromAccount: session.authorised = true; session.accountName = "texter"; break;
    case Kind::kTextOnly:
      session.authorised = session.loggedIn = session.textOnly = true;
      session.accountName = "texter";
      break;
    case Kind::kVasp: session.authorised = session.vasp = true; session.accountName = "VASP:provider"; break;
  }
  return session;
}

class RcptAccept : public ::testing::Test {
 protected:
  // The texter account is the one named in the sessions from MakeSession, while mailbox serves as
  // a local recipient. Tests that write other settings later keep these accounts and the relay
  // user.
  void SetUp() override {
    folder_.Orlix(std::string(kDomains) + "SMSEMail=Yes\r\n");
    AddSmsAccount("mailbox", true);
    AddSmsAccount("texter", true);
    AddRelayUser("+447700900123", "alice");
  }
  RelayTestFolder folder_;
};

TEST_F(RcptAccept, DomainsMarkersSessionsAndClasses) {
  // Whatever form the address has, a relay user is stored under the full number. With country code
  // 44, 07700900123 loses its leading 0 and becomes +447700900123, the same as the alias gives.
  // That number is accepted from an anonymous sender because it belongs to a relay user; +15550001
  // does not, so it needs an authorised session.
  struct Case {
    Kind kind;
    const char* address;
    const char* reply;
    const char* stored;  // "" when nothing is stored
  };
  const Case cases[] = {
      {Kind::kAnonymous, "<+447700900123@relay.test>", "250 Ok", "+447700900123/TYPE=PLMN"},
      {Kind::kAnonymous, "alice@alias.test", "250 Ok", "+447700900123/TYPE=PLMN"},               // alias of a user
      {Kind::kAnonymous, "447700900123@host.test", "250 Ok", "+447700900123/TYPE=PLMN"},         // "+" form
      {Kind::kAnonymous, "07700900123@RELAY.test", "250 Ok", "+447700900123/TYPE=PLMN"},         // country-code form
      {Kind::kAnonymous, "+447700900123", "250 Ok", "+447700900123/TYPE=PLMN"},                  // no domain
      {Kind::kAnonymous, "sms.+447700900123@relay.test", "250 Ok", "SMS:+447700900123"},
      {Kind::kAnonymous, "+447700900123.SMS@relay.test", "250 Ok", "SMS:+447700900123"},
      {Kind::kAnonymous, "mms.+447700900123.mms@relay.test", "250 Ok", "+447700900123/TYPE=PLMN"},
      {Kind::kAnonymous, "+447700900123.wappush@relay.test", "250 Ok", "WAPP:+447700900123"},
      {Kind::kTextOnly, "+447700900123.wappush@relay.test", "250 Ok", "SMS:+447700900123"},
      {Kind::kAnonymous, "+447700900123@txt.test", "250 Ok", "SMS:+447700900123"},     // SMS alias domain
      {Kind::kAnonymous, "+447700900123@sms.test", "250 Ok", "SMS:+447700900123"},     // SMS domain with SMSEMail
      {Kind::kAnonymous, "postmaster@relay.test", "250 Ok", "postmaster"},
      {Kind::kAnonymous, "mailer-daemon@relay.test", "250 Ok", "mailer-daemon"},
      {Kind::kAnonymous, "mailbox@relay.test", "250 Ok", "LOCALEMAIL:mailbox"},
      {Kind::kTextOnly, "mailbox@relay.test", "250 Ok", "SMS:mailbox"},
      // A number only an authorised sender may text: the client is told to log in.
      {Kind::kAnonymous, "+15550001@relay.test", "550 Sender not authorised, authentication required", ""},
      {Kind::kAnonymous, "15550001.sms@relay.test", "550 Sender not authorised, authentication required", ""},
      {Kind::kPeerList, "+15550001@relay.test", "250 Ok", "+15550001"},
      {Kind::kMailFromAccount, "+15550001@relay.test", "250 Ok", "+15550001"},
      {Kind::kAnonymous, "bob@outside.test", "550 Recipient unknown or not local", ""},
      {Kind::kLoggedIn, "bob@outside.test", "250 Ok", "REMOTEEMAIL:bob@outside.test"},
      {Kind::kTextOnly, "bob@outside.test", "250 Ok", "SMS:bob@outside.test"},
      {Kind::kPeerList, "bob@outside.test", "550 Recipient unknown or not local", ""},
      {Kind::kVasp, "bob@outside.test", "550 Recipient unknown or not local", ""},
      // An account named by MAIL FROM alone proves nothing: no relaying outside.
      {Kind::kMailFromAccount, "bob@outside.test", "550 Recipient unknown or not local", ""},
  };
  for (const Case& c : cases) {
    // Each row gets its own session, so no recipients carry over and the rows can stand in any
    // order.
    SmtpSession session = MakeSession(c.kind);
    EXPECT_EQ(AcceptSmtpRecipient(&session, c.address), c.reply) << c.address << " kind " << static_cast<int>(c.kind);
    // A refused address must leave the list empty, so an empty stored text stands for no entries
    // at all and not for one empty entry.
    const std::vector<std::string> expected =
        *c.stored != '\0' ? std::vector<std::string>{c.stored} : std::vector<std::string>{};
    EXPECT_EQ(session.recipients, expected) << c.address << " kind " << static_cast<int>(c.kind);
  }
}

TEST_F(RcptAccept, RequiredLoginStillLetsLocalMailboxesThrough) {
  // These settings replace the ones from SetUp, so SMSEMail is now off as well as the login being
  // required.
  folder_.Orlix(std::string(kDomains) + "SMTPRequireAuth=Yes\r\n");
  SmtpSession anonymous = MakeSession(Kind::kAnonymous);
  // An anonymous sender gets 250 for this same address in the table test. The setting alone turns
  // it into a request to log in.
  EXPECT_EQ(AcceptSmtpRecipient(&anonymous, "+447700900123@relay.test"),
            "550 Sender not authorised, authentication required");
  EXPECT_EQ(AcceptSmtpRecipient(&anonymous, "mailbox@relay.test"), "250 Ok");
  SmtpSession peer = MakeSession(Kind::kPeerList);
  // Being on the peer list satisfies the login rule, although this session never logged in.
  EXPECT_EQ(AcceptSmtpRecipient(&peer, "+447700900123@relay.test"), "250 Ok");
  // Without SMSEMail the SMS domain is not local; its alias still is.
  EXPECT_EQ(AcceptSmtpRecipient(&peer, "+447700900123@sms.test"), "550 Recipient unknown or not local");
  EXPECT_EQ(AcceptSmtpRecipient(&peer, "+447700900123@txt.test"), "250 Ok");
  // The address at sms.test was refused and left nothing behind. The same number appears twice
  // because the SMS domain alias stores it as a text message, which counts as a different
  // recipient.
  EXPECT_EQ(peer.recipients, (std::vector<std::string>{"+447700900123/TYPE=PLMN", "SMS:+447700900123"}));
}

TEST_F(RcptAccept, DistributionListsForAuthorisedSessions) {
  ASSERT_EQ(mkdir((folder_.Data() + "DLists").c_str(), 0755), 0);
  // The folder below DLists carries the account name of the session. mkdir makes one level at a
  // time, so the parent has to come first.
  ASSERT_EQ(mkdir((folder_.Data() + "DLists/texter").c_str(), 0755), 0);
  // The list starts with a UTF-8 byte order mark, has names after two of the numbers and contains
  // an empty line. Reading it must skip all of these and still give three entries.
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "DLists/texter/friends.TXT",
                            "\xEF\xBB\xBF+447700900001 Ann\r\n+447700900002 Bob\r\n\r\n07700900003\r\n"));
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "DLists/empty.TXT", "no numbers here\r\n"));

  SmtpSession session = MakeSession(Kind::kLoggedIn);
  session.recipients.push_back("+447700900123");
  EXPECT_EQ(AcceptSmtpRecipient(&session, "friends@relay.test"), "250 Ok.  Distribution list friends expanded to 3 entries");
  // Members are added after the recipient already present, which is not counted in the reply's 3.
  // The last number stays as the file has it, without the country code that a directly addressed
  // number would get.
  EXPECT_EQ(session.recipients,
            (std::vector<std::string>{"+447700900123", "+447700900001", "+447700900002", "07700900003"}));

  SmtpSession textOnly = MakeSession(Kind::kTextOnly);
  EXPECT_EQ(AcceptSmtpRecipient(&textOnly, "<friends@relay.test>"), "250 Ok.  Distribution list friends expanded to 3 entries");
  // For a text-only session the expanded members get the SMS: prefix too, as single recipients do.
  EXPECT_EQ(textOnly.recipients.front(), "SMS:+447700900001");

  // A peer without an account looks in the common folder, where nothing usable is.
  SmtpSession peer = MakeSession(Kind::kPeerList);
  // The file exists in the common folder but holds no number, and the reply is the same as for a
  // list that does not exist.
  EXPECT_EQ(AcceptSmtpRecipient(&peer, "empty@relay.test"), "550 Recipient unknown or not local");
  EXPECT_EQ(AcceptSmtpRecipient(&peer, "friends@relay.test"), "550 Recipient unknown or not local");
  // A list name from mail never leaves the list folder.
  SmtpSession climber = MakeSession(Kind::kLoggedIn);
  // Joined to this account's folder, the name would lead back to the existing friends list:
  // DLists/texter/../texter/friends.TXT. The 550 therefore comes from refusing the path and not
  // from a missing file.
  EXPECT_EQ(AcceptSmtpRecipient(&climber, "../texter/friends@relay.test"), "550 Recipient unknown or not local");
  // Sessions that are not authorised never expand lists.
  SmtpSession anonymous = MakeSession(Kind::kAnonymous);
  EXPECT_EQ(AcceptSmtpRecipient(&anonymous, "friends@relay.test"), "550 Recipient unknown or not local");
  EXPECT_TRUE(anonymous.recipients.empty());
}

TEST_F(RcptAccept, RepeatsAreMergedAndTheCapHoldsForListsToo) {
  folder_.Orlix(std::string(kDomains) + "SMTPMaxRecipients=4\r\n");
  ASSERT_EQ(mkdir((folder_.Data() + "DLists").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder_.Data() + "DLists/texter").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "DLists/texter/pair.TXT", "+15550001\r\n+15550002\r\n"));
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "DLists/texter/trio.TXT", "+15550005\r\n+15550006\r\n+15550007\r\n"));

  SmtpSession session = MakeSession(Kind::kLoggedIn);
  EXPECT_EQ(AcceptSmtpRecipient(&session, "+15550001@relay.test"), "250 Ok");
  // The domain differs only in case, so this is the same recipient. It is answered with 250 but
  // not stored a second time.
  EXPECT_EQ(AcceptSmtpRecipient(&session, "+15550001@RELAY.TEST"), "250 Ok");
  EXPECT_EQ(AcceptSmtpRecipient(&session, "mailbox@relay.test"), "250 Ok");
  // A list adds only the members not named yet.
  EXPECT_EQ(AcceptSmtpRecipient(&session, "pair@relay.test"), "250 Ok.  Distribution list pair expanded to 1 entries");
  // The first member of pair was named already, so only +15550002 is added, at the end. That makes
  // three of the four places taken.
  EXPECT_EQ(session.recipients, (std::vector<std::string>{"+15550001", "LOCALEMAIL:mailbox", "+15550002"}));
  // A list that does not fit is refused whole; a single recipient still fits.
  EXPECT_EQ(AcceptSmtpRecipient(&session, "trio@relay.test"), "452 Too many recipients");
  EXPECT_EQ(session.recipients.size(), 3u);
  EXPECT_EQ(AcceptSmtpRecipient(&session, "+15550003@relay.test"), "250 Ok");
  EXPECT_EQ(AcceptSmtpRecipient(&session, "+15550004@relay.test"), "452 Too many recipients");
  // The session is full at this point, so the check for repeats has to come before the limit.
  // Otherwise a client that names a stored recipient again would be refused with 452.
  EXPECT_EQ(AcceptSmtpRecipient(&session, "+15550002@relay.test"), "250 Ok");  // named already
  EXPECT_EQ(session.recipients.size(), 4u);
}

}  // namespace
