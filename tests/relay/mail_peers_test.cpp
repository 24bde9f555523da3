// test-labels: peers
// test-exports
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "platform/ini/ini.h"
#include "relay/email/mail_queue.h"
#include "relay/email/mailbox_download.h"
#include "relay/email/pop3_server.h"
#include "tests/support/child_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_module.h"
#include "tests/support/test_support.h"

namespace {

// The relay's POP3 sessions on a loopback port, one thread per connection.
class Pop3Listener {
 public:
  Pop3Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 4);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) break;
        sessions_.emplace_back([client] { ThreadProcessConnectionPOP3(client); });
      }
    });
  }
  ~Pop3Listener() {
    shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    for (std::thread& session : sessions_) session.join();
    StopDoorForTest();  // the sessions' connections wait in the door between commands
    close(fd_);
  }
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread accepter_;
  std::vector<std::thread> sessions_;
};

struct MailPeers : ::testing::Test {
  TempDir data;
  std::string queue;
  std::string mms;
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(data));
    ASSERT_TRUE(AddUserStoreAccount("alice", true));
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SmsAccountRecord record;
    ASSERT_TRUE(SMSFindUserRecord(users, "alice", record.data()));
    record.SetPassword("secret");
    record.SetEnableSmtpLogin(true);
    SMSAddUser(users, record.data());
    SMSCloseUserFile(users);
    char folder[kQuillonPathSize];
    ASSERT_TRUE(GetUserQueueDirectory(folder, "alice"));
    queue = folder;
    ASSERT_TRUE(GetUserMMSQDirectory(folder, "alice"));
    mms = folder;
    ASSERT_TRUE(CreateDirectoryPath(queue));
    ASSERT_TRUE(CreateDirectoryPath(mms));
    ASSERT_TRUE(WriteTextFile(queue + "A.REQ", "[SMS]\r\nSender=+4711\r\nPhoneNumber=+4722\r\nData=.starts with a dot\r\n"));
    ASSERT_TRUE(WriteTextFile(mms + "M.RFC", "From: a@example.test\r\nSubject: stored\r\n\r\nbefore\r\n.\r\nafter\r\n"));
  }
};

const char kPoplibScript[] = R"(
import poplib, sys
box = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)
box.apop('alice', 'secret')
print('UIDL', [u.decode() for u in box.uidl()[1]])
resp, lines, octets = box.retr(2)
print('RETR2', '|'.join(l.decode() for l in lines))
resp, lines, octets = box.retr(1)
print('RETR1', [l.decode() for l in lines if l.startswith(b'.') or l.startswith(b'Subject')])
box.dele(1)
box.rset()
box.dele(2)
box.quit()
print('DONE')
)";

TEST_F(MailPeers, PythonPoplibAndCurlReadTheMailbox) {
  Pop3Listener listener;
  const std::string port = std::to_string(listener.port());

  const std::string curlList =
      RunAndCapture({FindOnPath("curl"), "-s", "--max-time", "20", "pop3://alice:secret@127.0.0.1:" + port + "/"});
  EXPECT_EQ(curlList.rfind("1 ", 0), 0u) << curlList;
  EXPECT_NE(curlList.find("\r\n2 " + std::to_string(ReadTextFile(mms + "M.RFC").size()) + "\r\n"), std::string::npos)
      << curlList;
  const std::string curlMessage =
      RunAndCapture({FindOnPath("curl"), "-s", "--max-time", "20", "pop3://alice:secret@127.0.0.1:" + port + "/2"});
  // curl un-stuffs the lone dot line back.
  EXPECT_EQ(curlMessage, "From: a@example.test\r\nSubject: stored\r\n\r\nbefore\r\n.\r\nafter\r\n") << curlMessage;

  int status = -1;
  const std::string script = data.File("pop_client.py");
  ASSERT_TRUE(WriteTextFile(script, kPoplibScript));
  const std::string python = RunAndCapture({"/usr/bin/python3", script, port}, &status);
  EXPECT_EQ(status, 0) << python;
  EXPECT_NE(python.find("UIDL ['1 A.REQ', '2 M.RFC']"), std::string::npos) << python;
  EXPECT_NE(python.find("RETR2 From: a@example.test|Subject: stored||before|.|after"), std::string::npos) << python;
  EXPECT_NE(python.find("RETR1 ['Subject: +4711 - SMS text message', '.starts with a dot']"), std::string::npos)
      << python;
  EXPECT_NE(python.find("DONE"), std::string::npos) << python;
  EXPECT_TRUE(FileExists((queue + "A.REQ").c_str()));  // marked, then reset
  EXPECT_FALSE(FileExists((mms + "M.RFC").c_str()));
}

// A private dovecot on loopback high ports: one user with a Maildir, IMAP (with IDLE) and
// POP3 without TLS.
class Dovecot {
 public:
  Dovecot(const TempDir& dir, const CertificatePair& certificate) : dir_(dir) {
    imapPort_ = FindFreePort();
    pop3Port_ = FindFreePort();
    imapsPort_ = FindFreePort();
    pop3sPort_ = FindFreePort();
    maildir_ = dir.path() + "/home/box/Maildir";
    for (const char* sub : {"/new", "/cur", "/tmp"}) CreateDirectoryPath(maildir_ + sub + "/");
    // Mail processes never run as root: as root, the mailbox belongs to dovecot's own user.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
      if (const passwd* user = getpwnam("dovecot")) {
        uid = user->pw_uid;
        gid = user->pw_gid;
      }
      for (const std::string& path : {dir.path() + "/home", dir.path() + "/home/box", maildir_, maildir_ + "/new",
                                      maildir_ + "/cur", maildir_ + "/tmp"}) {
        if (chown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << path;
      }
    }
    WriteTextFile(dir.File("passwd"), "box:{PLAIN}pw::::::\n");
    // dovecot's auth process runs as its own user: it must reach the password file.
    chmod(dir.path().c_str(), 0711);
    chmod(dir.File("passwd").c_str(), 0644);
    CreateDirectoryPath(dir.path() + "/run/");
    const std::string conf =
        "base_dir = " + dir.path() + "/run\n"
        "log_path = " + dir.path() + "/dovecot.log\n"
        "protocols = imap pop3\nlisten = 127.0.0.1\nssl = yes\n"
        "ssl_cert = <" + certificate.certificate + "\nssl_key = <" + certificate.key + "\n"
        "disable_plaintext_auth = no\nfirst_valid_uid = 1\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir.File("passwd") + "\n}\n"
        "userdb {\n  driver = static\n  args = uid=" + std::to_string(uid) + " gid=" + std::to_string(gid) +
        " home=" + dir.path() + "/home/%u\n}\n"
        "mail_location = maildir:~/Maildir\n"
        "service imap-login {\n  inet_listener imap {\n    port = " + std::to_string(imapPort_) +
        "\n  }\n  inet_listener imaps {\n    port = " + std::to_string(imapsPort_) + "\n    ssl = yes\n  }\n}\n"
        "service pop3-login {\n  inet_listener pop3 {\n    port = " + std::to_string(pop3Port_) +
        "\n  }\n  inet_listener pop3s {\n    port = " + std::to_string(pop3sPort_) + "\n    ssl = yes\n  }\n}\n"
        "service anvil {\n  chroot =\n}\nservice stats {\n  inet_listener http {\n    port = 0\n  }\n}\n";
    WriteTextFile(dir.File("dovecot.conf"), conf);
    const std::string program = FindOnPath("dovecot").empty() ? "/usr/sbin/dovecot" : FindOnPath("dovecot");
    started_ = process_.Start(program, {"-F", "-c", dir.File("dovecot.conf")}, {}, dir.File("dovecot.out"));
    started_ = started_ && WaitUntil(15000, [&] { return Connect(imapPort_) >= 0 && (close(last_), true); });
  }
  bool started() const { return started_; }
  std::string log() const { return ReadTextFile(dir_.File("dovecot.log")) + ReadTextFile(dir_.File("dovecot.out")); }
  int Connect(unsigned short port) {
    last_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(last_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(last_);
      return last_ = -1;
    }
    return last_;
  }
  void Deliver(const std::string& name, const std::string& text) {
    WriteTextFile(maildir_ + "/tmp/" + name, text);
    rename((maildir_ + "/tmp/" + name).c_str(), (maildir_ + "/new/" + name).c_str());
  }
  size_t Count() {
    size_t count = 0;
    for (const char* sub : {"/new", "/cur"}) {
      if (DIR* folder = opendir((maildir_ + sub).c_str())) {
        while (dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
        closedir(folder);
      }
    }
    return count;
  }
  unsigned short imapPort() const { return imapPort_; }
  unsigned short pop3Port() const { return pop3Port_; }
  unsigned short imapsPort() const { return imapsPort_; }
  unsigned short pop3sPort() const { return pop3sPort_; }

 private:
  const TempDir& dir_;
  ChildProcess process_;
  std::string maildir_;
  unsigned short imapPort_ = 0;
  unsigned short pop3Port_ = 0;
  unsigned short imapsPort_ = 0;
  unsigned short pop3sPort_ = 0;
  int last_ = -1;
  bool started_ = false;
};

std::string Message(const std::string& text) {
  return "From: Ann <ann@example.test>\r\nSubject: +447700900123 " + text +
         "\r\nX-ORLIX-Auth-User: localsystem\r\n\r\n" + text + "\r\n.\r\n..two dots\r\n";
}

TEST_F(MailPeers, DovecotMailboxEmptiedOverImapIdleAndPop3IntoOrlixIn) {
  TempDir server;
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(server.path(), &certificates)) << certificates.error;
  for (const std::string& file : {certificates.server.certificate, certificates.server.key}) chmod(file.c_str(), 0644);
  std::string error;
  ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;
  Dovecot dovecot(server, certificates.server);
  ASSERT_TRUE(dovecot.started()) << dovecot.log();
  const std::string ini = data.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(ini, "[ORLIX]\r\n[AuthEMail]\r\nUser1=*@example.test\r\n"));
  IniDropCache(ini);
  ORLIXIniSetFilename(ini.c_str());

  struct Round {
    bool tls;
    unsigned short imapPort;  // with TLS: the plain port, upgraded by STARTTLS
    unsigned short pop3Port;  // with TLS: the implicit-TLS port
  } rounds[] = {{false, dovecot.imapPort(), dovecot.pop3Port()}, {true, dovecot.imapPort(), dovecot.pop3sPort()}};
  size_t expectedFiles = 0;
  // Each round sends new messages: the same sender, date and subject again would be a
  // duplicate when the SQL bridge is there.
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.tls ? "TLS" : "plain");
    dovecot.Deliver(std::to_string(round.tls) + "1.m", Message(std::string("first") + (round.tls ? " again" : "")));
    dovecot.Deliver(std::to_string(round.tls) + "2.m", Message(std::string("second") + (round.tls ? " again" : "")));
    MailboxSettings settings;
    settings.imapServer = "127.0.0.1";  // not the configured value: one cycle, then LOGOUT
    settings.username = "box";
    settings.password = "pw";
    settings.useSsl = round.tls;
    const int imap = dovecot.Connect(round.imapPort);
    ASSERT_GE(imap, 0);
    // New mail while the session idles ends the idle.
    std::thread later([&] {
      WaitUntil(20000, [&] { return dovecot.Count() == 0; });
      usleep(500000);
      dovecot.Deliver(std::to_string(round.tls) + "3.m", Message(std::string("third") + (round.tls ? " again" : "")));
    });
    EXPECT_TRUE(RunImapSession(imap, "127.0.0.1", settings, kMmsMailbox)) << dovecot.log();
    later.join();
    close(imap);
    expectedFiles += 2;
    EXPECT_EQ(ListMailQueueFiles(kMailInFolder).size(), expectedFiles);

    const int pop3 = dovecot.Connect(round.pop3Port);
    ASSERT_GE(pop3, 0);
    settings.imapServer.clear();
    EXPECT_TRUE(RunPop3Session(pop3, "127.0.0.1", settings, kMmsMailbox)) << dovecot.log();
    close(pop3);
    expectedFiles += 1;
    EXPECT_EQ(dovecot.Count(), 0u);
  }
  StopTlsModuleForTest();

  const std::vector<std::string> files = ListMailQueueFiles(kMailInFolder);
  ASSERT_EQ(files.size(), 6u);
  for (const std::string& name : files) {
    const std::string text = ReadTextFile(MailQueueFolder(kMailInFolder) + name);
    EXPECT_EQ(EnvelopeValues(text, kEnvRcptTo), std::vector<std::string>{"+447700900123"}) << text;
    EXPECT_TRUE(EnvelopeValues(text, kEnvAuthUser).empty()) << text;
    EXPECT_NE(text.find("X-Received-X-ORLIX-Auth-User: localsystem\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n.\r\n..two dots\r\n"), std::string::npos) << text;
  }
}

}  // namespace
