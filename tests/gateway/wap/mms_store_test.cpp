// Storing a received MMS in MMS-IN: the header file's lines (read back line by line as a
// reader splits them), the part files and their names, the header text of each value form,
// a failed retrieve status, hostile values and lengths, and the callback in both forms.
#include "gateway/wap/mms_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/two_way_mms.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes seven bits per octet, highest group first, with the top bit set on every octet but the
// last. 130 gives 0x81 0x02: the low group 2 is placed first without the bit, then the remaining 1
// goes in front of it with the bit.
void AppendUintvar(Bytes* out, uint32_t value) {
  Bytes groups;
  // The test stands at the end so that zero still gives one octet; an empty count or length would
  // shift everything read after it.
  do {
    groups.insert(groups.begin(), static_cast<unsigned char>((value & 0x7F) | (groups.empty() ? 0 : 0x80)));
    value >>= 7;
  } while (value != 0);
  out->insert(out->end(), groups.begin(), groups.end());
}

// One body part: its content-type octets, its other header octets and its data.
struct Part {
  // May be a single short octet such as 0x83, a text, or a form led by its own length. Message
  // copies it unchecked, so a test can also put a malformed one here.
  Bytes contentType;
  Bytes headers;
  std::string data;
};

// Spells the type out as text, for types that have no short octet or when the textual form is what
// the test is about.
Bytes TextContentType(const std::string& type) {
  Bytes out;
  AppendZeroText(&out, type);
  return out;
}

// A Content-Location header (0x8E) naming the part.
Bytes Location(const std::string& name) {
  Bytes out{0x8E};
  AppendZeroText(&out, name);
  return out;
}

// An m-retrieve-conf (or whatever the header octets say) with a multipart body.
Bytes Message(const Bytes& header, const std::vector<Part>& parts) {
  // The caller's fields come first and Content-Type last, because the multipart body follows it
  // directly. With no parts the result ends in a count of zero, which some tests overwrite to
  // claim an entry that is not there.
  Bytes pdu = header;
  AppendOctets(&pdu, {0x84, 0xA3});  // Content-Type: application/vnd.wap.multipart.mixed
  AppendUintvar(&pdu, static_cast<uint32_t>(parts.size()));
  for (const Part& part : parts) {
    // The first length covers the content type and the other headers together, so a reader finds
    // the data by skipping that many octets; the second length is the data alone.
    AppendUintvar(&pdu, static_cast<uint32_t>(part.contentType.size() + part.headers.size()));
    AppendUintvar(&pdu, static_cast<uint32_t>(part.data.size()));
    pdu.insert(pdu.end(), part.contentType.begin(), part.contentType.end());
    pdu.insert(pdu.end(), part.headers.begin(), part.headers.end());
    pdu.insert(pdu.end(), part.data.begin(), part.data.end());
  }
  return pdu;
}

// A notification as the centre announced the message.
Bytes Notification() {
  // Carries its own type, transaction and sender, which the store falls back on when the message
  // lacks them, and the centre's URL, which must not reach the header file.
  Bytes pdu;
  AppendOctets(&pdu, {0x8C, 0x82, 0x98});
  AppendZeroText(&pdu, "tid-7");
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 0x0D, 0x80});
  AppendZeroText(&pdu, "+15550009999");
  AppendOctets(&pdu, {0x83});
  AppendZeroText(&pdu, "http://mmsc.example/m1");
  return pdu;
}

// Splits at CR LF pairs alone, so a lone CR or LF stays inside its line and would show up in a
// comparison. "A\r\nB" gives two lines, "A\r\n" gives one, and a last line without its end is
// kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test that does not scan the rest of the line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Each test gets its own data folder with a TOLLAN.INI, and Store remembers the header file it
// produced so that Folder and PartFile can find the parts belonging to it.
class InboundMms : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(data_, tollanIni_)); }
  // Replaces the settings as a whole, section line included, so keys from an earlier call are
  // gone. Extra lines bring their own line ends, and the call has to come before the message is
  // stored.
  void UseSettings(const std::string& extra) { ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\n" + extra)); }

  // Gives bare names without the folder, and an empty list as long as MMS-IN does not exist.
  std::vector<std::string> HeaderFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_.File("MMS-IN"), error)) {
      if (entry.path().extension() == ".hdr") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Stores the message and gives the one header file's lines.
  std::vector<std::string> Store(const Bytes& message, const char* recipient = "+15550001",
                                 const Bytes& notification = Notification()) {
    const size_t before = HeaderFiles().size();
    EXPECT_EQ(ParseInboundMMS(recipient, notification.data(), notification.size(), message.data(), 0,
                              message.size(), "COM9"),
              1);
    const std::vector<std::string> names = HeaderFiles();
    // Exactly one header file may be added per message, however many parts it has.
    EXPECT_EQ(names.size(), before + 1);
    if (names.empty()) return {};
    lastHeader_ = names.back();
    // The directory's order says nothing about age, so the new file is the one whose name was not
    // there after the previous Store. A message stored by calling ParseInboundMMS directly is not
    // in that memory, and a later Store in the same test could pick it up instead.
    for (const std::string& name : names) {
      if (std::find(seen_.begin(), seen_.end(), name) == seen_.end()) lastHeader_ = name;
    }
    seen_ = names;
    return Lines(ReadTextFile(data_.File("MMS-IN/" + lastHeader_)));
  }

  // The part folder has the first eight characters of the header file's name, so this is useful
  // once Store has run.
  std::string Folder() const { return lastHeader_.substr(0, 8); }
  std::string PartFile(const std::string& name) const {
    return ReadTextFile(data_.File("MMS-IN/" + Folder() + "/" + name));
  }

  TempDir data_;
  std::string tollanIni_ = "[TOLLAN]\r\n";
  std::string lastHeader_;
  std::vector<std::string> seen_;
};

TEST_F(InboundMms, TwoPartMessageWithoutToIsStoredForTheRecipient) {
  Bytes header;
  // The date value is four octets, 0x5E34BF80, which is 1580515200 seconds after the start of 1970
  // and so midnight UTC on 1 February 2020, the Date line expected below.
  AppendOctets(&header, {0x8D, 0x92, 0x85, 0x04, 0x5E, 0x34, 0xBF, 0x80});  // version, a date
  AppendOctets(&header, {0x96});
  AppendZeroText(&header, "Holiday");
  // The photo's data contains a zero octet, so its length of 8 is given explicitly; built from the
  // literal alone it would end after three octets.
  const Bytes message = Message(header, {{{0x83}, Location("text.txt"), "Hello there"},
                                         {{0x9E}, Location("photo.jpg"), std::string("\xFF\xD8\xFF\x00jpeg", 8)}});

  const std::vector<std::string> lines = Store(message);
  // Stops the test when there are too few lines, since the next two checks use fixed positions:
  // the recipient and the modem name stand before all header fields.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "X-SarvoMMS-RCPT-TO: +15550001");
  EXPECT_EQ(lines[1], "X-SarvoMMS-Modem-Name: COM9");
  // No type in the message: the notification's; From and the transaction from it too.
  EXPECT_TRUE(HasLine(lines, "Message-type: m-notification-ind"));
  EXPECT_TRUE(HasLine(lines, "Transaction-id: tid-7"));
  EXPECT_TRUE(HasLine(lines, "From: +15550009999"));
  EXPECT_TRUE(HasLine(lines, "MMS-version: 1.2"));
  EXPECT_TRUE(HasLine(lines, "Date: Sat, 01 Feb 2020 00:00:00 GMT"));
  EXPECT_TRUE(HasLine(lines, "Subject: Holiday"));
  // The message names no recipient, so the number handed to the store is written as its To.
  EXPECT_TRUE(HasLine(lines, "To: +15550001"));
  EXPECT_TRUE(HasLine(lines, "Content-Type: application/vnd.wap.multipart.mixed"));
  EXPECT_TRUE(LinesStartingWith(lines, "Content-location").empty());  // the centre's URL stays out
  EXPECT_EQ(LinesStartingWith(lines, "X-SarvoMMS-Content-Location: "),
            (std::vector<std::string>{"X-SarvoMMS-Content-Location: " + Folder() + "/text.txt;text/plain",
                                      "X-SarvoMMS-Content-Location: " + Folder() + "/photo.jpg;image/jpeg"}));
  EXPECT_EQ(PartFile("text.txt"), "Hello there");
  EXPECT_EQ(PartFile("photo.jpg"), std::string("\xFF\xD8\xFF\x00jpeg", 8));
}

TEST_F(InboundMms, MessageTypeDefaultsToRetrieveConfAndTheMessagesOwnToIsKept) {
  Bytes header;
  AppendOctets(&header, {0x97});
  AppendZeroText(&header, "+15557777/TYPE=PLMN");
  const Bytes message = Message(header, {{{0x83}, {}, "x"}});
  // With no notification there is no type to borrow, so the type falls back to m-retrieve-conf,
  // where the test before got the notification's.
  const Bytes notification;  // none: a pushed report is passed alone
  const std::vector<std::string> lines = Store(message, "+15550001", notification);
  EXPECT_TRUE(HasLine(lines, "Message-type: m-retrieve-conf"));
  // Comparing the full list also shows that the recipient handed in was not added as a second To.
  EXPECT_EQ(LinesStartingWith(lines, "To: "), std::vector<std::string>{"To: +15557777/TYPE=PLMN"});
  // A part without any name is called after its position, counted from 1, with an extension that
  // follows from its content type.
  EXPECT_TRUE(HasLine(lines, "X-SarvoMMS-Content-Location: " + Folder() + "/unk1.txt;text/plain"));
}

TEST_F(InboundMms, PartFileNamesStayInTheFolderAndNeverCollide) {
  Bytes charsetType{0x03, 0x83, 0x81, 0xEA};  // text/plain; charset=utf-8 (value-length form)
  Bytes namedType{0x1F, 0x09, 0x9E, 0x85};     // image/jpeg; Name="n.jpg"
  AppendZeroText(&namedType, "n.jpg");
  Bytes idOnly{0xC0, '"'};
  AppendZeroText(&idOnly, "<abc>");
  Bytes xHeader;
  AppendZeroText(&xHeader, "X-Custom");
  // A header value with a line break inside: written unchanged, its second half would start a line
  // of its own in the header file.
  AppendZeroText(&xHeader, "v\r\nX-Evil: 1");
  Bytes evilId{0xC0};
  AppendZeroText(&evilId, "<../x>");
  const std::vector<Part> parts = {
      {{0x9E}, Location("image.jpg"), "1"},
      {{0x9E}, Location("image.jpg"), "2"},
      {TextContentType("image/gif"), Location("http://h/pics/a:b.gif"), "3"},
      {{0xA0}, idOnly, "4"},
      {TextContentType("application/x-unheard-of"), {}, "5"},
      {{0x9E}, Location(".."), "6"},
      {{0x83}, Location("../../TOLLAN.INI"), "7"},
      {charsetType, xHeader, "8"},
      {namedType, {}, "9"},
      {{0x83}, evilId, "10"},
  };
  const std::vector<std::string> lines = Store(Message({}, parts));
  const std::string f = Folder() + "/";
  EXPECT_EQ(LinesStartingWith(lines, "X-SarvoMMS-Content-Location: "),
            (std::vector<std::string>{
                "X-SarvoMMS-Content-Location: " + f + "image.jpg;image/jpeg",
                "X-SarvoMMS-Content-Location: " + f + "image1.jpg;image/jpeg",
                "X-SarvoMMS-Content-Location: " + f + "b.gif;image/gif",
                "X-SarvoMMS-Content-Location: " + f + "abc.png;image/png",
                "X-SarvoMMS-Content-Location: " + f + "unk5;application/x-unheard-of",
                "X-SarvoMMS-Content-Location: " + f + "unk6.jpg;image/jpeg",
                "X-SarvoMMS-Content-Location: " + f + "TOLLAN.INI;text/plain",
                "X-SarvoMMS-Content-Location: " + f + "unk8.txt;text/plain;charset=utf-8",
                "X-SarvoMMS-Content-Location: " + f + "n.jpg;image/jpeg",
                "X-SarvoMMS-Content-Location: " + f + "unk10.txt;text/plain",
            }));
  // The identifier lines keep the sender's value without its angle brackets, even "../x", because
  // they are text for a reader and not the name of a file.
  EXPECT_EQ(LinesStartingWith(lines, "X-SarvoMMS-Content-ID: "),
            (std::vector<std::string>{"X-SarvoMMS-Content-ID: abc", "X-SarvoMMS-Content-ID: ../x"}));
  // The line break is dropped and both halves stay on one line.
  EXPECT_EQ(LinesStartingWith(lines, "X-SarvoMMS-Content-Header: "),
            std::vector<std::string>{"X-SarvoMMS-Content-Header: X-Custom: vX-Evil: 1"});
  EXPECT_TRUE(LinesStartingWith(lines, "X-Evil").empty());
  EXPECT_EQ(PartFile("image.jpg"), "1");
  EXPECT_EQ(PartFile("image1.jpg"), "2");
  EXPECT_EQ(PartFile("abc.png"), "4");
  EXPECT_EQ(PartFile("TOLLAN.INI"), "7");
  // Seen from the part folder, "../../TOLLAN.INI" is exactly this settings file, so its unchanged
  // text shows that the part went into its own folder.
  EXPECT_EQ(ReadTextFile(data_.File("TOLLAN.INI")), "[TOLLAN]\r\n");  // untouched
}

TEST_F(InboundMms, AllOfAHundredAndThirtyPartsAreStored) {
  std::vector<Part> parts;
  // 130 is past 127, so the entry count itself takes two octets.
  for (int i = 0; i < 130; ++i) parts.push_back({{0x83}, {}, "part " + std::to_string(i)});
  const std::vector<std::string> lines = Store(Message({}, parts));
  const auto locations = LinesStartingWith(lines, "X-SarvoMMS-Content-Location: ");
  ASSERT_EQ(locations.size(), 130u);
  EXPECT_EQ(locations.back(), "X-SarvoMMS-Content-Location: " + Folder() + "/unk130.txt;text/plain");
  // File numbers start at 1 and the loop at 0, so the last file holds "part 129".
  EXPECT_EQ(PartFile("unk130.txt"), "part 129");
}

// Whatever a sender names its parts, every part is stored and reads back as sent: a name too
// long for the file system gets a generated one, and one name for many parts is numbered past
// any fixed count. Read back through the 2-way reader's part lines.
TEST_F(InboundMms, EveryPartIsStoredWhateverItsNameAndReadsBack) {
  // With its extension the name has 304 characters, more than the 255 that common Linux file
  // systems accept, so creating the file under it would fail.
  std::vector<Part> parts{{{0x9E}, Location(std::string(300, 'n') + ".jpg"), "long name"}};
  for (int i = 0; i < 130; ++i) parts.push_back({{0x9E}, Location("photo.jpg"), "photo " + std::to_string(i)});
  Store(Message({}, parts));
  const TwoWayMmsValues read = ReadTwoWayMmsValues(ReadTextFile(data_.File("MMS-IN/" + lastHeader_)));
  // Must hold before the loop, which uses the same index for what was sent and what was read.
  ASSERT_EQ(read.parts.size(), parts.size());
  std::vector<std::string> files;
  for (size_t i = 0; i < parts.size(); ++i) {
    const TwoWayMmsPart part = ParseTwoWayMmsPart(read.parts[i]);
    EXPECT_EQ(part.contentType, "image/jpeg");
    EXPECT_EQ(ReadTextFile(data_.File("MMS-IN/" + part.file)), parts[i].data) << part.file;
    files.push_back(part.file);
  }
  // The long name occupies index 0, so the photos begin at index 1 with the plain name. From there
  // on the number is one less than the index: index 130 is "photo129.jpg".
  EXPECT_EQ(files[0], Folder() + "/part1.jpg");
  EXPECT_EQ(files[1], Folder() + "/photo.jpg");
  EXPECT_EQ(files[130], Folder() + "/photo129.jpg");
  // Equal names must lie side by side for the duplicate search to find them. The order of the
  // parts is lost here, so the checks by index come first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());
}

// Parts larger than the process may write: the file system refuses the data itself.
class FileSizeLimitForStore {
 public:
  // Lowers the soft limit and leaves the hard one alone, since an ordinary process can raise the
  // soft limit again but not the hard one. The limit holds for every file the process writes, so
  // the object should live just as long as the call under test.
  explicit FileSizeLimitForStore(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the signal handler does; the other way round, a write in between
  // could still pass the limit and end the process.
  ~FileSizeLimitForStore() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

// A part that cannot be written refuses the message as a whole: nothing in MMS-IN, no
// callback, and the retry of the same message stores it complete.
TEST_F(InboundMms, APartThatCannotBeWrittenRefusesTheMessage) {
  // The callback creates this file when it runs, so its absence shows that no callback was made
  // for the refused message.
  const std::string marker = data_.File("called");
  UseSettings("ReceiveMMSCallback=/usr/bin/touch " + marker + "\r\n");
  // The first part fits under the 16 KiB limit and the second, of 64 KiB, does not. The failure
  // therefore comes when one part is already on disk and has to be cleared away.
  const std::vector<Part> parts = {{{0x83}, Location("a.txt"), "first"},
                                   {{0x83}, Location("b.txt"), std::string(64 * 1024, 'x')},
                                   {{0x83}, Location("c.txt"), "third"}};
  const Bytes message = Message({}, parts);
  const Bytes notification = Notification();
  {
    // The limit ends with this block, so the retry below writes the same message without it.
    FileSizeLimitForStore limit(16 * 1024);
    EXPECT_EQ(ParseInboundMMS("+15550001", notification.data(), notification.size(), message.data(), 0,
                              message.size(), "COM9"),
              0);
  }
  EXPECT_TRUE(HeaderFiles().empty());
  std::error_code error;
  // Counts folders too, which the header file list would not show, so a part folder left behind is
  // also noticed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_.File("MMS-IN"), error),
                          std::filesystem::directory_iterator()),
            0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The operator reads which part of which message could not be written, and why.
  const std::string events = ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
  EXPECT_NE(events.find("MMS Message could not be stored in MMS-IN: body part #2 (b.txt) could not be written: "
                        "File too large.  To = +15550001; Modem = COM9"),
            std::string::npos)
      << events;

  // The same octets are stored again after the refusal, and all three parts must be there, the
  // large one at its full size.
  Store(message);
  const TwoWayMmsValues read = ReadTwoWayMmsValues(ReadTextFile(data_.File("MMS-IN/" + lastHeader_)));
  ASSERT_EQ(read.parts.size(), 3u);
  EXPECT_EQ(ReadTextFile(data_.File("MMS-IN/" + ParseTwoWayMmsPart(read.parts[1]).file)).size(), 64u * 1024);
}

TEST_F(InboundMms, FailedRetrieveStatusStoresNothing) {
  Bytes header{0x8C, 0x84, 0x99, 0xE2};  // Error-permanent-message-not-found
  ResetDebugLogForTest();
  // Each temporary message lives until the whole call has ended, so the pointer stays valid inside
  // it; the second one is built the same way just to give the size.
  EXPECT_EQ(ParseInboundMMS("+1", nullptr, 0, Message(header, {{{0x83}, {}, "x"}}).data(), 0,
                            Message(header, {{{0x83}, {}, "x"}}).size(), ""),
            0);
  EXPECT_TRUE(HeaderFiles().empty());
  // Status Ok stores.
  header[3] = 0x80;
  Store(Message(header, {{{0x83}, {}, "x"}}));
}

// A fetched message that a reader could not read whole is refused with the reason and leaves
// nothing in MMS-IN: storing what could be read would let it be acknowledged as retrieved.
TEST_F(InboundMms, FetchedMessageThatIsNotWholeIsRefused) {
  const std::vector<Part> two = {{{0x83}, Location("a.txt"), "first"}, {{0x83}, Location("b.txt"), "second"}};
  // Takes two octets from "second", so the first part stays whole and the reason must name part 2.
  Bytes partCut = Message({0x8C, 0x84}, two);
  partCut.resize(partCut.size() - 2);
  // The count says two while one part follows. The message ends cleanly behind that part, so the
  // reason differs from a part that is cut short.
  Bytes oneOfTwo = Message({0x8C, 0x84}, {two[0]});
  oneOfTwo[4] = 2;  // the entry count after 0x8C 0x84 0x84 0xA3
  Bytes wrapping = Message({0x8C, 0x84}, {});
  // Turns the zero count into one entry, whose two lengths are then each 4294967295. Added up in
  // 32 bits they would wrap round, and a check on the sum alone could let them pass.
  wrapping.back() = 1;
  AppendOctets(&wrapping, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x83});
  const struct {
    const char* name;
    Bytes message;
    const char* reason;
  } cases[] = {
      {"empty", {}, "the message is empty"},
      {"one octet, too short for a message type", {0x8C}, "its header fields are cut short"},
      {"a type and nothing more", {0x8C, 0x84}, "it has no Content-Type, so no body"},
      {"a subject without its end", {0x8C, 0x84, 0x96, 'H', 'i'}, "its header fields are cut short"},
      {"a value length past the end", {0x8C, 0x84, 0x89, 0x1F, 0x40, 0x80}, "its header fields are cut short"},
      {"no body after the Content-Type", {0x8C, 0x84, 0x84, 0xA3}, "its body is missing"},
      {"entry count cut", {0x8C, 0x84, 0x84, 0xA3, 0x81}, "its entry count is cut short"},
      {"second part cut short", partCut, "body part #2 is cut short"},
      {"fewer parts than counted", oneOfTwo, "its body holds 1 of 2 parts"},
      {"lengths that would wrap", wrapping, "body part #1 is cut short"},
  };
  const Bytes notification = Notification();
  for (const auto& c : cases) {
    // A fetched answer is never a null buffer, not even an empty one.
    const unsigned char none = 0;
    // The data pointer of an empty vector may be null, and a null message has another meaning: the
    // report at the end of this test is passed that way and is accepted.
    const unsigned char* message = c.message.empty() ? &none : c.message.data();
    const InboundMmsStoreResult result = StoreInboundMMS("+15550001", notification.data(), notification.size(),
                                                         message, 0, c.message.size(), "COM9");
    // The store, the separate damage check and the plain call returning 0 must agree on each row,
    // and the first two on the wording of the reason as well.
    EXPECT_EQ(result.outcome, InboundMmsStore::kNotWhole) << c.name;
    EXPECT_EQ(result.reason, c.reason) << c.name;
    EXPECT_EQ(RetrievedMMSDamage(message, c.message.size()), c.reason) << c.name;
    EXPECT_EQ(ParseInboundMMS("+15550001", notification.data(), notification.size(), message, 0, c.message.size(),
                              "COM9"),
              0)
        << c.name;
  }
  std::error_code error;
  // Checked after all rows, so a leftover from any of the refused messages would be counted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_.File("MMS-IN"), error),
                          std::filesystem::directory_iterator()),
            0);

  // Whole: both parts; an answer reporting a retrieve error needs no body (it is refused for
  // its status); a pushed report is no fetched message and has no body.
  EXPECT_EQ(RetrievedMMSDamage(Message({0x8C, 0x84}, two).data(), Message({0x8C, 0x84}, two).size()), "");
  // No damage is found although there is no body; the store then refuses it with kRetrieveError,
  // which callers can tell from kNotWhole.
  const Bytes notFound{0x8C, 0x84, 0x99, 0xE2};
  EXPECT_EQ(RetrievedMMSDamage(notFound.data(), notFound.size()), "");
  EXPECT_EQ(StoreInboundMMS("+1", notification.data(), notification.size(), notFound.data(), 0, notFound.size(), "")
                .outcome,
            InboundMmsStore::kRetrieveError);
  Bytes report{0x8C, 0x86, 0x8D, 0x92, 0x8B};
  AppendZeroText(&report, "id-1");
  AppendOctets(&report, {0x95, 0x81});
  // The report takes the place of the notification and the message is null, so the checks for a
  // whole message do not apply and the call returns 1.
  EXPECT_EQ(ParseInboundMMS("+15550001", report.data(), report.size(), nullptr, 0, 0, "COM9"), 1);
}

// The part reader by itself is lenient and gives the parts it could read, where the store above
// refuses the same kind of message as a whole.
TEST_F(InboundMms, TruncatedOrHostileLengthsKeepThePartsBeforeThem) {
  std::vector<Part> parts = {{{0x83}, {}, "first"}, {{0x83}, {}, "second"}};
  Bytes pdu = Message({}, parts);
  pdu.resize(pdu.size() - 2);  // the second part's data runs past the end
  EXPECT_EQ(ReadMMSBodyParts(pdu.data(), pdu.size()).size(), 1u);

  Bytes wrapping = Message({}, {});
  wrapping.back() = 1;  // one entry
  AppendOctets(&wrapping, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x83});
  EXPECT_TRUE(ReadMMSBodyParts(wrapping.data(), wrapping.size()).empty());

  // Every cut of a message, from an allocation of exactly its size.
  Bytes header;
  AppendOctets(&header, {0x89, 0x06, 0x80, 0x03, 0xEA, 'a', 0, 0x96, 0x1F});
  const Bytes whole = Message(header, {{{0x1F, 0x05, 0x83, 0x85, 'n', 0, 0x81}, {0xC0, '"', 'i', 0}, "abc"}});
  // Includes length 0 and the full length, so the empty input and the complete message go through
  // the same calls as each cut.
  for (size_t length = 0; length <= whole.size(); ++length) {
    // The block is exactly as long as the cut, so a read past the end leaves the allocation and a
    // memory checker can report it. For length 0 one octet is allocated.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[length + (length == 0)]);
    std::memcpy(exact.get(), whole.data(), length);
    // The text is not looked at: the call has to come back from any cut without reading beyond it.
    MMSHeaderText(exact.get(), length);
    for (const MmsBodyPart& part : ReadMMSBodyParts(exact.get(), length)) {
      // A part points into the buffer it was read from, so its end has to lie within the cut.
      EXPECT_LE(part.data + part.dataLength, exact.get() + length);
    }
    // The same cut serves as both inputs, and the rebuilt block must stay within 2048 octets
    // whatever they hold.
    EXPECT_LE(RebuildMMSHeaderBlock(exact.get(), length, exact.get(), length, "+1").size(), 2048u);
  }
}

struct HeaderCase {
  const char* name;
  // Holds header fields without a body, and the lines are what they should become, in the same
  // order.
  Bytes block;
  std::vector<std::string> lines;
};

// Adds a zero-ended text and then any further octets, so one call can be nested in another to
// build a block with two texts.
Bytes FieldWithText(Bytes octets, const std::string& text, Bytes after = {}) {
  AppendZeroText(&octets, text);
  octets.insert(octets.end(), after.begin(), after.end());
  return octets;
}

TEST_F(InboundMms, HeaderFieldsBecomeTheirLines) {
  // The literal is split because "e" is a hexadecimal digit and would otherwise be taken into the
  // escape before it.
  const std::string latin = "Gr\xFC\xDF" "e";
  // Values with a known name get it, others their decimal number: status 0x90 becomes 144 and
  // class 0xF0 becomes 240. An expiry is relative or absolute by its token, so 0x01 0x51 0x80
  // gives 86400 seconds in the first row of that kind. A value in a form its field does not allow
  // writes no line, and the field behind it must still be read, as "Priority: high" after the bad
  // subject shows.
  const HeaderCase cases[] = {
      {"versions", {0x8D, 0x92, 0x8D, 0x9F}, {"MMS-version: 1.2", "MMS-version: 1"}},
      {"expiry relative and absolute",
       {0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x88, 0x06, 0x80, 0x04, 0x5E, 0x34, 0xBF, 0x80},
       {"Expiry: 86400", "Expiry: Sat, 01 Feb 2020 00:00:00 GMT"}},
      {"subject latin-1 as an encoded word", FieldWithText({0x96, 0x08, 0x84}, latin),
       {"Subject: =?iso-8859-1?Q?Gr=FC=DFe?="}},
      {"subject utf-8 bare", FieldWithText({0x96, 0x0A, 0xEA}, "Gr\xC3\xBC\xC3\x9F" "e"),
       {"Subject: Gr\xC3\xBC\xC3\x9F" "e"}},
      {"subject as a short integer writes nothing", {0x96, 0x81, 0x8F, 0x82}, {"Priority: high"}},
      {"previously sent by", FieldWithText({0xA0, 0x0E, 0x81}, "+15550001234"),
       {"X-Mms-Previously-Sent-By: 1,+15550001234"}},
      {"class and store status in the middle",
       FieldWithText({0xBA, 0x81, 0xA5, 0xE4, 0xBA, 0xF0, 0x98}, "t9"),
       {"X-Mms-Content-Class: image-basic", "X-Mms-Store-Status: Error-permanent-mmbox-full",
        "X-Mms-Content-Class: 240", "Transaction-id: t9"}},
      {"from with a line break stays one line", FieldWithText({0x89, 0x0A, 0x80}, "a\r\nBcc: x"),
       {"From: aBcc: x"}},
      {"insert address token", {0x89, 0x01, 0x81}, {"From: Insert-address-token"}},
      {"statuses and their fall-backs", {0x95, 0x81, 0x95, 0x90, 0x92, 0xE4, 0x99, 0xC1},
       {"Status: Retrieved", "Status: 144", "Response-status: Error-permanent-message-not-found",
        "X-Mms-Retrieve-Status: Error-transient-message-not-found"}},
      {"totals and a textual header", FieldWithText(FieldWithText({0xAA, 0x02, 0x81, 0x85}, "X-Note"), "hi"),
       {"X-Mms-Mbox-Totals: Size-total-token,5", "X-Note: hi"}},
      {"content type general form with parameters, nothing after it",
       FieldWithText(FieldWithText({0x84, 0x1F, 0x2D}, "application/vnd.wap.multipart.related", {0x89, 0xA3, 0x8A}),
                "<s>", {0x96, 0x41, 0x00}),
       {"Content-Type: application/vnd.wap.multipart.related; type=application/vnd.wap.multipart.mixed; start=<s>"}},
      {"wrong forms write nothing and leave the next field", FieldWithText({0x86}, "x", {0x8E, 0x83, 0x90, 0x80}),
       {"Read-reply: Yes"}},
  };
  for (const HeaderCase& c : cases) {
    // The full lists are compared, so an extra line fails a row just as a missing one does.
    EXPECT_EQ(Lines(MMSHeaderText(c.block.data(), c.block.size())), c.lines) << c.name;
  }
}

TEST_F(InboundMms, EncodedWordNeverSplitsAnEscape) {
  // 40 octets would need 120 characters as escapes. 33 of them make 99, and the next would bring
  // the text to 102, so it is left out whole.
  const std::string word = MMSEncodedWord("iso-8859-1", std::string(40, '\xE9'));
  // 33 whole "=E9" groups are 99 octets.
  EXPECT_EQ(word, "=?iso-8859-1?Q?" + [] { std::string s; for (int i = 0; i < 33; ++i) s += "=E9"; return s; }() + "?=");
  // One plain character moves the groups along: 1 + 32 * 3 is 97, and a 33rd group would make 100,
  // which no longer fits. A cut at a fixed 99 would have split that group.
  const std::string shifted = MMSEncodedWord("iso-8859-1", "a" + std::string(40, '\xE9'));
  EXPECT_EQ(shifted.size(), std::string("=?iso-8859-1?Q?").size() + 1 + 32 * 3 + 2);
}

TEST_F(InboundMms, CommandCallbackGetsTheBareNameAsOneArgument) {
  const std::string script = data_.File("callback.sh");
  const std::string out = data_.File("arguments.txt");
  // Writes each argument on a line of its own, so the result shows where one argument ends and the
  // next begins.
  ASSERT_TRUE(WriteTextFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n"));
  chmod(script.c_str(), 0755);
  // The quotes hold "a;b" together and are removed, and the semicolon must arrive as text instead
  // of ending the command. The placeholder becomes the header file's name without its folder.
  UseSettings("ReceiveMMSCallback=" + script + " \"a;b\" @@Filename@@\r\n");
  Store(Message({}, {{{0x83}, {}, "x"}}));
  // Read straight after the store, so this check relies on the command having finished by the time
  // the store returns.
  EXPECT_EQ(ReadTextFile(out), "a;b\n" + lastHeader_ + "\n");
}

TEST_F(InboundMms, UrlCallbackPostsTheBareName) {
  ScriptedHttpPeer peer({HttpAnswer(200, "ok")});
  UseSettings("ReceiveMMSCallback=httppost://127.0.0.1:" + std::to_string(peer.port()) +
              "/got?file=@@Filename@@\r\n");
  Store(Message({}, {{{0x83}, {}, "x"}}));
  // The request must have been recorded before the first one is taken by index.
  ASSERT_TRUE(peer.WaitForRequests(1, 10000));
  const ScriptedRequest request = peer.Requests()[0];
  EXPECT_EQ(request.Method(), "POST");
  // Searches the request as received, with its address included, since the placeholder stands in
  // the URL's query.
  EXPECT_NE(request.raw.find("file=" + lastHeader_), std::string::npos) << request.raw;
}

}  // namespace
