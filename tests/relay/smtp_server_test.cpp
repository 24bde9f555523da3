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
#include "foundation/http/door/door.h"
#include "relay/web/relay_listeners.h"
#include "tests/support/child_process.h"
#include "tests/support/line_session.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kSettings[] = "DomainName=relay.test\r\n";
constexpr char kLoginRequired[] = "550 Sender not authorised, authentication required";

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

  // The greeting, then a message from a@example.test to +15550001 up to DATA's answer.
  void StartMessage() {
    EXPECT_EQ(Line(), "220 SMTP Ready");
    EXPECT_EQ(Command("HELO client.test"), "250 Ok");
    EXPECT_EQ(Command("MAIL FROM:<a@example.test>"), "250 Ok");
    EXPECT_EQ(Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
    EXPECT_EQ(Command("DATA"), "354 Ok, end with \".\" on a new line...");
  }

  // AUTH LOGIN with the name as initial response and the password at the prompt.
  void LogIn(const std::string& name, const std::string& password) {
    Send("AUTH LOGIN " + Base64EncodeBuffer(name) + "\r\n");
    EXPECT_EQ(Line(), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(Command(Base64EncodeBuffer(password)), "235 Ok");
  }
};

// A relay user: a phone number and its alias.
void AddSubscriber(const std::string& phone, const std::string& alias) {
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, phone);
  SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, alias);
  ASSERT_NE(ORLIXAddUser(record), 0);
}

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
  EXPECT_EQ(client.Line(), "250-SIZE 10485760");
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
  EXPECT_EQ(client.Line(), "250-SIZE");  // a listed peer: no limit of the anonymous kind
  EXPECT_EQ(client.Line(), "250 HELP");
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "550 Recipient unknown or not local");
}

TEST_F(SmtpServer, LoginWithPromptsAndInitialResponseAndGrowingWaits) {
  AddSmsAccount("texter", "");
  AddSmsAccount("elsewhere", "10.9.9.9");
  std::vector<uint32_t>& waits = RelayTestFolder::FailedLoginWaits();  // recorded, not waited
  {
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    // The prompts ask for the user name, then the password.
    EXPECT_EQ(client.Command("AUTH LOGIN"), "334 VXNlcm5hbWU6");
    EXPECT_EQ(client.Command(Base64EncodeBuffer("texter")), "334 UGFzc3dvcmQ6");
    EXPECT_EQ(client.Command(Base64EncodeBuffer("Secret")), "235 Ok");

    // Failures wait 5 s times their count before the answer, and the session goes on; the
    // password in another letter case is a failure too.
    for (unsigned failure = 1; failure <= 3; ++failure) {
      client.Send("AUTH LOGIN " + Base64EncodeBuffer("texter") + "\r\n");
      EXPECT_EQ(client.Line(), "334 UGFzc3dvcmQ6");
      client.Send(Base64EncodeBuffer(failure == 3 ? "SECRET" : "wrong") + "\r\n");
      EXPECT_EQ(client.Line(), "535 Authentication Failed") << "failure " << failure;
      ASSERT_EQ(waits.size(), failure);
      EXPECT_EQ(waits.back(), 5000u * failure);
    }
    // The failed login withdrew the earlier one: outside mail is refused again.
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
    EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "550 Recipient unknown or not local");
    // A right login after failures: the account may relay outside.
    client.LogIn("texter", "Secret");
    EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "250 Ok");

    // RestrictIPAddress: the right password from another address fails.
    client.Send("AUTH LOGIN " + Base64EncodeBuffer("elsewhere") + "\r\n");
    EXPECT_EQ(client.Line(), "334 UGFzc3dvcmQ6");
    client.Send(Base64EncodeBuffer("Secret") + "\r\n");
    EXPECT_EQ(client.Line(), "535 Authentication Failed");
    EXPECT_EQ(waits.size(), 4u);
  }
}

TEST_F(SmtpServer, SenderListsLastOneTransactionAndAccountsTheSession) {
  AddSmsAccount("texter@relay.test", "127.0.0.1", 177);
  AddSmsAccount("fenced@relay.test", "10.9.9.9");
  folder_.Orlix(std::string(kSettings) + "[AuthEMail]\r\nUser1=*@trusted.test,+447700900100\r\nUser2=both@*\r\n"
                "[AuthEMailSMS]\r\nUser1=*@texts.test\r\nUser2=both@*\r\n");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  // Not authorised: a number that is no relay user is refused.
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), kLoginRequired);
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  // [AuthEMail]: authorised for this transaction.
  EXPECT_EQ(client.Command("MAIL FROM:<ops@trusted.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<+15550001@relay.test>"), kLoginRequired);
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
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
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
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
  client.StartMessage();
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

// A command line must come whole within MailCommandTimeout (120 s) from when the door waits
// for it, however its bytes trickle in; message data must average MailMinimumDataRate (1024
// bytes a second) once MailMinimumDataRateGrace (30 s) have passed.
TEST_F(SmtpServer, ALineOrAMessageTrickledInEndsTheSessionAtItsDeadline) {
  folder_.Orlix(std::string(kSettings) + "SMTPIPAddressList=127.0.0.1\r\n");
  ManualClock clock;
  InstallClock(&clock);
  // The door holds the connections (their waits have begun) before the time moves.
  const auto waiting = [](unsigned count) {
    return WaitUntil(10000, [count] { return DoorWaitingCount(kRelaySmtpDoorPort) == count; });
  };
  const auto advance = [&clock](int64_t ms) {
    clock.AdvanceMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the door's sweep looks
  };
  {
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    ASSERT_TRUE(waiting(1));
    client.Send("NO");
    advance(119000);
    client.Send("O");
    EXPECT_FALSE(client.Ended(200));
    advance(1000);
    EXPECT_TRUE(client.Ended(5000)) << "a line trickled in past its 120 s";
  }
  {
    Client steady;
    Client slow;
    steady.StartMessage();
    slow.StartMessage();
    ASSERT_TRUE(waiting(2));
    steady.Send("Subject: steady\r\n\r\n");
    slow.Send("Subject: slow\r\n\r\n" + std::string(1024, 'x') + "\r\n");
    for (int second = 1; second <= 40; ++second) {
      steady.Send(std::string(2046, 's') + "\r\n");
      advance(1000);
      if (second == 29) {
        EXPECT_FALSE(slow.Ended(50)) << "within its grace";
      }
    }
    EXPECT_TRUE(slow.Ended(5000)) << "a message slower than its rate";
    EXPECT_EQ(steady.Command("."), "250 Message Accepted");
  }
  InstallClock(nullptr);
  EXPECT_EQ(Queued().size(), 1u);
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
                                          : "552 Transaction failed - Message exceeds maximum allowed size");
    // Each DATA ends the transaction: no recipients are left.
    EXPECT_EQ(client.Command("DATA"), "503 Invalid sequence, no recipients (RCPT TO) specified");
  }
  // An empty message, its terminator in a packet of its own.
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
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
    EXPECT_EQ(client.Command("DATA"), "554 No valid recipients");
    EXPECT_TRUE(Queued().empty());

    client.LogIn("alice", "Secret");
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
  EXPECT_EQ(capped.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(capped.Command("RCPT TO:<+15550001@relay.test>"), "250 Ok");
  EXPECT_EQ(capped.Command("RCPT TO:<+15550002@relay.test>"), "250 Ok");
  EXPECT_EQ(capped.Command("RCPT TO:<+15550003@relay.test>"), "452 Too many recipients");
}

// Mail from a client that has not logged in may not name one of the relay's own subscribers
// (a number or alias at its own domains) as its sender, in MAIL FROM or in any address of a
// From: header, however it is spelt: the recipient's phone would show that subscriber. A
// login, a listed peer, or another domain may. A refused MAIL FROM opens no transaction.
TEST_F(SmtpServer, AnonymousMailClaimingALocalSubscriberIsRefusedInEverySpelling) {
  AddSmsAccount("texter", "");
  constexpr char kAccepted[] = "250 Message Accepted";
  constexpr char kNoSender[] = "503 Invalid sequence, no sender (MAIL FROM) specified";
  struct Case {
    const char* settings;
    bool login;  // AUTH LOGIN as texter first
    const char* mailFrom;
    const char* mailFromReply;
    const char* fromHeader;  // the message's From: header (empty when MAIL FROM is refused)
    const char* dataReply;
  };
  const Case cases[] = {
      // MAIL FROM naming a subscriber.
      {"", false, "<+4790000001@relay.test>", kLoginRequired, "", ""},
      {"", false, "<4790000001@RELAY.TEST>", kLoginRequired, "", ""},
      {"", false, "<shop@relay.test>", kLoginRequired, "", ""},  // the alias
      {"", false, "+4790000001", kLoginRequired, "", ""},        // no domain
      {"", false, "<+4790000001@alias.test>", kLoginRequired, "", ""},
      {"", false, "<+4790000001/TYPE=PLMN@relay.test>", kLoginRequired, "", ""},
      {"", false, "<+4790000099@relay.test>", kLoginRequired, "", ""},  // a number that is no user
      {"", false, "<shop@relay.test.>", kLoginRequired, "", ""},        // the root dot
      {"", false, "<+4790000001@relay.test.>", kLoginRequired, "", ""},
      {"", false, "<SHOP@RELAY.TEST.>", kLoginRequired, "", ""},
      {"", false, "<shop@[127.0.0.1]>", kLoginRequired, "", ""},  // the relay's own address
      {"", false, "<shop@[IPv6:::1]>", kLoginRequired, "", ""},
      {"", false, "<shop@[127.000.000.001]>", kLoginRequired, "", ""},  // RFC 5321 allows the zeros
      {"", false, "<shop@mms.relay.test>", kLoginRequired, "", ""},  // its host name
      {"", false, "<\"shop\"@relay.test>", kLoginRequired, "", ""},
      {"", false, "<@hop.example:shop@relay.test>", kLoginRequired, "", ""},  // a source route
      {"", false, "shop@relay.test. SIZE=100", kLoginRequired, "", ""},
      {"", false, "<+47-900-00-001@relay.test>", kLoginRequired, "", ""},
      // From: naming a subscriber.
      {"", false, "<+4790000001@outside.test>", "250 Ok", "From: +4790000001@relay.test", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: \"Bob\" <shop@relay.test>", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: shop@relay.test.", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: <shop@[127.0.0.1]>", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: Bob <bob@outside.test>, shop@relay.test", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: bob@outside.test,\r\n\tShop <shop@relay.test>",
       kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From:\r\n shop@relay.test", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: =?utf-8?B?c2hvcEByZWxheS50ZXN0?=", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: =?utf-8?q?Shop?= <SHOP@Relay.Test.>", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From : shop@relay.test", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: shop@[127.000.000.001]", kLoginRequired},
      // A group (RFC 6854 allows one in From:), as its first member and as its last.
      {"", false, "<bob@outside.test>", "250 Ok", "From: Staff: shop@relay.test, bob@outside.test;", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: Staff: bob@outside.test, shop@relay.test;", kLoginRequired},
      {"", false, "<bob@outside.test>", "250 Ok", "From: bob@outside.test\r\nFrom: shop@relay.test", kLoginRequired},
      // Strangers, however close to a subscriber they look.
      {"", false, "<bob@outside.test>", "250 Ok", "From: Bob <bob@outside.test>", kAccepted},
      {"", false, "<postmaster@relay.test>", "250 Ok", "From: postmaster@relay.test", kAccepted},
      {"", false, "<>", "250 Ok", "From: MAILER-DAEMON@outside.test", kAccepted},  // a bounce
      {"", false, "<shop@outside.test>", "250 Ok", "From:\r\n shop@outside.test", kAccepted},
      {"", false, "<shop@[192.0.2.1]>", "250 Ok", "From: shop@relay.test.example", kAccepted},
      {"", false, "<bob@outside.test>", "250 Ok", "From: Friends: bob@outside.test, shop@outside.test;", kAccepted},
      {"", false, "<bob@outside.test>", "250 Ok", "From: undisclosed-recipients:;", kAccepted},
      {"", false, "<bob@outside.test>", "250 Ok", "From: \"Shop\" <bob@outside.test>, =?utf-8?q?a?= <a@b.test>",
       kAccepted},
      // A sender list trusts the address claimed: no proof.
      {"[AuthEMail]\r\nUser1=*@relay.test\r\n", false, "<+4790000001@relay.test>", kLoginRequired, "", ""},
      {"[AuthEMail]\r\nUser1=*@outside.test\r\n", false, "<a@outside.test>", "250 Ok",
       "From: +4790000001@relay.test", kLoginRequired},
      // Who logged in or is a listed peer may.
      {"", true, "<+4790000001@relay.test>", "250 Ok", "From: +4790000001@relay.test", kAccepted},
      {"SMTPIPAddressList=127.0.0.1\r\n", false, "<shop@relay.test.>", "250 Ok", "From: shop@[127.0.0.1]", kAccepted},
  };
  AddSubscriber("+4790000001", "shop");
  AddSubscriber("+4790000002", "other");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.mailFrom + " / " + c.fromHeader);
    folder_.Orlix(std::string(kSettings) + "DomainNameAlias1=alias.test\r\nHostName=mms.relay.test\r\n" + c.settings);
    const size_t queuedBefore = Queued().size();
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    if (c.login) {
      client.LogIn("texter", "Secret");
    }
    EXPECT_EQ(client.Command(std::string("MAIL FROM:") + c.mailFrom), c.mailFromReply);
    if (c.dataReply[0] == '\0') {
      // No transaction: neither a recipient nor a message.
      EXPECT_EQ(client.Command("RCPT TO:<+4790000002@relay.test>"), kNoSender);
      EXPECT_EQ(client.Command("DATA"), "503 Invalid sequence, no recipients (RCPT TO) specified");
    } else {
      EXPECT_EQ(client.Command("RCPT TO:<+4790000002@relay.test>"), "250 Ok");
      EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
      EXPECT_EQ(client.Command(std::string(c.fromHeader) + "\r\nSubject: hi\r\n\r\nhello\r\n."), c.dataReply);
    }
    EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
    EXPECT_EQ(Queued().size(), queuedBefore + (std::string(c.dataReply) == kAccepted ? 1u : 0u));
  }
}

// RFC 5321's order: RCPT TO and DATA only in a transaction that an accepted MAIL FROM opened,
// and DATA after every recipient was refused is refused itself; the session goes on.
TEST_F(SmtpServer, RecipientsAndDataNeedAnAcceptedSenderAndRecipient) {
  AddSubscriber("+4790000001", "shop");
  Client client;
  EXPECT_EQ(client.Line(), "220 SMTP Ready");
  EXPECT_EQ(client.Command("EHLO client.test"), "250-Ok");
  for (int line = 0; line < 3; ++line) client.Line();
  constexpr char kNoSender[] = "503 Invalid sequence, no sender (MAIL FROM) specified";
  constexpr char kNoRecipients[] = "503 Invalid sequence, no recipients (RCPT TO) specified";
  EXPECT_EQ(client.Command("RCPT TO:<+4790000001@relay.test>"), kNoSender);
  EXPECT_EQ(client.Command("DATA"), kNoRecipients);
  // A refused MAIL FROM, as a pipelining client sends it with what follows.
  client.Send("MAIL FROM:<shop@relay.test>\r\nRCPT TO:<+4790000001@relay.test>\r\nDATA\r\n");
  EXPECT_EQ(client.Line(), kLoginRequired);
  EXPECT_EQ(client.Line(), kNoSender);
  EXPECT_EQ(client.Line(), kNoRecipients);
  // Every recipient refused: DATA is refused with 554, and the transaction stays open.
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<nobody@relay.test>"), "550 Recipient unknown or not local");
  EXPECT_EQ(client.Command("RCPT TO:<bob@outside.test>"), "550 Recipient unknown or not local");
  EXPECT_EQ(client.Command("DATA"), "554 No valid recipients");
  EXPECT_EQ(client.Command("RCPT TO:<+4790000001@relay.test>"), "250 Ok");
  EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(client.Command("Subject: hi\r\n\r\nhello\r\n."), "250 Message Accepted");
  // The message ended the transaction; RSET does too.
  EXPECT_EQ(client.Command("RCPT TO:<+4790000001@relay.test>"), kNoSender);
  EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
  EXPECT_EQ(client.Command("RCPT TO:<nobody@relay.test>"), "550 Recipient unknown or not local");
  EXPECT_EQ(client.Command("RSET"), "250 Ok");
  EXPECT_EQ(client.Command("DATA"), kNoRecipients);
  EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
  EXPECT_EQ(Queued().size(), 1u);
}

// Anonymous mail is held to SMTPAnonymousSizeLimit (10 MB by default), announced in EHLO and
// refused with 552 whether declared with SIZE= or sent; a login lifts it, MMSMessageSizeLimitMM4
// holds for all, and 0 keeps no limit of its own.
TEST_F(SmtpServer, AnonymousMailHasASizeLimitOfItsOwn) {
  AddSmsAccount("texter", "");
  constexpr char kDeclaredTooLarge[] = "552 Message size exceeds fixed maximum message size";
  constexpr char kSentTooLarge[] = "552 Transaction failed - Message exceeds maximum allowed size";
  {
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    EXPECT_EQ(client.Command("EHLO client.test"), "250-Ok");
    EXPECT_EQ(client.Line(), "250-AUTH LOGIN");
    EXPECT_EQ(client.Line(), "250-SIZE 10485760");
    EXPECT_EQ(client.Line(), "250 HELP");
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.test> SIZE=10485761"), kDeclaredTooLarge);
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.test> BODY=8BITMIME size=10485760"), "250 Ok");
  }
  struct Case {
    const char* settings;
    bool login;
    const char* ehloSize;
    size_t size;  // of the message sent
    const char* reply;
  };
  const Case cases[] = {
      {"SMTPAnonymousSizeLimit=1\r\n", false, "250-SIZE 1024", 1024, "250 Message Accepted"},
      {"SMTPAnonymousSizeLimit=1\r\n", false, "250-SIZE 1024", 1025, kSentTooLarge},
      {"SMTPAnonymousSizeLimit=1\r\n", true, "250-SIZE", 5000, "250 Message Accepted"},
      {"SMTPAnonymousSizeLimit=2\r\nMMSMessageSizeLimitMM4=1\r\n", false, "250-SIZE 1024", 1025, kSentTooLarge},
      {"SMTPAnonymousSizeLimit=1\r\nMMSMessageSizeLimitMM4=2\r\n", true, "250-SIZE 2048", 2049, kSentTooLarge},
      {"SMTPAnonymousSizeLimit=0\r\n", false, "250-SIZE", 20000, "250 Message Accepted"},
  };
  AddSubscriber("+4790000002", "other");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.login ? " login " : " ") + std::to_string(c.size));
    folder_.Orlix(std::string(kSettings) + c.settings);
    Client client;
    EXPECT_EQ(client.Line(), "220 SMTP Ready");
    if (c.login) {
      client.LogIn("texter", "Secret");
    }
    EXPECT_EQ(client.Command("EHLO client.test"), "250-Ok");
    EXPECT_EQ(client.Line(), "250-AUTH LOGIN");
    EXPECT_EQ(client.Line(), c.ehloSize);
    EXPECT_EQ(client.Line(), "250 HELP");
    EXPECT_EQ(client.Command("MAIL FROM:<a@example.test>"), "250 Ok");
    EXPECT_EQ(client.Command("RCPT TO:<+4790000002@relay.test>"), "250 Ok");
    EXPECT_EQ(client.Command("DATA"), "354 Ok, end with \".\" on a new line...");
    const std::string header = "Subject: size\r\n\r\n";
    client.Send(header + std::string(c.size - header.size(), 'x') + "\r\n.\r\n");
    EXPECT_EQ(client.Line(), c.reply);
    EXPECT_EQ(client.Command("QUIT"), "221 Goodbye");
  }
}

}  // namespace
