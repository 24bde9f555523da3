// Message files: the loader's reading rules over a table of files, the time stamp and line
// helpers, and the writer whose every value reads back on its own line.
#include "gateway/messaging/file/message_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/files/message_writer.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

// Writes small message files to a temporary folder, reads them with LoadSMSMessage and compares
// the records. The table tests go through Load, which gives each text a file of its own, while the
// error tests hand the loader descriptors it cannot read. The writer tests build a
// MessageFileText, put it on disk through a SharedFile or PublishMessageFile, and read the result
// back. SetUp must run first, because the loader takes a connection's RouteName from the settings
// file named there.
class MessageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ini = dir_.File("TOLLAN.INI");
    // Only "SMPP - alpha" gets a section with a RouteName. The table's "SMPP - beta" has none,
    // which is how the fallback to the connection's own name is reached.
    ASSERT_TRUE(WriteTextFile(ini, "[TOLLAN]\r\n[" + EncodeConnectionName("SMPP - alpha") +
                                       "]\r\nRouteName=RouteA\r\n"));
    SMSIniSetFilename(ini.c_str());
  }

  // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a
  // value, which a function returning a record cannot do.
  SmsMessageRecord Load(const std::string& text) {
    const std::string path = dir_.File("m" + std::to_string(++files_) + ".req");
    EXPECT_TRUE(WriteTextFile(path, text));
    SmsMessageRecord record;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // A four-byte number the loader left alone would read 0x55555555 and a skipped string would
    // begin with "U", so the table's checks for 0 and "" cannot pass by luck.
    std::memset(static_cast<void*>(&record), 0x55, sizeof(record));  // the load must zero it
    LoadSMSMessage(fd, &record);
    ::close(fd);
    return record;
  }

  TempDir dir_;
  // Raised before use, so the first file is m1.req. gtest builds a new fixture for each test, so
  // the count starts again with each new folder.
  int files_ = 0;
};

// One row of the table: the name is shown when a check fails, the text is the whole file byte for
// byte, and check sees the loaded record.
struct LoadCase {
  const char* name;
  std::string text;
  std::function<void(const SmsMessageRecord&)> check;
};

// The value a malformed time stamp loads as. It differs from a missing key, which leaves the year
// at 0.
bool IsJanuaryFirst2000(const LocalTime& t) {
  return t.year == 2000 && t.month == 1 && t.day == 1 && t.hour == 0 && t.minute == 0 &&
         t.second == 0;
}

TEST_F(MessageFile, LoadsRecordFieldsAsTheFormatDefines) {
  const std::string longNumber(200, '7');
  const std::string bigPadding(20 * 1024, 'p');
  // A file of exactly size bytes whose recipient is on its last line.
  const auto sized = [](size_t size) {
    // Head and tail take 15 and 25 bytes, so sized(8191) holds 8151 letters and sized(8192) one
    // more. A size below 40 would wrap the unsigned subtraction.
    const std::string head = "[SMS]\r\nComment=";
    const std::string tail = "\r\nPhoneNumber=+15558888\r\n";
    return head + std::string(size - head.size() - tail.size(), 'c') + tail;
  };
  // With the recipient at the very end, a read that stops early loses or shortens the number.
  const auto lastLineRead = [](const SmsMessageRecord& r) {
    EXPECT_STREQ(r.PhoneNumber, "+15558888");
  };
  const std::vector<LoadCase> cases = {
      {"lower-case section and indented keys",
       "[sms]\r\n   PhoneNumber=+15550001\r\n\tSender=alice\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.PhoneNumber, "+15550001");
         EXPECT_STREQ(r.Sender, "alice");
       }},
      {"inbound section, LF only and blank lines", "\n\n[SMS-IN]\n\nSender=+1\n\nData=x\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.Sender, "+1");
         EXPECT_STREQ(r.Data, "x");
       }},
      {"binary yes", "[SMS]\r\nbinary=yes\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.Binary, 1u); }},
      {"binary 1", "[SMS]\r\nBINARY=1\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.Binary, 1u); }},
      {"binary TRUE", "[SMS]\r\nBinary=TRUE\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.Binary, 1u); }},
      {"binary 0", "[SMS]\r\nBinary=0\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.Binary, 0u); }},
      {"pid and dcs in hexadecimal", "[SMS]\r\npid=7F\r\nDCS=8\r\n",
       [](const SmsMessageRecord& r) {
         // 7F shows that the base is 16, since a decimal reader would stop at the 7. The 8 alone
         // would read the same in both bases.
         EXPECT_EQ(r.Pid, 0x7F);
         EXPECT_EQ(r.Dcs, 0x08);
       }},
      {"pid keeps the low byte", "[SMS]\r\npid=17F\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.Pid, 0x7F); }},
      {"escaped line breaks in Data", "[SMS]\r\nData=one\\r\\ntwo\r\n",
       [](const SmsMessageRecord& r) { EXPECT_STREQ(r.Data, "one\r\ntwo"); }},
      {"escaped line breaks stay in other values", "[SMS]\r\nSender=a\\nb\r\n",
       [](const SmsMessageRecord& r) { EXPECT_STREQ(r.Sender, "a\\nb"); }},
      {"a TAB cuts a value", "[SMS]\r\nData=before\tafter\r\n",
       [](const SmsMessageRecord& r) { EXPECT_STREQ(r.Data, "before"); }},
      {"SMSCRoute=localuser:", "[SMS]\r\nSMSCRoute=localuser:bob\r\n",
       [](const SmsMessageRecord& r) {
         // The "localuser:" prefix is taken off and the rest goes to the other field, so one key
         // fills one of two fields and the unused one stays empty.
         EXPECT_STREQ(r.RouteToLocalUser, "bob");
         EXPECT_STREQ(r.SMSCRoute, "");
       }},
      {"SMSCRoute", "[SMS]\r\nsmscroute=SMPP - a:1\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.SMSCRoute, "SMPP - a:1");
         EXPECT_STREQ(r.RouteToLocalUser, "");
       }},
      {"ReceiptFailed=Yes", "[SMS-IN]\r\nReceiptFailed=Yes\r\n",
       [](const SmsMessageRecord& r) {
         // One key sets two bits: a failed receipt is also a receipt. With "No" neither bit is
         // set.
         EXPECT_EQ(r.Flags, kSmsFlagIsReceipt | kSmsFlagReceiptFailed);
         EXPECT_EQ(r.FlagsAsLoaded, r.Flags);
       }},
      {"ReceiptFailed=No", "[SMS-IN]\r\nReceiptFailed=No\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.Flags, 0u); }},
      {"flags add up and a false flag clears nothing",
       "[SMS]\r\nReceiptRequested=Yes\r\nReplyRequested=1\r\nReceiptRequested=No\r\n"
       "NonDelReceiptRequested=On\r\n",
       [](const SmsMessageRecord& r) {
         // The third key, ReceiptRequested=No, comes after the Yes and leaves its bit set; each
         // true key only adds its own bit. Plain string keys differ: there the last value wins.
         EXPECT_EQ(r.Flags, kSmsFlagReceiptRequested | kSmsFlagReplyRequested |
                                kSmsFlagNonDelReceiptRequested);
         EXPECT_EQ(r.FlagsAsLoaded, r.Flags);
       }},
      {"a repeated key keeps its last value", "[SMS]\r\nPhoneNumber=first\r\nPhoneNumber=2\r\n",
       [](const SmsMessageRecord& r) { EXPECT_STREQ(r.PhoneNumber, "2"); }},
      {"a 200-character PhoneNumber keeps 149", "[SMS]\r\nPhoneNumber=" + longNumber + "\r\n",
       [longNumber](const SmsMessageRecord& r) {
         // 149 characters and the closing zero are stored; the other 51 are dropped and the load
         // goes on.
         EXPECT_EQ(std::string(r.PhoneNumber), longNumber.substr(0, 149));
       }},
      {"ModemName with a RouteName", "[SMS-IN]\r\nModemName=SMPP - alpha\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.ModemName, "SMPP - alpha");
         EXPECT_STREQ(r.RouteName, "RouteA");
       }},
      {"ModemName without a RouteName", "[SMS-IN]\r\nModemName=SMPP - beta\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.ModemName, "SMPP - beta");
         EXPECT_STREQ(r.RouteName, "SMPP - beta");
       }},
      {"the retry section",
       "[SMS]\r\nPhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=20240102030405\r\n"
       "FirstAttemptTime=20231231235958\r\nLastErrorInfo=x -- y\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_EQ(r.RetryCount, 3);
         // The stamp is read as 2024 01 02 03 04 05. All the parts differ, so two swapped fields
         // would show.
         EXPECT_EQ(r.LastRetryTime.year, 2024);
         EXPECT_EQ(r.LastRetryTime.month, 1);
         EXPECT_EQ(r.LastRetryTime.day, 2);
         EXPECT_EQ(r.LastRetryTime.hour, 3);
         EXPECT_EQ(r.LastRetryTime.minute, 4);
         EXPECT_EQ(r.LastRetryTime.second, 5);
         EXPECT_EQ(r.FirstAttemptTime.year, 2023);
         EXPECT_EQ(r.FirstAttemptTime.second, 58);
       }},
      {"a 4-digit LastRetryTime and a non-numeric RetryCount",
       "[SMS]\r\n[ErrorDetail]\r\nRetryCount=many\r\nLastRetryTime=2024\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_EQ(r.RetryCount, 0);
         EXPECT_TRUE(IsJanuaryFirst2000(r.LastRetryTime));
         // This key is absent, so the field keeps its zeroed state, while the malformed stamp
         // above becomes a real date.
         EXPECT_EQ(r.FirstAttemptTime.year, 0);
       }},
      {"a negative RetryCount", "[SMS]\r\n[ErrorDetail]\r\nRetryCount=-2\r\n",
       [](const SmsMessageRecord& r) { EXPECT_EQ(r.RetryCount, -2); }},
      {"a 20 KiB file is read whole",
       "[SMS]\r\nComment=" + bigPadding + "\r\nData=" + std::string(9000, 'd') +
           "\r\nPhoneNumber=+15559999\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.PhoneNumber, "+15559999");
         // 9000 characters are cut to 8191 in the field, yet the PhoneNumber after them is still
         // found: a value too long for its field does not upset the next line.
         EXPECT_EQ(std::strlen(r.Data), 8191u);
       }},
      {"a file as long as the first read", sized(8191), lastLineRead},
      {"a file a byte longer than the first read", sized(8192), lastLineRead},
      {"a leading 0x1A", "\x1A[SMS]\r\nPhoneNumber=+1\r\n",
       [](const SmsMessageRecord& r) { EXPECT_STREQ(r.PhoneNumber, ""); }},
      {"a 0x1A after leading blanks", " \r\n\x1A[SMS]\r\nPhoneNumber=+1\r\n",
       [](const SmsMessageRecord& r) { EXPECT_STREQ(r.PhoneNumber, ""); }},
      {"keys before the section and in another section are ignored",
       "PhoneNumber=before\r\n[SMS]\r\nSender=s\r\n[Other]\r\nPhoneNumber=other\r\n"
       "RetryCount=9\r\n[ErrorDetail]\r\nRetryCount=2\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.PhoneNumber, "");
         EXPECT_STREQ(r.Sender, "s");
         // The 9 belongs to [Other] and is skipped. The retry section is found although another
         // section lies between it and the message.
         EXPECT_EQ(r.RetryCount, 2);
       }},
      {"a retry section before the message section is not read",
       "[ErrorDetail]\r\nRetryCount=5\r\n[SMS]\r\nPhoneNumber=1\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.PhoneNumber, "1");
         // The retry section counts only when it follows the message section, so the 5 is never
         // taken.
         EXPECT_EQ(r.RetryCount, 0);
       }},
      {"[ErrorDetail] inside Data is text, not a section",
       "[SMS]\r\nData=see [ErrorDetail] here\\r\\n[ErrorDetail]\r\nPhoneNumber=1\r\n",
       [](const SmsMessageRecord& r) {
         // The second mention follows an escaped break, which in the file is still the same line.
         // If escapes were turned before sections are looked for, it would start a line and
         // PhoneNumber would fall into the retry section.
         EXPECT_STREQ(r.Data, "see [ErrorDetail] here\r\n[ErrorDetail]");
         EXPECT_STREQ(r.PhoneNumber, "1");
         EXPECT_EQ(r.RetryCount, 0);
       }},
      {"no section gives an empty record", "PhoneNumber=1\r\nData=x\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_STREQ(r.PhoneNumber, "");
         EXPECT_STREQ(r.Data, "");
       }},
      {"AttachFile10 is not AttachFile1", "[SMS]\r\nAttachFile1=a\r\nAttachFile10=j\r\n",
       [](const SmsMessageRecord& r) {
         // Key numbers start at 1 and array slots at 0. A match on the beginning of the name alone
         // would take AttachFile10 for slot 0.
         EXPECT_STREQ(r.AttachFile[0], "a");
         EXPECT_STREQ(r.AttachFile[9], "j");
       }},
      {"the flag words", "[SMS-IN]\r\nRecombineFlag=Yes\r\nDuplicateMessageFor2Way=1\r\n",
       [](const SmsMessageRecord& r) {
         EXPECT_EQ(r.RecombineFlag, 1u);
         EXPECT_EQ(r.DuplicateMessageFor2Way, 1u);
       }},
      {"an empty file", "", [](const SmsMessageRecord& r) { EXPECT_STREQ(r.PhoneNumber, ""); }},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks are EXPECTs, so a failing row is reported under its name and the rows after it
    // still run.
    c.check(Load(c.text));
  }
}

// A failed load is told by the record itself, through the fixed texts in PhoneNumber and
// SMSCRoute, so a caller can recognise it without a return value.
TEST_F(MessageFile, UnreadableFileGivesTheErrorRecord) {
  SmsMessageRecord record;
  LoadSMSMessage(-1, &record);  // cannot be sized
  EXPECT_STREQ(record.PhoneNumber, "ERROR");
  EXPECT_STREQ(record.SMSCRoute, "ErrorLoadMessage");

  // A folder opens read-only and has a size, but read() on it fails, which reaches the error path
  // after the sizing step.
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  LoadSMSMessage(folder, &record);  // sized, but cannot be read
  ::close(folder);
  EXPECT_STREQ(record.PhoneNumber, "ERROR");
  EXPECT_STREQ(record.SMSCRoute, "ErrorLoadMessage");
  EXPECT_STREQ(record.Data, "");
}

TEST_F(MessageFile, SplitLineAtCRLF) {
  char text[] = "first\r\nsecond\nthird";
  char saved = 'x';
  // The line end is overwritten with a zero, its old character goes to saved, and the returned
  // pointer marks the cut. Here that is offset 5.
  char* end = SplitLineAtCRLF(text, &saved);
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(saved, '\r');
  *end = saved;  // the caller restores it and goes on
  // Two characters are skipped for CR LF, while the bare LF further down needs one. A caller that
  // always skipped one would get an empty line after each CR LF.
  end = SplitLineAtCRLF(end + 2, &saved);
  EXPECT_EQ(saved, '\n');
  EXPECT_STREQ(text + 7, "second");
  end = SplitLineAtCRLF(end + 1, &saved);
  // A saved zero means the text ended without a line break, which is the sign to stop and not step
  // past the end.
  EXPECT_EQ(saved, '\0');
  EXPECT_STREQ(text + 14, "third");
}

TEST_F(MessageFile, FindsSectionsOnlyAtLineStarts) {
  const std::string text =
      "[SMS]\r\nData=a [ErrorDetail] b\tc\r\n  [errordetail]\r\nRetryCount=1\r\n";
  EXPECT_FALSE(IsAtMessageLineStart(text, text.find("[ErrorDetail]")));
  EXPECT_TRUE(IsAtMessageLineStart(text, 0));
  EXPECT_TRUE(IsAtMessageLineStart(text, text.find("c\r\n")));  // after a TAB the reader splits
  // The result is 35, the bracket itself: not 14, where the name stands in the middle of a line,
  // and not 33, where the indent begins. Case is ignored.
  EXPECT_EQ(FindMessageLineStart(text, "[ErrorDetail]"), text.find("[errordetail]"));
  EXPECT_EQ(FindMessageLineStart(text, "Data=", 3), text.find("Data="));
  EXPECT_EQ(FindMessageLineStart(text, "[Other]"), std::string_view::npos);
}

// Every value the writer accepts, with CR, LF and TAB in it, reads back from one line and
// starts no key of its own.
TEST_F(MessageFile, WriterRoundTripKeepsEveryValueOnItsLine) {
  // Ties a key to its field twice, for reading the loaded record and for filling the expected one.
  // The width counts the closing zero.
  struct Key {
    MessageKey key;
    std::function<const char*(const SmsMessageRecord&)> field;
    std::function<char*(SmsMessageRecord&)> expectedField;
    size_t width;
  };
// A macro because an entry may be one array element, such as AttachFile[9], which a pointer to
// member cannot name.
#define KEY(key, member)                                              \
  Key {                                                                \
    key, [](const SmsMessageRecord& r) -> const char* { return r.member; }, \
        [](SmsMessageRecord& r) -> char* { return r.member; },         \
        sizeof(SmsMessageRecord::member)                               \
  }
  const std::vector<Key> keys = {
      KEY(kKeyPhoneNumber, PhoneNumber),       KEY(kKeySender, Sender),
      KEY(kKeyData, Data),                     KEY(kKeyUdh, UDH),
      KEY(kKeySubmittedBy, SubmittedBy),       KEY(kKeySubmitUser, SubmitUser),
      KEY(kKeyServiceType, ServiceType),       KEY(kKeyRouteToLocalUser, RouteToLocalUser),
      KEY(kKeySmppOptions, SMPPOptions),       KEY(kKeySmscRoute, SMSCRoute),
      KEY(kKeyScts, SCTS),                     KEY(kKeyReceivedSmsc, ReceivedSMSC),
      KEY(kKeyValidity, Validity),             KEY(kKeyBillingInfo, BillingInfo),
      KEY(kKeyAcctInfo, AcctInfo),             KEY(kKeyUserData, UserData),
      KEY(kKeyReceiptMessageId, ReceiptMessageId), KEY(kKeyAttachFile[0], AttachFile[0]),
      KEY(kKeyAttachFile[9], AttachFile[9]),   KEY(kKeyModemName, ModemName),
  };
#undef KEY
  // Holds CR LF, TAB and LF, each followed by text shaped like a key, and the control characters
  // 0x01 and 0x7F. Written raw, the breaks would let the value set other fields.
  const std::string forged = "v1\r\nSMSCRoute=evil\tRouteToLocalUser=x\nBinary=1\x01z\x7F";
  for (const Key& key : keys) {
    const std::string name(key.key.Name());
    SCOPED_TRACE(name);
    MessageFileText text;
    text.AddSection(MessageSection::kSms);
    text.AddKey(key.key, forged);
    // Exactly two lines: the section and the key.
    size_t lineEnds = 0;
    for (size_t at = text.Text().find("\r\n"); at != std::string::npos;
         at = text.Text().find("\r\n", at + 2)) {
      ++lineEnds;
    }
    EXPECT_EQ(lineEnds, 2u);
    // The cast matters where char is signed: a byte above 0x7F would turn negative and fail the
    // comparison with 0x20.
    for (const char c : text.Text()) {
      if (c != '\r' && c != '\n') {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_NE(c, '\x7F');
      }
    }

    const std::string path = dir_.File("rt-" + name + ".req");
    SharedFile file;
    ASSERT_EQ(CreateNewFile(path, &file), FileStatus::kOk);
    ASSERT_TRUE(WriteMessageFile(file, text));
    // A successful write also closes the handle, and the file can then be opened under its path.
    EXPECT_FALSE(file.IsOpen());

    SmsMessageRecord loaded;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LoadSMSMessage(fd, &loaded);
    ::close(fd);

    SmsMessageRecord expected;
    // The comparison below covers every byte, padding included, so the expected record must start
    // zeroed. The loaded one is not cleared here, which leaves that to the loader.
    std::memset(static_cast<void*>(&expected), 0, sizeof(expected));
    const bool isData = key.key == kKeyData;
    // TAB, 0x01 and 0x7F each come back as one space, and the trailing space is kept. Data gets
    // real breaks again, 49 characters in all; the other fields keep the escapes, 52 characters,
    // cut to the field's width less one.
    const std::string value =
        std::string(isData ? "v1\r\nSMSCRoute=evil RouteToLocalUser=x\nBinary=1 z "
                           : "v1\\r\\nSMSCRoute=evil RouteToLocalUser=x\\nBinary=1 z ")
            .substr(0, key.width - 1);
    std::strcpy(key.expectedField(expected), value.c_str());
    // Loading ModemName fills RouteName too, and as no settings section bears this name, with the
    // same text.
    if (key.key == kKeyModemName) std::strcpy(expected.RouteName, value.c_str());
    EXPECT_EQ(std::string(key.field(loaded)), value);
    EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof(loaded)), 0) << "another field was set";
  }
}

TEST_F(MessageFile, WriterFormatsNumbersAndPublishesWhole) {
  MessageFileText text;
  text.AddSection(MessageSection::kSmsIn);
  text.AddKeyHex(kKeyPid, 0x7F);
  text.AddKeyHex(kKeyDcs, 8);
  // AddKeyHex writes 8 as "8", while AddKeyHexByte pads it to "08". Both append, so the text holds
  // the key twice.
  text.AddKeyHexByte(kKeyDcs, 8);
  text.AddKeyNumber(kKeyRetryCount, 42);
  text.AddKey(kKeyReceiptRequested, "Yes");
  EXPECT_EQ(text.Text(),
            "[SMS-IN]\r\npid=7F\r\ndcs=8\r\ndcs=08\r\nRetryCount=42\r\nReceiptRequested=Yes\r\n");

  const std::string path = dir_.File("new.in");
  ASSERT_EQ(PublishMessageFile(path, text, false), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(path), text.Text());

  // "Create new" never replaces; "replacing" does.
  MessageFileText other;
  other.AddSection(MessageSection::kSms);
  // The refusal must also leave the old content whole, which the next line checks.
  EXPECT_EQ(PublishMessageFile(path, other, false), FileStatus::kExists);
  EXPECT_EQ(ReadTextFile(path), text.Text());
  EXPECT_EQ(PublishMessageFile(path, other, true), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(path), "[SMS]\r\n");

  // Nothing is visible until the writer publishes, and an abandoned file leaves nothing.
  const std::string pending = dir_.File("pending.req");
  {
    SharedFile file;
    ASSERT_EQ(CreateNewFile(pending, &file), FileStatus::kOk);
    EXPECT_FALSE(PathExists(pending));
  }
  EXPECT_FALSE(PathExists(pending));
  std::vector<FolderEntry> entries;
  // Asserted because a failed listing would leave entries empty, and the search for leftover
  // temporary files would pass without looking at anything.
  ASSERT_TRUE(FindFiles(dir_.path() + "/*", &entries, true));
  for (const FolderEntry& entry : entries) EXPECT_EQ(entry.name.find(".~tmp"), std::string::npos);
}

TEST_F(MessageFile, WriterRefusesAClosedFile) {
  // Never given to CreateNewFile, so it has no file behind it. The writer must report this by
  // returning false, even though the text itself is valid.
  SharedFile closed;
  MessageFileText text;
  text.AddSection(MessageSection::kSms);
  EXPECT_FALSE(WriteMessageFile(closed, text));
}

}  // namespace
