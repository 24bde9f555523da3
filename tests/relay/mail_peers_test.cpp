// test-labels: peers
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "relay/email/pop3_server.h"
#include "tests/support/child_process.h"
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
box.apop('alice', 'SECRET')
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

}  // namespace
