// The outbound mail thread against scripted mail servers on loopback: what goes on the wire
// (no envelope lines, dot-stuffed data), which server is chosen, the retry schedule and the
// give-up on the manual clock, and the error notice of a relay user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/records/relay_accounts.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/mime/mime.h"
#include "platform/clock/clock.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/email/mail_queue.h"
#include "relay/email/smtp_client.h"
#include "relay/email/smtp_out.h"
#include "relay/vasp/mem_ini.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/test_support.h"

namespace {

// Replies of a HELO conversation that delivers, then QUIT.
const std::vector<std::string> kHeloAccepts = {"250 hello", "250 sender ok", "250 rcpt ok", "354 go",
                                               "250 queued", "221 bye"};
// The same with EHLO and AUTH LOGIN.
const std::vector<std::string> kAuthAccepts = {"250 hello", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok",
                                               "250 sender ok", "250 rcpt ok", "354 go", "250 queued",
                                               "221 bye"};

// Gives the host:port form that RelayHost, SMTPServer and the route line take. The port differs
// from peer to peer, so settings have to be written after the peer exists.
std::string Address(const ScriptedSmtpPeer& peer) { return "127.0.0.1:" + std::to_string(peer.Port()); }

// Compares whole lines, so an address with extra text after it does not count as a match.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& each : lines) {
    if (each == line) return true;
  }
  return false;
}

class SmtpOut : public ::testing::Test {
 protected:
  void TearDown() override { InstallClock(nullptr); }

  // Puts a message into the outgoing queue and returns its path. It uses EXPECT because a gtest
  // ASSERT cannot stand in a function that returns a value.
  std::string Queue(const std::string& text) {
    std::string path;
    EXPECT_TRUE(WriteMailQueueFile(kMailOutFolder, text, &path));
    return path;
  }
  // The names in ORLIXOUT (any kind).
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    // With an error_code, a folder that does not exist gives an empty list instead of an
    // exception. Message files and their INI files are both listed, so an empty result means that
    // neither is left.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Data() + kMailOutFolder, error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // Notices to relay users are themselves queued as incoming mail, so they are read back from that
  // folder.
  std::vector<std::string> Notices() const {
    std::vector<std::string> texts;
    for (const std::string& name : ListMailQueueFiles(kMailInFolder)) {
      texts.push_back(ReadTextFile(MailQueueFolder(kMailInFolder) + name));
    }
    return texts;
  }
  static void AddRelayUser(const std::string& phone) {
    RelayUserRecord record;
    record.SetPhoneNumber(phone);
    ASSERT_NE(ORLIXAddUser(record.bytes), 0);
  }

  RelayTestFolder folder_;
};

TEST_F(SmtpOut, RecipientsComeFromEnvelopeLinesElseFromToCcBcc) {
  struct Case {
    const char* name;
    std::string headers;
    std::vector<std::string> recipients;
  };
  const std::vector<Case> cases = {
      {"envelope lines win over To", "X-ORLIXSMTP-RCPT-TO: a@x.test \r\nX-ORLIXSMTP-RCPT-TO: b@x.test\r\nTo: c@x.test\r\n",
       {"a@x.test", "b@x.test"}},
      {"comma continues on an indented line", "To: Ann <a@x.test>,\r\n  b@x.test\r\nCc: c@x.test\r\nBcc: d@x.test\r\n",
       {"a@x.test", "b@x.test", "c@x.test", "d@x.test"}},
      {"an unindented line is no continuation", "To: a@x.test,\r\nb@x.test\r\n", {"a@x.test"}},
      {"empty values give nothing", "To: \r\nSubject: s\r\n", {}},
      {"body lines do not count", "Subject: s\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CollectMailRecipients(c.headers + "\r\nTo: body@x.test\r\n"), c.recipients);
  }
}

TEST_F(SmtpOut, SendsWithoutEnvelopeLinesAndDotStuffedThenRemovesTheFiles) {
  // Naming just the replies leaves the peer's other settings at their defaults.
  ScriptedSmtpPeer peer({.replies = kHeloAccepts});
  folder_.Orlix("RelayHost=" + Address(peer) + "\r\n");
  const std::string message =
      "X-ORLIXSMTP-RCPT-TO: hidden@far.test\r\nX-ORLIX-RCPT-TO: SMS:+1555\r\nFrom: Pat <pat@origin.test>\r\n"
      "To: shown@far.test\r\nSubject: hi\r\n\r\n.leading dot\r\n..two\r\nX-ORLIX-Body: stays\r\nend\r\n";
  Queue(message);

  RouteSmtpOutPass();
  ASSERT_TRUE(peer.WaitDone(5000));
  const std::vector<std::string> lines = peer.Lines();
  EXPECT_TRUE(HasLine(lines, "MAIL FROM:<pat@origin.test>"));
  EXPECT_TRUE(HasLine(lines, "RCPT TO:<hidden@far.test>"));
  EXPECT_TRUE(lines.size() >= 2 && lines[0].rfind("HELO ", 0) == 0);
  const std::string data = peer.Data();
  EXPECT_EQ(data.find("X-ORLIXSMTP"), std::string::npos);
  EXPECT_EQ(data.find("SMS:+1555"), std::string::npos);
  EXPECT_NE(data.find("\r\n\r\n..leading dot\r\n...two\r\n"), std::string::npos) << data;
  // Comparing the whole text after unstuffing shows that nothing else was added or lost, including
  // the X-ORLIX line in the body.
  EXPECT_EQ(RemoveDotStuffing(data),
            "From: Pat <pat@origin.test>\r\nTo: shown@far.test\r\nSubject: hi\r\n\r\n.leading dot\r\n..two\r\n"
            "X-ORLIX-Body: stays\r\nend\r\n");
  EXPECT_TRUE(OutFiles().empty());  // no INI left, and no [Routing] was ever needed
}

TEST_F(SmtpOut, ServerChoiceRouteThenMailboxThenRelayHost) {
  // The SMS user's phone is "Ann" in the recipient's address book.
  std::filesystem::create_directories(folder_.Data() + "DLists/bob@far.test");
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "DLists/bob@far.test/ADDRESS.LST", "+15550001 - Ann\r\n"));
  const std::string message =
      "From: +15550001@sms\r\nTo: bob@far.test\r\nSubject: Re: hello\r\n\r\nbody\r\n";
  struct Case {
    const char* name;
    bool route;
    bool mailbox;
    std::string relayExtra;
    std::string wantFrom;                  // MAIL FROM
    std::vector<std::string> wantInData;   // header lines as sent
  };
  // The route line outranks the mailbox, and the mailbox outranks the relay host. With a route the
  // From: and Subject: go out as written. Otherwise the chosen server's address replaces the
  // sender, and the subject gets the tag [SMS:Ann] after "Re:", with the name found in the
  // recipient's address book, unless the setting blocks it.
  const std::vector<Case> cases = {
      {"route line first, with its credentials, sender unchanged", true, true, "",
       "MAIL FROM:<+15550001@sms>", {"From: +15550001@sms", "Subject: Re: hello"}},
      {"mailbox server next, sender replaced and subject tagged", false, true, "",
       "MAIL FROM:<gw@box.test>", {"From: gw@box.test (Gate Way)", "Subject: Re: [SMS:Ann] hello"}},
      {"relay host last, replaced sender without a name", false, false, "RelayHostSender=relay@host.test\r\n",
       "MAIL FROM:<relay@host.test>", {"From: relay@host.test\r\n", "Subject: Re: [SMS:Ann] hello"}},
      {"subject left alone when blocked", false, false,
       "RelayHostSender=relay@host.test\r\nEMailSubjectBlockSender=Yes\r\n", "MAIL FROM:<relay@host.test>",
       {"Subject: Re: hello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three servers listen in each case, so a wrong choice is recorded as lines on the wrong
    // peer. The route and mailbox scripts expect a login, the relay host's script does not.
    ScriptedSmtpPeer routePeer({.replies = kAuthAccepts});
    ScriptedSmtpPeer mailboxPeer({.replies = kAuthAccepts});
    ScriptedSmtpPeer relayPeer({.replies = kHeloAccepts});
    std::string settings = "RelayHost=" + Address(relayPeer) + "\r\n" + c.relayExtra;
    // These keys have to be added before the section header below, or they would belong to the
    // mailbox section. That section is written in each case, but it takes SMSMailbox=box to select
    // it.
    if (c.mailbox) settings += "SMSMailbox=box\r\n";
    settings += "[Mailbox-box]\r\nSMTPServer=" + Address(mailboxPeer) +
                "\r\nUsername=boxuser\r\nPassword=boxpw\r\nEMailAddress=gw@box.test\r\nEMailFullName=Gate Way\r\n";
    folder_.Orlix(settings);
    std::string text = message;
    // The route line goes on top, so it is part of the headers. Its comma-separated values include
    // the server's address, the user name and the password.
    if (c.route) text = "X-ORLIX-MM4-Route-Info: relay.test, " + Address(routePeer) + ", ruser, rsecret\r\n" + text;
    Queue(text);

    RouteSmtpOutPass();
    // The reference follows the same precedence as the relay: route, then mailbox, then relay
    // host.
    ScriptedSmtpPeer& used = c.route ? routePeer : c.mailbox ? mailboxPeer : relayPeer;
    ASSERT_TRUE(used.WaitDone(5000));
    for (ScriptedSmtpPeer* other : {&routePeer, &mailboxPeer, &relayPeer}) {
      if (other != &used) {
        EXPECT_TRUE(other->Lines().empty());
      }
    }
    EXPECT_TRUE(HasLine(used.Lines(), c.wantFrom));
    EXPECT_TRUE(HasLine(used.Lines(), "RCPT TO:<bob@far.test>"));
    if (c.route) {
      EXPECT_TRUE(HasLine(used.Lines(), "AUTH LOGIN"));
      EXPECT_TRUE(HasLine(used.Lines(), Base64EncodeString("ruser")));
    }
    const std::string data = used.Data();
    for (const std::string& want : c.wantInData) EXPECT_NE(data.find(want), std::string::npos) << data;
    // The route's password must not reach the recipient, nor may the header that carried it.
    EXPECT_EQ(data.find("rsecret"), std::string::npos);
    EXPECT_EQ(data.find("Route-Info"), std::string::npos);
    EXPECT_TRUE(OutFiles().empty());
  }
}

TEST_F(SmtpOut, LocalSmsAccountGoesToTheRelaysOwnListener) {
  ASSERT_TRUE(AddUserStoreAccount("alice", true));
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  // The stored record is read, changed in one flag and written back, so the account's other fields
  // stay as they were.
  SmsAccountRecord record;
  ASSERT_TRUE(SMSFindUserRecord(users, "alice", record.bytes));
  record.SetEnableSmtpLogin(true);
  SMSAddUser(users, record.bytes);
  SMSCloseUserFile(users);

  ScriptedSmtpPeer own({.replies = kHeloAccepts});
  ScriptedSmtpPeer relay({.replies = kAuthAccepts});
  // SMTPPort points at the peer that plays the relay's own listener. The relay host is set up with
  // a login and TLS, none of which may be used for a local account: the own listener's script has
  // no AUTH replies.
  folder_.Orlix("DomainName=relay.test\r\nSMTPPort=" + std::to_string(own.Port()) + "\r\nRelayHost=" + Address(relay) +
                "\r\nRelayHostUsername=u\r\nRelayHostPassword=p\r\nRelayHostUseSSL=Yes\r\n");
  Queue("From: pat@origin.test\r\nTo: alice@relay.test\r\n\r\nhi\r\n");
  RouteSmtpOutPass();
  ASSERT_TRUE(own.WaitDone(5000));
  EXPECT_TRUE(HasLine(own.Lines(), "RCPT TO:<alice@relay.test>"));
  EXPECT_FALSE(HasLine(own.Lines(), "AUTH LOGIN"));
  EXPECT_TRUE(relay.Lines().empty());
  EXPECT_TRUE(OutFiles().empty());
}

TEST_F(SmtpOut, PermanentRefusalDropsTheRecipientAndTellsARelayUser) {
  AddRelayUser("15550001");
  // The 550 answers RCPT TO, which is permanent, so the file has to go in the first pass instead
  // of waiting for a retry. The last reply is for QUIT.
  ScriptedSmtpPeer peer({.replies = {"250 hello", "250 sender ok", "550 no such user", "221 bye"}});
  folder_.Orlix("DomainName=relay.test\r\nRelayHost=" + Address(peer) + "\r\n");
  Queue("From: 15550001@relay.test\r\nTo: gone@far.test\r\nSubject: Pics\r\n\r\nhi\r\n");
  RouteSmtpOutPass();
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_TRUE(OutFiles().empty());
  const std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  // The notice is compared whole. Its envelope line names the user by number alone, while To:
  // holds the full address.
  EXPECT_EQ(notices[0],
            "X-ORLIX-RCPT-TO: 15550001\r\nTo: 15550001@relay.test\r\n"
            "From: MMS Delivery Notification <MMS.Delivery@relay.test>\r\nSubject: ERROR: Pics\r\n\r\n"
            "An ERROR occurred routing your message to an e-mail recipient.  The MMS message that you sent to "
            "\"gone@far.test\" with subject \"Pics\" was NOT delivered.\r\n");

  // A sender outside the notice domain hears nothing.
  ScriptedSmtpPeer again({.replies = {"250 hello", "550 no", "221 bye"}});
  // The new peer has its own port, so the settings are written again. The sender keeps the same
  // number under another domain, and this time MAIL FROM is the step refused.
  folder_.Orlix("DomainName=relay.test\r\nRelayHost=" + Address(again) + "\r\n");
  Queue("From: 15550001@elsewhere.test\r\nTo: gone@far.test\r\n\r\nhi\r\n");
  RouteSmtpOutPass();
  ASSERT_TRUE(again.WaitDone(5000));
  EXPECT_TRUE(OutFiles().empty());
  // The one notice left is the first message's.
  EXPECT_EQ(Notices().size(), 1u);
}

TEST_F(SmtpOut, RetryWaitsGrowAndTheMessageIsGivenUpAfterTwoHours) {
  AddRelayUser("15550001");
  ManualClock clock;
  clock.SetLocal(2026, 12, 16, 8, 0, 0);
  InstallClock(&clock);
  // Nothing listens on port 1 of loopback: every attempt fails for now.
  folder_.Orlix("DomainName=relay.test\r\nRelayHost=127.0.0.1:1\r\n");
  const std::string path = Queue("From: 15550001@relay.test\r\nTo: far@far.test\r\nSubject: s\r\n\r\nhi\r\n");
  const std::string iniPath = CompanionIniPath(path);
  // The file is read anew on each call, because a pass rewrites it. A missing file or key gives an
  // empty string.
  auto routing = [&](const char* key) {
    const std::string text = ReadTextFile(iniPath);
    return MemIniGetString("Routing", key, "", 64, &text);
  };

  RouteSmtpOutPass();
  EXPECT_EQ(routing("RetryCount"), "1");
  EXPECT_EQ(routing("LastRetryTime"), "20261216080000");
  EXPECT_EQ(routing("FirstAttemptTime"), "20261216080000");
  clock.AdvanceMs(59'000);
  RouteSmtpOutPass();
  EXPECT_EQ(routing("RetryCount"), "1");  // one minute not yet over
  clock.AdvanceMs(1'000);
  // Exactly 60 s after the last attempt the message is due: the limit itself counts as over.
  RouteSmtpOutPass();
  EXPECT_EQ(routing("RetryCount"), "2");
  EXPECT_EQ(routing("FirstAttemptTime"), "20261216080000");

  // Waits of 2, 3, ... 15 minutes: the pass due after two hours with more than ten failures is the last.
  unsigned count = 2;
  int minutes = 1;
  // The bound on count ends the loop if the message is never given up.
  while (PathExists(path) && count < 40) {
    // The wait in minutes equals the failures so far, up to 15. From 1 minute and 2 failures, the
    // waits of 2 to 14 lead to minute 105 and those of 15 to minutes 120 and 135. At 120 the two
    // hours are not yet exceeded, so the pass at 135 gives up, with count at 16.
    const unsigned wait = count < 15 ? count : 15;
    clock.AdvanceMs(static_cast<int64_t>(wait) * 60'000);
    minutes += static_cast<int>(wait);
    RouteSmtpOutPass();
    if (PathExists(path)) {
      EXPECT_EQ(routing("RetryCount"), std::to_string(++count));
    }
  }
  EXPECT_FALSE(PathExists(path));
  EXPECT_GT(count, 10u);
  EXPECT_GT(minutes, 120);
  EXPECT_LE(minutes - 15, 120);  // the pass before was still inside the two hours
  EXPECT_TRUE(OutFiles().empty());
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_NE(Notices()[0].find("\"far@far.test\""), std::string::npos);
}

TEST_F(SmtpOut, WithoutFirstAttemptTimeNoPassGivesUp) {
  ManualClock clock;
  clock.SetLocal(2026, 12, 16, 8, 0, 0);
  InstallClock(&clock);
  folder_.Orlix("RelayHost=127.0.0.1:1\r\n");
  const std::string path = Queue("From: a@origin.test\r\nTo: far@far.test\r\n\r\nhi\r\n");
  // The hand-written INI has far more than ten failures and a last attempt an hour ago, so the
  // message is due. Without FirstAttemptTime its age cannot be told, and the pass must just try
  // again and count to 51.
  ASSERT_TRUE(WriteTextFile(CompanionIniPath(path),
                            "[Recipients]\r\nRecip1=far@far.test\r\n[Routing]\r\nRetryCount=50\r\n"
                            "LastRetryTime=20261216070000\r\n"));
  RouteSmtpOutPass();
  EXPECT_TRUE(PathExists(path));
  const std::string text = ReadTextFile(CompanionIniPath(path));
  EXPECT_EQ(MemIniGetString("Routing", "RetryCount", "", 64, &text), "51");
  // The recipient has to survive the rewriting of the INI, or later passes would have nobody to
  // send to.
  EXPECT_EQ(MemIniGetString("Recipients", "Recip1", "", 64, &text), "far@far.test");
}

TEST_F(SmtpOut, FileWithoutRecipientsAndOrphanedIniDisappear) {
  // The To: line stands after the blank line and so is body text, which leaves this message
  // without a recipient.
  const std::string path = Queue("From: a@origin.test\r\nSubject: none\r\n\r\nTo: body@x.test\r\n");
  // This INI has no message file beside it, so a recipient listed in it has nothing to be sent.
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "ORLIXOUT/0BADF00D.INI", "[Recipients]\r\nRecip1=x@y.test\r\n"));
  RouteSmtpOutPass();
  EXPECT_TRUE(OutFiles().empty());
}

}  // namespace
