// The relay's SMTP server over a loopback connection served in-process: replies and their
// order, EHLO for listed peers, AUTH LOGIN (initial response, prompts, failed-login waits on
// the test clock), sender lists and RSET, the size limit at its edge, and what lands in
// ORLIXIN: our envelope block only, received "X-ORLIX" headers renamed, dots unstuffed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/mime/mime.h"
#include "foundation/records/sms_account_record.h"
#include "platform/clock/clock.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/email/mail_queue.h"
#include "relay/email/smtp_server.h"
#include "tests/support/counting_clock.h"
#include "tests/support/line_session.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kSettings[] = "DomainName=relay.test\r\n";
constexpr char kLoginRequired[] = "550 Sender not authorised, authentication required";
// Clock reads of the session thread that show it is inside its failed-login wait (the wait
// reads the clock each millisecond; the login check before it only a few times).
constexpr int kInsideTheWait = 100;

void AddSmsAccount(const std::string& name, const std::string& restrict, unsigned char webOptions = 0) {
  SmsUserFile* users = nullptr;
  ASSERT_NE(SMSOpenUserFile(&users, 1), 0);
  SmsAccountRecord record;
  record.SetUserName(name);
  record.SetPassword("Secret");
  record.SetEnableSmtpLogin(true);
  record.SetRestrictIPAddress(restrict);
  record.SetWebOptions(webOptions);
  SMSAddUser(users, record.data());
  SMSCloseUserFile(users);
}

// One client connection to a session served on its own thread.
class Client : public LineSession {
 public:
  Client() : LineSession(ProcessSMTPConnection) {}
};

class SmtpServer : public ::testing::Test {
 protected:
  void SetUp() override { folder_.Orlix(kSettings); }

  // The ORLIXIN files written so far, read whole.
  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    for (const std::string& name : ListMailQueueFiles(kMailInFolder)) {
      texts.push_back(ReadTextFile(name.find('/') == std::string::npos ? MailQueueFolder(kMailInFolder) + name : name));
    }
    return texts;
  }

  RelayTestFolder folder_;
};

TEST_F(SmtpServer, RepliesOfTheDialogue) {
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  EXPECT_EQ(client.Command("EHLO client.test"), "250-Ok");
  EXPECT_EQ(client.Line(), "250-AUTH LOGIN");
  EXPECT_EQ(client.Line(), "250 HELP");
  EXPECT_EQ(client.Command("helo client.test"), "250 Ok");
  EXPECT_EQ(client.Command("VRFY someone"), "252 Argument not checked");
  EXPECT_EQ(client.Command("HELP"), "250 Help?!?! You're asking the wrong guy.");
  EXPECT_EQ(client.Command("NOOP"), "250 Ok, thanks for wasting my time.");
  EXPECT_EQ(client.Command("STARTTLS"), "500 Unknown command");
  EXPECT_EQ(client.Command("AUTH PLAIN abc"), "504 Unrecognised authentication type");
  EXPECT_EQ(client.Command("DATA"), "503 Invalid sequence, no recipients (RCPT TO) specified");
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
}

TEST_F(SmtpServer, ListedPeerIsAuthorisedWithoutLoginOffer) {
  folder_.Orlix(std::string(kSettings) + "SMTPIPAddressList=127.0.0.*\r\n");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  EXPECT_EQ(client.Command("EHLO peer.test"), "250-Ok");
  EXPECT_EQ(client.Line(), "250 HELP");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "550 Recipient unknown or not local");
}

TEST_F(SmtpServer, LoginWithPromptsAndInitialResponseAndGrowingWaits) {
  AddSmsAccount("texter", "");
  AddSmsAccount("elsewhere", "10.9.9.9");
  SetFailedLoginSleepForTest(nullptr);  // the waits run on the clock
  CountingClock clock;
  InstallClock(&clock);
  {
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    // The prompts ask for the user name, then the password.
    EXPECT_EQ(client.Command("AUTH LOGIN"), "334 VXNlcm5hbWU6");
    EXPECT_EQ(client.Command(Base64EncodeBuffer("texter")), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(client.Command(Base64EncodeBuffer("Secret")), "235 Ok");

    // Failures wait 5 s times their count on the clock, and the session goes on; the password
    // in another letter case is a failure too.
    for (unsigned failure = 1; failure <= 3; ++failure) {
      client.Send("AUTH LOGIN " + Base64EncodeBuffer("texter") + "\r\n");
      EXPECT_EQ(client.Line(), "334 UGFzc3dvcmQ6");
      const int reads = clock.ReadsBy(client.SessionThread());
      client.Send(Base64EncodeBuffer(failure == 3 ? "SECRET" : "wrong") + "\r\n");
      ASSERT_TRUE(clock.WaitForReadsBy(client.SessionThread(), reads + kInsideTheWait));
      clock.AdvanceMs(5000 * failure - 1);
      EXPECT_TRUE(client.Quiet(200)) << "failure " << failure;
      clock.AdvanceMs(1);
      EXPECT_EQ(client.Line(), "535 Authentication Failed") << "failure " << failure;
    }
    // The failed login withdrew the earlier one: outside mail is refused again.
    EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "550 Recipient unknown or not local");
    // A right login after failures: the account may relay outside.
    client.Send("AUTH LOGIN " + Base64EncodeBuffer("texter") + "\r\n");
    EXPECT_EQ(client.Line(), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(client.Command(Base64EncodeBuffer("Secret")), "235 Ok");
    EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "250 Ok");

    // RestrictIPAddress: the right password from another address fails.
    client.Send("AUTH LOGIN " + Base64EncodeBuffer("elsewhere") + "\r\n");
    EXPECT_EQ(client.Line(), "334 UGFzc3dvcmQ6");
    const int reads = clock.ReadsBy(client.SessionThread());
    client.Send(Base64EncodeBuffer("Secret") + "\r\n");
    ASSERT_TRUE(clock.WaitForReadsBy(client.SessionThread(), reads + kInsideTheWait));
    clock.AdvanceMs(5000);
    EXPECT_EQ(client.Line(), "535 Authentication Failed");
  }
  InstallClock(nullptr);
}

TEST_F(SmtpServer, SenderListsLastOneTransactionAndAccountsTheSession) {
  AddSmsAccount("texter@relay.test", "127.0.0.1", 177);
  AddSmsAccount("fenced@relay.test", "10.9.9.9");
  folder_.Orlix(std::string(kSettings) + "[AuthEMail]\r\nUser1=*@trusted.test,+447700900100\r\nUser2=both@*\r\n"
                "[AuthEMailSMS]\r\nUser1=*@texts.test\r\nUser2=both@*\r\n");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  // Not authorised: a number that is no relay user is refused.
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), kLoginRequired);
  // [AuthEMail]: authorised for this transaction.
  EXPECT_EQ(client.Command("MAIL FROM:<ops@trusted.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), kLoginRequired);
  // [AuthEMailSMS] alone: text only; in both lists: not.
  EXPECT_EQ(client.Command("MAIL FROM:<a@texts.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550002@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  EXPECT_EQ(client.Command("MAIL FROM:<both@x.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550003@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(client.Command("Subject: hi\r\n\r\nhello\r\n."), "250 Message Accepted");
  // An account with an IP restriction is not taken from MAIL FROM at another address.
  EXPECT_EQ(client.Command("MAIL FROM:<fenced@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550004@relay.test>"), kLoginRequired);
  // An SMS account tied to this peer's address and named by MAIL FROM authorises the session,
  // text only by its options, past RSET.
  EXPECT_EQ(client.Command("MAIL FROM:<texter@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550005@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(client.Command("Subject: hi\r\n\r\nhello\r\n."), "250 Message Accepted");
  EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");

  std::vector<std::vector<std::string>> recipients;
  for (const std::string& text : Queued()) recipients.push_back(EnvelopeValues(text, kEnvRcptTo));
  std::sort(recipients.begin(), recipients.end());
  EXPECT_EQ(recipients, (std::vector<std::vector<std::string>>{{"+15550003"}, {"SMS:+15550005"}}));
}

TEST_F(SmtpServer, QueuedFileCarriesOnlyOurEnvelopeAndUnstuffedData) {
  folder_.Orlix(std::string(kSettings) + "SMTPIPAddressList=127.0.0.1\r\n");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  EXPECT_EQ(client.Command("HELO client.test"), "250 Ok");
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
  client.Send("X-ORLIX-RCPT-TO: REMOTEEMAIL:victim@outside.test\r\n"
              "x-orlix-auth-user: VASP:someone\r\n"
              "Subject: injected\r\n\r\n"
              "..leading dot\r\n"
              "...\r\n"
              "X-ORLIX-RCPT-TO: in the body stays\r\n"
              ".\r\n");
  EXPECT_EQ(client.Line(), "250 Message Accepted");
  EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");

  const std::vector<std::string> files = Queued();
  ASSERT_EQ(files.size(), 1u);
  const std::string& text = files[0];
  EXPECT_EQ(EnvelopeValues(text, kEnvRcptTo), (std::vector<std::string>{"+15550001"}));
  EXPECT_TRUE(EnvelopeValues(text, kEnvAuthUser).empty());
  EXPECT_EQ(EnvelopeValues(text, kEnvMailFrom), (std::vector<std::string>{"<a@example.test>"}));
  EXPECT_EQ(EnvelopeValues(text, kEnvReceivedFrom), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_NE(text.find("\r\nReceived: from client.test [127.0.0.1] (<a@example.test>) by "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nX-Received-X-ORLIX-RCPT-TO: REMOTEEMAIL:victim@outside.test\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nX-Received-x-orlix-auth-user: VASP:someone\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\n.leading dot\r\n..\r\nX-ORLIX-RCPT-TO: in the body stays"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "stays") << text;
}

TEST_F(SmtpServer, SizeLimitAtItsEdgeAndTransactionReset) {
  folder_.Orlix(std::string(kSettings) + "SMTPIPAddressList=127.0.0.1\r\nMMSMessageSizeLimitMM4=1\r\n");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  const std::string header = "Subject: size\r\n\r\n";
  for (const size_t size : {size_t{1024}, size_t{1025}}) {
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
    EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
    EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
    client.Send(header + std::string(size - header.size(), 'x') + "\r\n.\r\n");
    EXPECT_EQ(client.Line(), size == 1024 ? "250 Message Accepted"
                                          : "554 Transaction failed - Message exceeds maximum allowed size");
    // Each DATA ends the transaction: no recipients are left.
    EXPECT_EQ(client.Command("DATA"), "503 Invalid sequence, no recipients (RCPT TO) specified");
  }
  // An empty message, its terminator in a packet of its own.
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(client.Command("."), "250 Message Accepted");
  EXPECT_EQ(Queued().size(), 2u);
}

// An SMS account whose name anyone can write into MAIL FROM: no login by that alone, however
// the account is set; only AUTH LOGIN (or an account tied to the peer's address, unless a
// login is required) sends texts on its account.
TEST_F(SmtpServer, AccountNamedInMailFromIsNoLoginButAuthLoginIs) {
  AddSmsAccount("alice", "");
  AddSmsAccount("mailer", "127.0.0.1");
  const std::string sendText = "RCPT TO:<4790000010.sms@relay.test>";
  {
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    EXPECT_EQ(client.Command("HELO x"), "250 Ok");
    EXPECT_EQ(client.Command("MAIL FROM:<alice>"), "250 Ok");
    EXPECT_EQ(client.Command(sendText), kLoginRequired);
    EXPECT_EQ(client.Command("DATA"), "503 Invalid sequence, no recipients (RCPT TO) specified");
    EXPECT_TRUE(Queued().empty());

    client.Send("AUTH LOGIN " + Base64EncodeBuffer("alice") + "\r\n");
    EXPECT_EQ(client.Line(), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(client.Command(Base64EncodeBuffer("Secret")), "235 Ok");
    EXPECT_EQ(client.Command("MAIL FROM:<alice>"), "250 Ok");
    EXPECT_EQ(client.Command(sendText), "250 Ok");
    EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
    EXPECT_EQ(client.Command("Subject: hi\r\n\r\nhello\r\n."), "250 Message Accepted");
    EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
  }
  const std::vector<std::string> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(EnvelopeValues(queued[0], kEnvRcptTo), (std::vector<std::string>{"SMS:4790000010"}));
  EXPECT_EQ(EnvelopeValues(queued[0], kEnvAuthUser), (std::vector<std::string>{"alice"}));

  // An account tied to this peer is taken from MAIL FROM; with a login required it is not,
  // and neither is a sender list.
  struct Case {
    const char* settings;
    const char* sender;
    const char* reply;
  } cases[] = {
      {"", "<mailer>", "250 Ok"},
      {"SMTPRequireAuth=Yes\r\n", "<mailer>", kLoginRequired},
      {"[AuthEMail]\r\nUser1=*@trusted.test\r\n", "<ops@trusted.test>", "250 Ok"},
      {"SMTPRequireAuth=Yes\r\n[AuthEMail]\r\nUser1=*@trusted.test\r\n", "<ops@trusted.test>", kLoginRequired},
  };
  for (const Case& c : cases) {
    folder_.Orlix(std::string(kSettings) + c.settings);
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    EXPECT_EQ(client.Command(std::string("MAIL FROM:") + c.sender), "250 Ok");
    EXPECT_EQ(client.Command(sendText), c.reply) << c.settings << c.sender;
    EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
  }
}

// One mail naming a recipient fifty times notifies it once; the number of distinct recipients
// of one mail is capped.
TEST_F(SmtpServer, RepeatedRecipientsAreOneDeliveryAndTheCapRefusesMore) {
  folder_.Orlix(std::string(kSettings) + "SMTPIPAddressList=127.0.0.1\r\n");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(client.Command("RCPT TO:<+15550000@relay.test>"), "250 Ok");
  // The default cap: 100 distinct recipients.
  for (int i = 1; i < 100; ++i) {
    EXPECT_EQ(client.Command("RCPT TO:<+1555" + std::to_string(1000 + i) + "@relay.test>"), "250 Ok") << i;
  }
  EXPECT_EQ(client.Command("RCPT TO:<+15559999@relay.test>"), "452 Too many recipients");
  EXPECT_EQ(client.Command("RCPT TO:<+15550000@relay.test>"), "250 Ok");  // named already
  EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(client.Command("Subject: hi\r\n\r\nhello\r\n."), "250 Message Accepted");
  EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");

  const std::vector<std::string> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  const std::vector<std::string> recipients = EnvelopeValues(queued[0], kEnvRcptTo);
  ASSERT_EQ(recipients.size(), 100u);
  EXPECT_EQ(std::count(recipients.begin(), recipients.end(), "+15550000"), 1);
  EXPECT_EQ(std::count(recipients.begin(), recipients.end(), "+15559999"), 0);

  // A lower cap from the settings.
  folder_.Orlix(std::string(kSettings) + "SMTPIPAddressList=127.0.0.1\r\nSMTPMaxRecipients=2\r\n");
  Client capped;
  EXPECT_EQ(capped.Line(), "220 SMTP Ready");
  EXPECT_EQ(capped.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(capped.Command("RCPT TO:<+15550002@relay.test>"), "250 Ok");
  EXPECT_EQ(capped.Command("RCPT TO:<+15550003@relay.test>"), "452 Too many recipients");
}

}  // namespace
