/*
 * Holds whole POP3 conversations over loopback with the relay's own session code and compares the
 * answer lines, then the files left on disk. The fixture points the process at a fresh data folder
 * with one account, alice, and tests add further accounts and message files before they connect. A
 * client must take the greeting, log in with USER and PASS or with APOP, and only then ask for
 * mail. Message numbers stay fixed for the session, and deletions are carried out at QUIT. Data
 * folder, login delay and door are shared by the process, so sessions are stopped after each test.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/records/sms_account_record.h"
#include "platform/clock/clock.h"
#include "platform/digest/md5.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/email/inbound_mail.h"
#include "relay/email/pop3_server.h"
#include "relay/email/smtp_server.h"
#include "foundation/http/door/door.h"
#include "relay/web/relay_listeners.h"
#include "tests/support/child_process.h"
#include "tests/support/line_session.h"
#include "tests/support/test_support.h"

namespace {

// Creates the account first, then reads its record back, changes three fields and stores it again,
// so the other fields keep what the creation gave them. A failed ASSERT leaves only this helper;
// the calling test goes on.
void AddAccount(const std::string& name, const std::string& password, bool mailLogin,
                const std::string& restriction = "") {
  ASSERT_TRUE(AddUserStoreAccount(name, true));
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  SmsAccountRecord record;
  ASSERT_TRUE(SMSFindUserRecord(users, name.c_str(), record.data()));
  record.SetPassword(password);
  record.SetEnableSmtpLogin(mailLogin);
  record.SetRestrictIPAddress(restriction);
  SMSAddUser(users, record.data());
  SMSCloseUserFile(users);
}

// Creates the folder as well as naming it, because a new account may not have one yet. The tests
// append file names straight to the result, so it has to end with a separator.
std::string QueueFolder(const std::string& account) {
  char folder[kQuillonPathSize];
  EXPECT_TRUE(GetUserQueueDirectory(folder, account.c_str()));
  EXPECT_TRUE(CreateDirectoryPath(folder));
  return folder;
}

std::string MmsFolder(const std::string& account) {
  char folder[kQuillonPathSize];
  EXPECT_TRUE(GetUserMMSQDirectory(folder, account.c_str()));
  EXPECT_TRUE(CreateDirectoryPath(folder));
  return folder;
}

// A POP3 client on loopback talking to one session of the server on its own thread.
class Pop3Client : public LineSession {
 public:
  // The server speaks first, so the greeting is read during construction. Left unread, it would be
  // taken for the answer to the first command, and each later answer would be one behind.
  Pop3Client() : LineSession(ThreadProcessConnectionPOP3), greeting_(Line()) {}
  const std::string& greeting() const { return greeting_; }
  // The lines of a multi-line answer up to its terminator, joined with CR LF, as on the wire.
  std::string Body() {
    // Doubled dots are kept as they came, so tests can check them. A closed connection ends the
    // loop too; otherwise a session that broke off before the terminator would keep it running
    // forever.
    std::string text;
    for (std::string line = Line(); line != "." && line != "<closed>"; line = Line()) text += line + "\r\n";
    return text;
  }

 private:
  std::string greeting_;
};

struct Pop3Fixture : ::testing::Test {
  TempDir data;
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(data));
    AddAccount("alice", "secret", true);
    // A failed login normally makes the server wait. The empty function takes that wait away, so
    // the many refused logins below cost no time.
    SetFailedLoginSleepForTest([](uint32_t) {});
  }
  void TearDown() override {
    StopDoorForTest();  // the sessions' connections still waiting, and the workers they used
    // Put back only after the door has stopped, so that no session of this test is still using the
    // replacement.
    SetFailedLoginSleepForTest(nullptr);
  }
};

using Pop3Server = Pop3Fixture;

TEST_F(Pop3Server, LoginRulesAndCommandsOutsideTheirState) {
  AddAccount("nomail", "pw", false);
  // The client connects from loopback, outside 10.1.1.*, so this account is refused even with the
  // right password.
  AddAccount("fenced", "pw", true, "10.1.1.*");
  struct Case {
    const char* user;
    const char* password;
    bool ok;
    const char* ignoreCase = nullptr;  // [TOLLAN] PasswordsIgnoreCase
  } cases[] = {
      {"alice", "secret", true},
      {"ALICE", "secret", true},   // the name without regard to case
      {"alice", "SECRET", false},  // the password exactly
      {"alice", "SECRET", true, "Yes"},
      {"alice", "wrong", false},
      {"nobody", "secret", false},
      {"nomail", "pw", false},     // no mail access
      {"fenced", "pw", false},     // loopback is outside the account's addresses
  };
  for (const Case& c : cases) {
    // Written before the client connects and again for each row, so a row's setting is in place
    // before its session begins.
    ASSERT_TRUE(IniWriteString(data.File("TOLLAN.INI"), "TOLLAN", "PasswordsIgnoreCase", c.ignoreCase));
    Pop3Client client;
    EXPECT_EQ(client.Command("STAT"), "-ERR Invalid Command");
    EXPECT_EQ(client.Command("QUIT"), "-ERR Invalid Command");  // the session goes on
    // USER gets the same answer for "nobody" as for alice. The refusal comes at PASS, as a bare
    // -ERR that does not tell an unknown name from a wrong password or a closed account.
    EXPECT_EQ(client.Command(std::string("user ") + c.user), "+OK Password Required");
    EXPECT_EQ(client.Command(std::string("PASS ") + c.password), c.ok ? "+OK" : "-ERR") << c.user;
    EXPECT_EQ(client.Command("NOOP"), c.ok ? "+OK" : "<closed>") << c.user;  // a failure ends the session
  }
}

// A client has MailCommandTimeout (120 s) for a whole command line from when the server
// waits for it, however its bytes trickle in.
TEST_F(Pop3Server, ALineTrickledInEndsTheSessionAtItsDeadline) {
  ManualClock clock;
  InstallClock(&clock);
  // Declared after the clock and before the client, so destruction runs client, clock reset,
  // clock: the manual clock is uninstalled before it is destroyed, even when an ASSERT leaves the
  // test early.
  struct ClockBack {
    ~ClockBack() { InstallClock(nullptr); }
  } clockBack;
  Pop3Client client;
  EXPECT_EQ(client.greeting().rfind("+OK", 0), 0u) << client.greeting();
  // The door holds the connection (its wait has begun) before the time moves.
  ASSERT_TRUE(WaitUntil(10000, [] { return DoorWaitingCount(kRelayPop3DoorPort) == 1; }));
  client.Send("US");
  // One second short of the limit. The "E" that arrives now must not start a new 120 s: 119000 ms
  // plus the 1000 ms below is exactly the deadline counted from the start of the wait.
  clock.AdvanceMs(119000);
  client.Send("E");
  EXPECT_FALSE(client.Ended(500));
  clock.AdvanceMs(1000);
  EXPECT_TRUE(client.Ended(5000));
}

TEST_F(Pop3Server, ApopTakesTheDigestOfThePasswordAndOfItsOtherLetterCasesOnlyWithTheSetting) {
  struct Case {
    const char* form;
    const char* ignoreCase;
    bool ok;
  };
  // The account's password is "secret". A digest made from "SECRET" is refused by default and
  // accepted once PasswordsIgnoreCase is Yes, although the server sees only the digest and has to
  // try the other letter case itself.
  for (const Case& c : {Case{"SECRET", nullptr, false}, Case{"secret", nullptr, true}, Case{"SECRET", "Yes", true}}) {
    ASSERT_TRUE(IniWriteString(data.File("TOLLAN.INI"), "TOLLAN", "PasswordsIgnoreCase", c.ignoreCase));
    Pop3Client client;
    const std::string& greeting = client.greeting();
    ASSERT_EQ(greeting.rfind("+OK POP3 Server Ready <", 0), 0u) << greeting;
    // The stamp runs from the opening angle bracket to the end of the line; both brackets are part
    // of the text that is hashed with the password.
    const std::string stamp = greeting.substr(greeting.find('<'));
    char digest[33];
    MD5HexString((stamp + c.form).c_str(), digest);
    std::string upper(digest);
    // The digest is sent in capitals, so the server must compare hex digits without regard to
    // case, whatever the password setting says.
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(client.Command("APOP alice " + upper), c.ok ? "+OK" : "-ERR") << c.form;
    if (!c.ok) continue;
    // Shows that APOP alone logs in, with no USER before it. An empty mailbox still answers LIST
    // with +OK and the closing dot.
    EXPECT_EQ(client.Command("STAT"), "+OK 0 0");
    EXPECT_EQ(client.Command("LIST"), "+OK");
    EXPECT_EQ(client.Line(), ".");
  }
  Pop3Client client;
  // The right length and form but the wrong value; as with PASS, the failure ends the session.
  EXPECT_EQ(client.Command("APOP alice 0123456789abcdef0123456789abcdef"), "-ERR");
  EXPECT_EQ(client.Line(), "<closed>");
}

TEST_F(Pop3Server, ListsRetrievesAndDeletesOnlyAtQuit) {
  const std::string queue = QueueFolder("alice");
  const std::string mms = MmsFolder("alice");
  ASSERT_TRUE(CreateDirectoryPath(queue + "sub/"));
  // A text beginning with a dot, a UCS-2 message in a sub-folder, 8-bit data, a lone segment
  // and a stored e-mail whose body holds a line of one dot.
  ASSERT_TRUE(WriteTextFile(queue + "A.REQ", "[SMS]\r\nSender=+4711\r\nPhoneNumber=+4722\r\nData=.hidden\\r\\n.\\r\\nend\r\n"));
  // dcs 08 marks UCS-2, two bytes a character: 0048 is H and 0069 is i, so the mail's body is
  // "Hi".
  ASSERT_TRUE(WriteTextFile(queue + "sub/B.REQ", "[SMS]\r\nSender=+4733\r\nbinary=Yes\r\ndcs=08\r\nData=00480069\r\n"));
  ASSERT_TRUE(WriteTextFile(queue + "C.REQ", "[SMS]\r\nSender=+4744\r\nbinary=Yes\r\ndcs=F5\r\nData=0102FF\r\n"));
  // The header names this as part 1 of 2 and the other part is absent. Such a segment is not
  // offered to the client and must still be on disk at the end.
  ASSERT_TRUE(WriteTextFile(queue + "SAR-4755-1-2-1.req", "[SMS]\r\nSender=+4755\r\nUDH=0500030102 01\r\nData=x\r\n"));
  const std::string stored = "From: a@example.test\r\nSubject: hi\r\n\r\nline one\r\n.\r\n..two\r\n";
  ASSERT_TRUE(WriteTextFile(mms + "M1.RFC", stored));

  {
    Pop3Client client;
    client.Command("USER alice");
    ASSERT_EQ(client.Command("PASS secret"), "+OK");
    EXPECT_EQ(client.Command("UIDL"), "+OK");
    // Queued messages come first, the folder's own files before those of its sub-folder, and
    // stored e-mails last. The sub-folder is shown with a backslash, and the lone segment has no
    // number.
    EXPECT_EQ(client.Body(), "1 A.REQ\r\n2 C.REQ\r\n3 sub\\B.REQ\r\n4 M1.RFC\r\n");
    // The size is that of the file on disk; dots doubled during sending are not counted.
    EXPECT_EQ(client.Command("LIST 4"), "+OK 4 " + std::to_string(stored.size()));
    // With four messages only 1 to 4 are valid, so 0, 5, 9 and a word all get the same error.
    for (const char* bad : {"RETR 0", "RETR 5", "DELE x", "LIST 9", "UIDL 0"}) {
      EXPECT_EQ(client.Command(bad), "-ERR Invalid Message Number") << bad;
    }
    EXPECT_EQ(client.Command("TOP 1 0"), "-ERR Invalid Command");

    EXPECT_EQ(client.Command("RETR 1").rfind("+OK ", 0), 0u);
    const std::string first = client.Body();
    EXPECT_NE(first.find("To: alice@"), std::string::npos) << first;
    EXPECT_NE(first.find("From: +4711.sms@"), std::string::npos) << first;
    EXPECT_NE(first.find("X-SarvoSMS-Recip: +4722\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Subject: +4711 - SMS text message\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\r\n\r\n..hidden\r\n..\r\nend\r\n"), std::string::npos) << first;

    client.Command("RETR 3");
    const std::string ucs2 = client.Body();
    EXPECT_NE(ucs2.find("Subject: +4733 - SMS text message\r\n\r\nHi\r\n"), std::string::npos) << ucs2;
    client.Command("RETR 2");
    const std::string binary = client.Body();
    EXPECT_NE(binary.find("Subject: +4744 - SMS binary message\r\n\r\n0102FF\r\n"), std::string::npos) << binary;

    client.Command("RETR 4");
    // A stored e-mail goes out as it is, except that a line beginning with a dot gains one more:
    // "." becomes ".." and "..two" becomes "...two".
    EXPECT_EQ(client.Body(), "From: a@example.test\r\nSubject: hi\r\n\r\nline one\r\n..\r\n...two\r\n");

    EXPECT_EQ(client.Command("DELE 1"), "+OK");
    // RSET takes back the mark on message 1, which is why A.REQ survives QUIT. The marks on 4 and
    // 3 come after it and stand.
    EXPECT_EQ(client.Command("RSET"), "+OK");
    EXPECT_EQ(client.Command("DELE 4"), "+OK");
    EXPECT_EQ(client.Command("DELE 3"), "+OK");
    EXPECT_EQ(client.Command("STAT").rfind("+OK 4 ", 0), 0u);  // still listed until QUIT
    EXPECT_TRUE(FileExists((mms + "M1.RFC").c_str()));
    EXPECT_EQ(client.Command("QUIT"), "+OK");
    EXPECT_EQ(client.Line(), "<closed>");
  }
  EXPECT_TRUE(FileExists((queue + "A.REQ").c_str()));
  EXPECT_FALSE(FileExists((queue + "sub/B.REQ").c_str()));
  EXPECT_FALSE(FileExists((mms + "M1.RFC").c_str()));
  EXPECT_TRUE(FileExists((queue + "SAR-4755-1-2-1.req").c_str()));
}

// Mail the SMTP server took for two mailboxes, both as blind copies: the copy each reader
// fetches carries none of the relay's envelope lines (every recipient, the client's address,
// the account).
TEST_F(Pop3Server, MailboxCopyOfSmtpMailShowsNoEnvelopeLines) {
  AddAccount("carol", "pw", true);
  // Filled in by hand in place of an SMTP conversation, with the values a logged-in client would
  // leave behind.
  SmtpSession session;
  session.peer = "192.0.2.44";
  session.heloName = "client.test";
  session.mailFromText = "<sender@example.test>";
  session.authorised = session.loggedIn = true;
  session.accountName = "texter";
  session.recipients = {"LOCALEMAIL:alice", "LOCALEMAIL:carol"};
  // The headers name neither alice nor carol, so both are blind copies: any "carol" in alice's
  // copy could only come from the relay's own lines.
  const std::string data = "From: sender@example.test\r\nSubject: hi\r\n\r\nbody\r\n";
  EXPECT_FALSE(ProcessSMTPInMessage("", BuildSmtpInMessage(session, data)).failed);

  Pop3Client client;
  client.Command("USER alice");
  ASSERT_EQ(client.Command("PASS secret"), "+OK");
  ASSERT_EQ(client.Command("RETR 1").rfind("+OK", 0), 0u);
  const std::string copy = client.Body();
  // The headers and body must arrive unchanged and adjoining, so removing the envelope lines may
  // not take any of the mail with it.
  EXPECT_NE(copy.find("\r\nSubject: hi\r\n\r\nbody\r\n"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("X-ORLIX"), std::string::npos) << copy;
  // carol is the other blind recipient and texter the sending account; alice may learn of neither.
  EXPECT_EQ(copy.find("carol"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("texter"), std::string::npos) << copy;
}

}  // namespace
