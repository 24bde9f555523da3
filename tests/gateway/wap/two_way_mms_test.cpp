// The 2-way MMS thread's pass over MMS-IN: messages and reports turned into received
// messages (read back with the message file reader), and messages posted as a form upload to
// a scripted web application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/wap/two_way_mms.h"
#include "platform/files/files.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kBoundary[] = "---mImE-bOUNdarY-------3x78ayu--";

class TwoWayMms : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }

  // New settings: the file is re-read when its time stamp changes, so each version gets a
  // time of its own.
  void Settings(const std::string& tollan) {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n" + tollan));
    const struct timeval times[2] = {{static_cast<time_t>(1700000000 + ++versions_), 0},
                                     {static_cast<time_t>(1700000000 + versions_), 0}};
    ASSERT_EQ(utimes(dir_.File("TOLLAN.INI").c_str(), times), 0);
  }
  void RemoveReceived() {
    std::vector<FolderEntry> entries;
    FindFiles(dir_.File("SMS-IN/*.in"), &entries);
    for (const FolderEntry& entry : entries) unlink(dir_.File("SMS-IN/" + entry.name).c_str());
  }

  // A stored message: the header file and its part files in the folder of the same name.
  void Store(const std::string& name, const std::string& header,
             const std::vector<std::pair<std::string, std::string>>& files = {}) {
    mkdir(dir_.File("MMS-IN").c_str(), 0700);
    mkdir(dir_.File("MMS-IN/" + name).c_str(), 0700);
    for (const auto& [file, bytes] : files) ASSERT_TRUE(WriteTextFile(dir_.File("MMS-IN/" + name + "/" + file), bytes));
    ASSERT_TRUE(WriteTextFile(dir_.File("MMS-IN/" + name + ".hdr"), header));
  }
  bool Stored(const std::string& name) const {
    return PathExists(dir_.File("MMS-IN/" + name + ".hdr")) || PathExists(dir_.File("MMS-IN/" + name));
  }

  // The received messages written, read back by the gateway's reader.
  std::vector<SmsMessageRecord> Received() const {
    std::vector<FolderEntry> entries;
    FindFiles(dir_.File("SMS-IN/*.in"), &entries);
    std::vector<SmsMessageRecord> records;
    for (const FolderEntry& entry : entries) {
      const int fd = open(dir_.File("SMS-IN/" + entry.name).c_str(), O_RDONLY);
      records.emplace_back();
      LoadSMSMessage(fd, &records.back());
      close(fd);
    }
    return records;
  }

  TempDir dir_;
  int versions_ = 0;
};

const std::string kMessage =
    "Message-Type: m-retrieve-conf\r\nFrom: +4711111111/TYPE=PLMN\r\nTo: +4722222222/TYPE=PLMN\r\n"
    "Subject: Hi there\r\nX-SarvoMMS-Modem-Name: Modem1\r\n"
    "X-SarvoMMS-Content-Location: 0000ABCD\\pres.smil;application/smil\r\n"
    "X-SarvoMMS-Content-Location: 0000ABCD\\text.txt;text/plain;charset=iso-8859-1\r\n"
    "X-SarvoMMS-Content-Location: 0000ABCD\\photo.jpg;image/jpeg;Name=photo.jpg\r\n"
    "X-SarvoMMS-Content-Location: 0000ABCD\\nothing.bin\r\n";
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"pres.smil", "<smil/>"}, {"text.txt", "caf\xE9"}, {"photo.jpg", "JPEGBYTES"}, {"nothing.bin", "?"}};

TEST_F(TwoWayMms, ValuesOfTheHeaderFile) {
  const TwoWayMmsValues mms = ReadTwoWayMmsValues(
      "X-Mms-Read-Status: Deleted\r\nMessage-Type: m-delivery-ind\r\nTo: +4733333333/TYPE=PLMN\r\n"
      "From: shop/type=x/TYPE=PLMN\r\nmessage-id: abc-1\r\nX-SarvoMMS-RCPT-TO: +4744444444/TYPE=PLMN\r\n"
      "X-SarvoMMS-Content-Location: a\\b.txt ; text/plain ; charset=\"utf-8\"\r\nSubject: after the parts\r\n");
  EXPECT_EQ(mms.type, "m-delivery-ind");
  EXPECT_EQ(mms.sender, "shop/type=x") << "the delivery report's To is the sender; the cut is case-sensitive";
  EXPECT_EQ(mms.recipient, "+4744444444");
  EXPECT_EQ(mms.status, "Deleted");
  EXPECT_EQ(mms.messageId, "abc-1");
  EXPECT_EQ(mms.subject, "") << "values are read before the first part line only";
  ASSERT_EQ(mms.parts.size(), 1u);
  const TwoWayMmsPart part = ParseTwoWayMmsPart(mms.parts[0]);
  EXPECT_EQ(part.file, "a\\b.txt ");
  EXPECT_EQ(part.contentType, "text/plain");
  EXPECT_EQ(part.charset, "utf-8");

  LocalTime now;
  now.year = 2026;
  now.month = 12;
  now.day = 16;
  now.hour = 1;
  now.minute = 2;
  TwoWayMmsValues report;
  report.status = "Retrieved";
  report.messageId = "m1";
  EXPECT_EQ(TwoWayMmsReceiptText(report, now),
            "id:m1 sub:001 dlvrd:001 submit date:0000000000 done date:2612160102 stat:DELIVRD err:000");
  report.status = "Read";
  report.messageId.clear();
  EXPECT_EQ(TwoWayMmsReceiptText(report, now),
            "id:Unknown sub:001 dlvrd:001 submit date:0000000000 done date:2612160102 stat:READ err:000");
  report.status = "Deleted";
  EXPECT_EQ(TwoWayMmsReceiptText(report, now),
            "id:Unknown sub:001 dlvrd:000 submit date:0000000000 done date:2612160102 stat:REJECTD err:3E7");
}

TEST_F(TwoWayMms, MessagesAndReportsBecomeReceivedMessages) {
  Settings("2WayMMSToSMS=Yes\r\n");
  Store("0000ABCD", kMessage, kFiles);
  EXPECT_EQ(Process2WayMMSPass(), 1u);
  EXPECT_FALSE(Stored("0000ABCD"));
  std::vector<SmsMessageRecord> received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_STREQ(received[0].Sender, "+4711111111");
  EXPECT_STREQ(received[0].PhoneNumber, "+4722222222");
  EXPECT_STREQ(received[0].ModemName, "Modem1");
  EXPECT_STREQ(received[0].Data, "caf\xC3\xA9") << "the text part converted to UTF-8";
  const std::string attached = received[0].AttachFile[0];
  EXPECT_EQ(received[0].AttachFile[1][0], '\0') << "SMIL and parts without a type are left out";
  EXPECT_EQ(ReadTextFile(dir_.File("SMS-INA/" + attached)), "JPEGBYTES") << attached;

  // Reports: a delivery report with a status, a read report, and one without a status.
  RemoveReceived();
  Store("00000001", "Message-Type: m-delivery-ind\r\nTo: +4733333333/TYPE=PLMN\r\nStatus: Retrieved\r\n"
                    "Message-ID: id-7\r\nX-SarvoMMS-RCPT-TO: +4711111111/TYPE=PLMN\r\n");
  Store("00000002", "Message-Type: m-read-orig-ind\r\nFrom: +4733333333/TYPE=PLMN\r\nX-Mms-Read-Status: Deleted\r\n");
  Store("00000003", "Message-Type: m-delivery-ind\r\nTo: +4733333333/TYPE=PLMN\r\n");
  EXPECT_EQ(Process2WayMMSPass(), 3u);
  received = Received();
  ASSERT_EQ(received.size(), 2u);
  std::string delivered;
  std::string deleted;
  for (const SmsMessageRecord& record : received) (std::string(record.Data).find("id-7") != std::string::npos ? delivered : deleted) = record.Data;
  EXPECT_EQ(delivered.rfind("id:id-7 sub:001 dlvrd:001 submit date:0000000000 done date:", 0), 0u) << delivered;
  EXPECT_NE(delivered.find(" stat:DELIVRD err:000"), std::string::npos) << delivered;
  EXPECT_NE(deleted.find(" stat:REJECTD err:3E7"), std::string::npos) << deleted;
  for (const char* name : {"00000001", "00000002", "00000003"}) EXPECT_FALSE(Stored(name)) << name;
}

TEST_F(TwoWayMms, AtMostTenAttachments) {
  Settings("2WayMMSToSMS=Yes\r\n");
  std::string header = "From: +4711111111\r\n";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "p" + std::to_string(i) + ".gif";
    header += "X-SarvoMMS-Content-Location: 0000ABCE\\" + name + ";image/gif\r\n";
    files.emplace_back(name, "GIF" + std::to_string(i));
  }
  Store("0000ABCE", header, files);
  EXPECT_EQ(Process2WayMMSPass(), 1u);
  const std::vector<SmsMessageRecord> received = Received();
  ASSERT_EQ(received.size(), 1u);
  for (size_t i = 0; i < kSmsAttachFileCount; ++i) {
    EXPECT_EQ(ReadTextFile(dir_.File("SMS-INA/" + std::string(received[0].AttachFile[i]))), "GIF" + std::to_string(i + 1));
  }
}

TEST_F(TwoWayMms, PostedAsAFormUpload) {
  ScriptedHttpPeer application({HttpAnswer(200, "thanks"), HttpAnswer(500, "broken")});
  ASSERT_TRUE(application.ok());
  Settings("ReceiveMMS=Yes\r\n2WayMMSPostURL=127.0.0.1:" + std::to_string(application.port()) + "/in/mms.php\r\n");
  Store("0000ABCD", kMessage, kFiles);
  EXPECT_EQ(Process2WayMMSPass(), 1u);
  EXPECT_FALSE(Stored("0000ABCD"));
  ASSERT_TRUE(application.WaitForRequests(1, 5000));
  const ScriptedRequest post = application.Requests()[0];
  EXPECT_EQ(post.RequestLine(), "POST /in/mms.php HTTP/1.1");
  EXPECT_EQ(post.Header("Host"), "127.0.0.1:" + std::to_string(application.port()));
  EXPECT_EQ(post.Header("Content-Type"), std::string("multipart/form-data; boundary=\"") + kBoundary + "\"");
  const std::string b = std::string("--") + kBoundary + "\r\n";
  const std::string expected =
      b + "Content-Disposition: form-data; name=\"MMSFrom\"\r\n\r\n+4711111111\r\n" +
      b + "Content-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n+4722222222\r\n" +
      b + "Content-Disposition: form-data; name=\"MMSSubject\"\r\n\r\nHi there\r\n" +
      b + "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"pres.smil\"\r\n"
          "Content-Type: application/smil\r\nContent-Length: 7\r\n\r\n<smil/>\r\n" +
      b + "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"text.txt\"\r\n"
          "Content-Type: text/plain;charset=iso-8859-1\r\nContent-Length: 4\r\n\r\ncaf\xE9\r\n" +
      b + "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"photo.jpg\"\r\n"
          "Content-Type: image/jpeg;Name=photo.jpg\r\nContent-Length: 9\r\n\r\nJPEGBYTES\r\n" +
      b + "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"nothing.bin\"\r\n"
          "Content-Type: application/octet-stream\r\nContent-Length: 1\r\n\r\n?\r\n" +
      "--" + kBoundary + "--\r\n";
  EXPECT_EQ(post.Body(), expected);
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(expected.size()));

  // An error status still counts as delivered.
  Store("0000ABCF", "Message-Type: m-delivery-ind\r\nTo: +4733333333\r\nStatus: Retrieved\r\n");
  EXPECT_EQ(Process2WayMMSPass(), 1u);
  EXPECT_FALSE(Stored("0000ABCF"));
  ASSERT_TRUE(application.WaitForRequests(2, 5000));
  EXPECT_NE(application.Requests()[1].Body().find("name=\"MMSMessageType\"\r\n\r\nm-delivery-ind\r\n"),
            std::string::npos);
}

TEST_F(TwoWayMms, FailedPostsKeepTheMessage) {
  Store("0000ABCD", kMessage, kFiles);
  // Nothing configured: the message stays for the inbox pages.
  EXPECT_EQ(Process2WayMMSPass(), 0u);
  EXPECT_TRUE(Stored("0000ABCD"));
  // Nobody listening.
  const std::string port = std::to_string(FindFreePort());
  Settings("ReceiveMMS=Yes\r\n2WayMMSPostURL=http://127.0.0.1:" + port + "/x\r\n");
  EXPECT_EQ(Process2WayMMSPass(), 0u);
  EXPECT_TRUE(Stored("0000ABCD"));
  // https without a TLS module: never posted in plain text.
  ScriptedHttpPeer application({HttpAnswer(200, "thanks")});
  Settings("ReceiveMMS=Yes\r\n2WayMMSPostURL=https://127.0.0.1:" + std::to_string(application.port()) + "/x\r\n");
  EXPECT_EQ(Process2WayMMSPass(), 0u);
  EXPECT_TRUE(Stored("0000ABCD"));
  EXPECT_TRUE(application.Requests().empty() || application.Requests()[0].raw.find("POST") != 0);
  // A header file another holder has is skipped.
  Settings("ReceiveMMS=Yes\r\n2WayMMSPostURL=127.0.0.1:" + std::to_string(application.port()) + "/x\r\n");
  SharedFile held;
  ASSERT_EQ(ClaimFile(dir_.File("MMS-IN/0000ABCD.hdr"), &held), FileStatus::kOk);
  EXPECT_EQ(Process2WayMMSPass(), 0u);
  held.Close();
  EXPECT_TRUE(Stored("0000ABCD"));
}

}  // namespace
