// The relay's mail files: what a writer puts in is what the relay reads, header values lose
// their control bytes, attachments stream into the same Base64 lines as one encoding of the
// whole file, and a spoilt mail never reaches the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/mime/mime.h"
#include "foundation/mime/relay_mail_file.h"
#include "platform/files/files.h"
#include "tests/support/test_support.h"

namespace {

std::string GetFileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class RelayMailFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }

  std::vector<std::string> Mails() const {
    std::vector<FolderEntry> entries;
    FindFiles(dir_.File("ORLIXOUT/*"), &entries, true);
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) {
      if (!entry.isDirectory) names.push_back(entry.name);
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(RelayMailFileTest, HeadersLoseControlBytesAndTheTextStaysAsWritten) {
  RelayMailFile mail;
  ASSERT_TRUE(mail.Create());
  mail.Header("Subject", "Hi\r\nBcc: x@example.org\t\x7F!");
  mail.Header("To", "a@example.org,");
  mail.Continuation("b@example.org\n");
  mail.Text("\r\nLine one\r\nLine two\n");
  ASSERT_TRUE(mail.Publish());
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_EQ(ReadTextFile(mail.Path()),
            "Subject: HiBcc: x@example.org!\r\nTo: a@example.org,\r\n b@example.org\r\n\r\nLine one\r\nLine two\n");
}

TEST_F(RelayMailFileTest, AttachmentsStreamIntoWholeLines) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{59}, size_t{60}, size_t{61}, size_t{61440}, size_t{61441},
                            size_t{122941}}) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 31 + 7) & 0xFF);
    ASSERT_TRUE(WriteTextFile(dir_.File("part.bin"), bytes));
    SharedFile source;
    ASSERT_EQ(OpenForReading(dir_.File("part.bin"), &source), FileStatus::kOk);

    RelayMailFile mail;
    ASSERT_TRUE(mail.Create());
    mail.Text("[");
    ASSERT_TRUE(mail.Base64OfFile(source.Fd()));
    mail.Text("]");
    ASSERT_TRUE(mail.Publish());

    std::string expected = Base64EncodeBuffer(bytes);
    if (size % 60 != 0) expected += "\r\n";
    EXPECT_EQ(ReadTextFile(mail.Path()), "[" + expected + "]");
    ASSERT_EQ(unlink(mail.Path().c_str()), 0);
  }
}

TEST_F(RelayMailFileTest, OnlyPublishedMailsReachTheFolder) {
  RelayMailFile mail;
  ASSERT_TRUE(mail.Create());
  mail.Header("To", "a@example.org");
  ASSERT_EQ(mkdir(dir_.File("a-folder").c_str(), 0700), 0);
  SharedFile folder;
  ASSERT_EQ(OpenForReading(dir_.File("a-folder"), &folder), FileStatus::kOk);
  EXPECT_FALSE(mail.Base64OfFile(folder.Fd()));  // reading a folder fails at once
  // Nothing of the attachment was written, so the mail may still go without it.
  ASSERT_TRUE(mail.Publish());
  EXPECT_EQ(ReadTextFile(mail.Path()), "To: a@example.org\r\n");

  {
    RelayMailFile abandoned;  // created, written, never published
    ASSERT_TRUE(abandoned.Create());
    abandoned.Header("To", "b@example.org");
  }
  RelayMailFile neverCreated;
  EXPECT_FALSE(neverCreated.Publish());
  EXPECT_EQ(Mails(), std::vector<std::string>{GetFileNameOf(mail.Path())});
}

}  // namespace
