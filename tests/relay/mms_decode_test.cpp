// The relay's MMS decoder: one hand-built PDU per header form with the line it gives, the
// caller's lines, part files and their order, and hostile or cut PDUs.
#include "relay/content/mms_decode.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/build_paths.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

// One PDU fragment and the whole text it must give. An empty text means that the decoder accepts
// the field but writes no line for it.
struct HeaderCase {
  const char* what;
  MmsOctets octets;
  std::string lines;  // the expected header text
};

// A uintvar (for lengths of the body).
void AppendUintvar(MmsOctets* out, uint32_t value) {
  // Five groups of seven bits hold 35 bits, enough for any 32-bit value.
  unsigned char groups[5];
  int count = 0;
  do {
    // The groups are gathered lowest first and written back in reverse, with the top bit set on
    // all but the last octet. For 130 they are 0x02 and 0x01, written as 0x81 0x02. The loop body
    // runs at least once, so zero still gives one octet.
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count-- > 0) out->push_back(static_cast<unsigned char>(groups[count] | (count > 0 ? 0x80 : 0)));
}

// The header octets and the data of one part; Message writes their two lengths, so a test need not
// count them.
struct Part {
  MmsOctets headers;  // content type first
  std::string data;
};

// The header fields, a multipart/related Content-Type and the parts.
MmsOctets Message(const MmsOctets& fields, const std::vector<Part>& parts) {
  // The fields come first because Content-Type ends the header section: whatever follows it is
  // read as the body.
  MmsOctets pdu = fields;
  AppendOctets(&pdu, {0x84, 0xB3});
  AppendUintvar(&pdu, static_cast<uint32_t>(parts.size()));
  for (const Part& part : parts) {
    // Both lengths stand before the header octets, and the header length covers the content type
    // as well. A reader finds the next part from these two numbers alone.
    AppendUintvar(&pdu, static_cast<uint32_t>(part.headers.size()));
    AppendUintvar(&pdu, static_cast<uint32_t>(part.data.size()));
    pdu.insert(pdu.end(), part.headers.begin(), part.headers.end());
    pdu.insert(pdu.end(), part.data.begin(), part.data.end());
  }
  return pdu;
}

// A content type spelled out as text with a closing zero, for types given by name instead of by a
// one-octet code.
MmsOctets TextType(const std::string& type) {
  MmsOctets octets;
  AppendZeroText(&octets, type);
  return octets;
}

// Runs the decoder on octets and reads back what it left on disk. Each test has its own temporary
// folder, but all Decode calls within one test write to the same path, so PartFile and PartNames
// have to come after the Decode they are about.
class MmsDecode : public ::testing::Test {
 protected:
  // Decodes into <temp>/A1B2C3D4.HDR; the text comes back.
  std::string Decode(const MmsOctets& pdu, const std::string& sender = "",
                     const std::vector<std::string>& recipients = {}, const std::string& vasp = "") {
    // The PDU sits in a block with a zero after it, as the callers keep it.
    MmsOctets block = pdu;
    // The zero is not counted in request.length, which stays that of the PDU. It also gives an
    // empty PDU a real address, as data() of an empty vector may be null.
    block.push_back(0);
    MmsDecodeRequest request;
    request.pdu = block.data();
    request.length = pdu.size();
    request.sender = sender;
    request.recipients = recipients;
    request.vaspName = vasp;
    request.textFilePath = Path();
    // EXPECT and not ASSERT, because a fatal assertion can stand only in a function returning
    // void. After a failed decoding the text is still read and compared.
    EXPECT_TRUE(ParseMMSMessageToFile(request));
    return ReadTextFile(Path());
  }

  std::string Path() const { return dir_.File("A1B2C3D4.HDR"); }
  // The part folder lies beside the text file and has its name without the ".HDR".
  std::string PartFile(const std::string& name) const { return ReadTextFile(dir_.File("A1B2C3D4/" + name)); }

  std::vector<std::string> PartNames() const {
    std::vector<std::string> names;
    DIR* folder = opendir(dir_.File("A1B2C3D4").c_str());
    // A folder that does not exist gives an empty list, the same as an empty folder; a test that
    // has to tell the two apart uses stat.
    if (folder == nullptr) return names;
    while (dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    // readdir promises no order, so the names are sorted to be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

TEST_F(MmsDecode, EachHeaderFormGivesItsLine) {
  // Some values worked out: the four octets 5F 5E 10 00 are 1600000000 seconds, 13 Sep 2020
  // 12:26:40 GMT; 01 51 80 is 86400; version 0x92 holds major 1 and minor 2 in its low seven bits,
  // while minor 15 leaves just the major number. A code without a name is either written as its
  // whole octet, 0x90 as 144, or gives no line, depending on the field. In the general
  // Content-Type the length 0x14 covers the 20 octets that follow, and the quality octet 0x33, 51,
  // reads as 0.50.
  const std::vector<HeaderCase> cases = {
      {"Bcc text", {0x81, 'a', '@', 'b', 0}, "Bcc: a@b\r\n"},
      {"Cc in the charset form", {0x82, 0x05, 0xEA, 'a', '@', 'b', 0}, ""},
      {"Content-Location", {0x83, 'h', 't', 't', 'p', ':', '/', '/', 'x', 0}, "Content-Location: http://x\r\n"},
      {"Date", {0x85, 0x04, 0x5F, 0x5E, 0x10, 0x00}, "Date: Sun, 13 Sep 2020 12:26:40 GMT\r\n"},
      {"Delivery-report", {0x86, 0x80}, "Delivery-report: Yes\r\n"},
      {"Delivery-report other", {0x86, 0x85}, ""},
      {"Expiry relative", {0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80}, "Expiry: 86400\r\n"},
      {"Expiry absolute", {0x88, 0x06, 0x80, 0x04, 0x5F, 0x5E, 0x10, 0x00}, "Expiry: Sun, 13 Sep 2020 12:26:40 GMT\r\n"},
      {"Delivery-time other token", {0x87, 0x02, 0x82, 0x81}, ""},
      {"From", {0x89, 0x06, 0x80, '+', '4', '9', '1', 0}, "From: +491\r\n"},
      {"From insert token", {0x89, 0x01, 0x81}, "From: Insert-address-token\r\n"},
      {"From empty", {0x89, 0x00, 0x98, 'T', 0}, "Transaction-id: T\r\n"},
      {"Message-class", {0x8A, 0x81}, "Message-class: Advertisement\r\n"},
      {"Message-class text", {0x8A, 'x', 0}, ""},
      {"Message-id", {0x8B, 'i', 'd', 0}, "Message-id: id\r\n"},
      {"Message-type", {0x8C, 0x84}, "Message-type: m-retrieve-conf\r\n"},
      {"Message-type unknown", {0x8C, 0x94}, ""},
      {"MMS-version", {0x8D, 0x92}, "MMS-version: 1.2\r\n"},
      {"MMS-version minor 15", {0x8D, 0x9F}, "MMS-version: 1\r\n"},
      {"Message-size", {0x8E, 0x02, 0x01, 0x00}, "Message-size: 256\r\n"},
      {"Priority", {0x8F, 0x82}, "Priority: high\r\n"},
      {"Read-reply", {0x90, 0x81}, "Read-reply: No\r\n"},
      {"Response-status", {0x92, 0xE6}, "Response-status: Error-permanent-reply-charging-limitations-not-met\r\n"},
      {"Response-status numeric", {0x92, 0x90}, "Response-status: 144\r\n"},
      {"Response-text", {0x93, 'o', 'k', 0}, "Response-text: ok\r\n"},
      {"Sender-visibility", {0x94, 0x80}, "Sender-visibility: Hide\r\n"},
      {"Status", {0x95, 0x86}, "Status: Forwarded\r\n"},
      {"Subject utf-8", {0x96, 0x05, 0xEA, 'h', 0xC3, 0xA9, 0}, "Subject: h\xC3\xA9\r\n"},
      {"Subject iso-8859-1", {0x96, 0x08, 0x84, 'a', '=', 'b', ' ', 'c', 0xE9, 0},
       "Subject: =?iso-8859-1?Q?a=3Db_c=E9?=\r\n"},
      {"Subject empty", {0x96, 0}, "Subject: \r\n"},
      {"Subject short integer", {0x96, 0x80}, ""},
      {"To charset form", {0x97, 0x04, 0xEA, '+', '1', 0}, "To: +1\r\n"},
      {"Transaction-id", {0x98, 'T', '1', 0}, "Transaction-id: T1\r\n"},
      {"Retrieve-Status", {0x99, 0xC1}, "X-Mms-Retrieve-Status: Error-transient-message-not-found\r\n"},
      {"Retrieve-Text charset", {0x9A, 0x04, 0xEA, 'o', 'k', 0}, "X-Mms-Retrieve-Text: =?utf-8?Q?ok?=\r\n"},
      {"Read-Status", {0x9B, 0x81}, "X-Mms-Read-Status: Deleted\r\n"},
      {"Reply-Charging", {0x9C, 0x83}, "X-Mms-Reply-Charging: Accepted-text\r\n"},
      {"Reply-Charging-Size", {0x9F, 0x01, 0x10}, "X-Mms-Reply-Charging-Size: 16\r\n"},
      {"Previously-Sent-By", {0xA0, 0x04, 0x81, '+', '1', 0}, "X-Mms-Previously-Sent-By: 1,+1\r\n"},
      {"Previously-Sent-Date", {0xA1, 0x06, 0x82, 0x04, 0x5F, 0x5E, 0x10, 0x00},
       "X-Mms-Previously-Sent-Date: 2,Sun, 13 Sep 2020 12:26:40 GMT\r\n"},
      {"MM-State", {0xA3, 0x84}, "X-Mms-MM-State: Forwarded\r\n"},
      {"MM-Flags", {0xA4, 0x06, 0x80, 'J', 'u', 'n', 'k', 0}, "X-Mms-MM-Flags: Add-token,Junk\r\n"},
      {"Store-Status then a field", {0xA5, 0x80, 0x98, 'T', 0}, "X-Mms-Store-Status: Success\r\nTransaction-id: T\r\n"},
      {"Mbox-Totals", {0xAA, 0x02, 0x80, 0x85}, "X-Mms-Mbox-Totals: Message-total-token,5\r\n"},
      {"Mbox-Quotas", {0xAC, 0x03, 0x81, 0x01, 0x20}, "X-Mms-Mbox-Quotas: Size-quota-token,32\r\n"},
      {"Message-Count", {0xAD, 0x83}, "X-Mms-Message-Count: 3\r\n"},
      {"Limit", {0xB3, 0x02, 0x01, 0x00}, "X-Mms-Limit: 256\r\n"},
      {"Retrieval mode", {0xB4, 0x80}, "X-Mms-Recommended-Retrieval-Mode: Manual\r\n"},
      {"Retrieval mode text", {0xB5, 'P', 0}, "X-Mms-Recommended-Retrieval-Mode: P\r\n"},
      {"Applic-ID", {0xB7, 'a', 0}, "X-Mms-Applic-ID: a\r\n"},
      {"Content-Class", {0xBA, 0x81}, "X-Mms-Content-Class: image-basic\r\n"},
      {"Content-Class numeric then a field", {0xBA, 0x90, 0x98, 'T', 0}, "X-Mms-Content-Class: 144\r\nTransaction-id: T\r\n"},
      {"Cancel-Status", {0xBF, 0x80}, "X-Mms-Cancel-Status: Cancel Request Successfully received\r\n"},
      {"unassigned code skipped with its value", {0xA8, 'x', 0, 0x98, 'T', 0}, "Transaction-id: T\r\n"},
      {"value-length block skipped with a value", {0x02, 0x01, 0x02, 0x85, 0x98, 'T', 0}, "Transaction-id: T\r\n"},
      {"application header", {'X', '-', 'A', 0, 'v', 0}, "X-A: v\r\n"},
      {"application header without text", {'X', '-', 'N', 0, 0x85}, "X-N: \r\n"},
      {"control bytes removed", {0x98, 'T', '\r', '\n', 'F', 0}, "Transaction-id: TF\r\n"},
      {"Content-Type general form",
       {0x84, 0x14, 't', 'e', 'x', 't', '/', 'p', 'l', 'a', 'i', 'n', 0, 0x80, 0x33, 0x81, 0xEA, 'l', 'v', 0, '1', 0},
       "Content-Type: text/plain; Q=0.50; charset=utf-8; lv=1\r\n"},
      {"Content-Type assigned parameters not written",
       {0x84, 0x08, 0xB3, 0x89, 'a', '/', 'b', 0, 0x8A, 0x80}, "Content-Type: application/vnd.wap.multipart.related\r\n"},
      {"Content-Type closes the headers", {0x84, 0x83, 0x98, 'T', 0}, "Content-Type: text/plain\r\n"},
  };
  // The whole text is compared, so a stray line fails a case too. The cases with a Transaction-id
  // "T" at the end show where reading resumes: a field skipped by one octet too many or too few
  // would lose or garble that line. After Content-Type the same octets must give no line, as they
  // no longer belong to the headers.
  for (const HeaderCase& test : cases) {
    EXPECT_EQ(Decode(test.octets), test.lines) << test.what;
  }
}

TEST_F(MmsDecode, CallerLinesReplaceThePduSenderAndRecipients) {
  // The PDU names its own sender (+9) and a To, a Cc and a Bcc recipient, so each of them would
  // show up in the text if it were not replaced.
  const MmsOctets fields = {0x8C, 0x80, 0x89, 0x04, 0x80, '+', '9', 0, 0x97, '+', '8', 0,
                            0x82, 'c', 0, 0x81, 'b', 0, 0x98, 'T', 0};
  // The caller's lines come before the PDU's. A plain number as sender gets "/TYPE=PLMN"; a
  // recipient that brings its own header name keeps it, and the bare "+2" becomes a To line. With
  // recipients given, To, Cc and Bcc of the PDU are all left out, not just To.
  EXPECT_EQ(Decode(fields, "+4912345", {"D-TO: +1", "+2", "cc: +3"}, "vasp1"),
            "X-SarvoMMS-Received-From-VASP: vasp1\r\nFrom: +4912345/TYPE=PLMN\r\nD-TO: +1\r\n"
            "To: +2\r\ncc: +3\r\nMessage-type: m-send-req\r\nTransaction-id: T\r\n");
  // Without recipients from the caller only From is replaced, and the PDU's own To, Cc and Bcc
  // stay. A mail address gets no type suffix.
  EXPECT_EQ(Decode(fields, "a@b.example"),
            "From: a@b.example\r\nMessage-type: m-send-req\r\nTo: +8\r\nCc: c\r\nBcc: b\r\nTransaction-id: T\r\n");
  // An empty PDU still gives the caller's line, and a sender that already has the suffix does not
  // get a second one.
  EXPECT_EQ(Decode({}, "+1/TYPE=PLMN"), "From: +1/TYPE=PLMN\r\n");
  struct stat info;
  EXPECT_NE(stat(dir_.File("A1B2C3D4").c_str(), &info), 0) << "no part folder without parts";
}

TEST_F(MmsDecode, PartsAreStoredAndListedInSmilOrderWithCidReferencesRewritten) {
  // An image with both a name (0x8E) and a Content-ID (0xC0). The name decides the file, the ID is
  // what the SMIL text refers to.
  MmsOctets image = {0x9E, 0x8E};
  AppendZeroText(&image, "image.jpg");
  AppendOctets(&image, {0xC0});
  AppendZeroText(&image, "<0001>");
  // A general-form content type: three octets follow, for text/plain and its charset. The part has
  // no name, so the decoder has to make one up.
  const MmsOctets text = {0x03, 0x83, 0x81, 0xEA};
  MmsOctets smil = TextType("application/smil");
  AppendOctets(&smil, {0x8E});
  AppendZeroText(&smil, "mms.smil");
  // One reference goes by Content-ID and one by the file name that the decoder generates: the
  // second part, being plain text, becomes unk2.txt. That reference must come out unchanged,
  // single quotes included.
  const std::string smilText = "<smil><body><par><img src=\"cid:0001\"/><text src='unk2.txt'/></par></body></smil>";
  MmsOctets fields = {0x8C, 0x80, 0x98, 'T', '1', 0, 0x8D, 0x92, 0x97};
  AppendZeroText(&fields, "+4967890/TYPE=PLMN");
  // The SMIL part stands last in the PDU but has to be listed first in the text, followed by the
  // image and the text as the SMIL names them.
  const MmsOctets pdu = Message(fields, {{image, "JPEG"}, {text, "hello"}, {smil, smilText}});

  EXPECT_EQ(Decode(pdu, "+4912345"),
            "From: +4912345/TYPE=PLMN\r\n"
            "Message-type: m-send-req\r\n"
            "Transaction-id: T1\r\n"
            "MMS-version: 1.2\r\n"
            "To: +4967890/TYPE=PLMN\r\n"
            "Content-Type: application/vnd.wap.multipart.related\r\n"
            "X-SarvoMMS-Content-Location: A1B2C3D4/mms.smil;application/smil\r\n"
            "X-SarvoMMS-Content-Location: A1B2C3D4/image.jpg;image/jpeg\r\n"
            "X-SarvoMMS-Content-ID: 0001\r\n"
            "X-SarvoMMS-Content-Location: A1B2C3D4/unk2.txt;text/plain;charset=utf-8\r\n");
  EXPECT_EQ(PartNames(), (std::vector<std::string>{"image.jpg", "mms.smil", "unk2.txt"}));
  EXPECT_EQ(PartFile("image.jpg"), "JPEG");
  EXPECT_EQ(PartFile("unk2.txt"), "hello");
  EXPECT_EQ(PartFile("mms.smil"),
            "<smil><body><par><img src=\"image.jpg\"/><text src='unk2.txt'/></par></body></smil>");
}

TEST_F(MmsDecode, PartNamesAreOneSafeFileNameAndDuplicatesAreNumbered) {
  auto named = [](const std::string& name) {
    MmsOctets headers = {0x9D, 0x8E};  // image/gif
    AppendZeroText(&headers, name);
    return headers;
  };
  // This part has no name, only a Content-ID with a leading quote and angle brackets. All of these
  // are dropped, and the extension comes from the type: logo.gif.
  MmsOctets byId = {0x9D, 0xC0};
  AppendZeroText(&byId, "\"<logo>");
  // A plain text part with a header the decoder does not know, which is passed on in a
  // Content-Header line, and an ID that names the file p6.txt.
  MmsOctets extraHeaders = {0x83};
  AppendZeroText(&extraHeaders, "X-Extra");
  AppendZeroText(&extraHeaders, "one");
  AppendOctets(&extraHeaders, {0xC0});
  AppendZeroText(&extraHeaders, "<p6>");
  // The third name loses its path, and its semicolon turns into a dash, as a semicolon ends the
  // file name in the location line. The fourth, "..", leaves nothing usable, so the part is named
  // by its position: unk4.gif.
  const MmsOctets pdu = Message({}, {{named("photo.jpg"), "1"},
                                     {named("photo.jpg"), "2"},
                                     {named("C:\\x\\..\\evil;a.gif"), "3"},
                                     {named(".."), "4"},
                                     {byId, "5"},
                                     {extraHeaders, "6"}});
  const std::string text = Decode(pdu);
  EXPECT_EQ(PartNames(), (std::vector<std::string>{"evil-a.gif", "logo.gif", "p6.txt", "photo.jpg",
                                                   "photo1.jpg", "unk4.gif"}));
  // The second part of the same name must have its own file; had it gone to photo.jpg, the first
  // part's data would be lost.
  EXPECT_EQ(PartFile("photo1.jpg"), "2");
  EXPECT_NE(text.find("X-SarvoMMS-Content-Location: A1B2C3D4/photo1.jpg;image/gif\r\n"), std::string::npos);
  EXPECT_NE(text.find("X-SarvoMMS-Content-Location: A1B2C3D4/logo.gif;image/gif\r\nX-SarvoMMS-Content-ID: logo\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("X-SarvoMMS-Content-Location: A1B2C3D4/p6.txt;text/plain\r\n"
                      "X-SarvoMMS-Content-ID: p6\r\n"
                      "X-SarvoMMS-Content-Header: X-Extra: one\r\n"),
            std::string::npos)
      << text;
}

// The part lines of a text form, each as its file (below the text file's folder) and data.
std::vector<std::pair<std::string, std::string>> PartsOfTextForm(const std::string& folder, const std::string& text) {
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string prefix = "X-SarvoMMS-Content-Location: ";
  // The search resumes one octet after the start of the last match, so each location line is found
  // once and in text order.
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const size_t start = at + prefix.size();
    // The file name runs to the first semicolon and includes the part folder, as in
    // "A1B2C3D4/photo.jpg", so the caller passes the folder of the text file and not the part
    // folder.
    const std::string file = text.substr(start, text.find(';', start) - start);
    parts.emplace_back(file, ReadTextFile(folder + "/" + file));
  }
  return parts;
}

// Whatever the sender names its parts, every part is stored and reads back as sent: a name too
// long for the file system gets a generated one, one name for many parts is numbered on.
TEST_F(MmsDecode, EveryPartIsStoredWhateverItsName) {
  auto named = [](const std::string& name) {
    MmsOctets headers = {0x9E, 0x8E};  // image/jpeg
    AppendZeroText(&headers, name);
    return headers;
  };
  // 304 octets are more than the 255 that common file systems allow for one name, so creating a
  // file under this name would fail.
  std::vector<Part> parts{{named(std::string(300, 'n') + ".jpg"), "long name"}};
  for (int i = 0; i < 130; ++i) parts.push_back({named("photo.jpg"), "photo " + std::to_string(i)});
  const std::vector<std::pair<std::string, std::string>> read = PartsOfTextForm(dir_.path(), Decode(Message({}, parts)));
  // Without a SMIL part the lines follow the order of the message, which lets read[i] be compared
  // with parts[i] below. The counts must agree first, or the index would run off the end.
  ASSERT_EQ(read.size(), parts.size());
  std::vector<std::string> files;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Comparing the data, not just the names, shows that no later part was written over an earlier
    // one.
    EXPECT_EQ(read[i].second, parts[i].data) << read[i].first;
    files.push_back(read[i].first);
  }
  EXPECT_EQ(files[0], "A1B2C3D4/part1.jpg");
  // Part 0 is the long name, so index 130 is the last of the 130 photos. The first keeps
  // photo.jpg, and the others are numbered from photo1.jpg to photo129.jpg.
  EXPECT_EQ(files[130], "A1B2C3D4/photo129.jpg");
  std::sort(files.begin(), files.end());
  // On a sorted list unique returns the end only if no two neighbours are equal, that is, if all
  // file names differ.
  EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());
  EXPECT_EQ(PartNames().size(), parts.size());
}

// A write past the process's file size limit fails with EFBIG: a part the disk will not take.
class FileSizeLimitForDecode {
 public:
  explicit FileSizeLimitForDecode(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. It is ignored before the limit goes down, so that an
    // oversized write returns an error to the decoder instead.
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. With the hard limit left as it was, the destructor can raise
    // the soft one again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the old signal handler returns, so at no point does the low limit
  // meet a handler that would end the process. Both settings hold for the whole process, so an
  // object of this class should live only as long as the call under test.
  ~FileSizeLimitForDecode() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

// A part that cannot be written fails the decoding as a whole: no text file, no part folder.
TEST_F(MmsDecode, APartThatCannotBeWrittenRefusesTheMessage) {
  // The middle part, 64 KiB, is over the 16 KiB limit while the others are far below it. A failure
  // after a part that does fit shows whether the decoder clears up what it has already stored.
  const MmsOctets pdu = Message({}, {{TextType("text/plain"), "first"},
                                     {TextType("text/plain"), std::string(64 * 1024, 'x')},
                                     {TextType("text/plain"), "third"}});
  // The request is built here and not through Decode, which expects success.
  MmsDecodeRequest request;
  request.pdu = pdu.data();
  request.length = pdu.size();
  request.textFilePath = Path();
  {
    // The inner block ends the limit right after the call, so the checks and the second decoding
    // run without it.
    FileSizeLimitForDecode limit(16 * 1024);
    EXPECT_FALSE(ParseMMSMessageToFile(request));
  }
  struct stat info;
  EXPECT_NE(stat(Path().c_str(), &info), 0);
  EXPECT_TRUE(PartNames().empty());
  // PartNames is empty for an empty folder as well, so stat has to show that the folder itself is
  // gone.
  EXPECT_NE(stat(dir_.File("A1B2C3D4").c_str(), &info), 0);
  // Once the disk takes it, the same message is stored whole.
  EXPECT_EQ(PartsOfTextForm(dir_.path(), Decode(pdu)).size(), 3u);
}

TEST_F(MmsDecode, APartRunningPastTheEndIsDroppedWithTheRest) {
  MmsOctets pdu = Message({}, {{TextType("text/plain"), "first"}, {TextType("text/plain"), "second"}});
  // Only "seco" is left of "second", while the length before it still says 6.
  pdu.resize(pdu.size() - 2);  // the second part's data is cut
  // The cut part is left out entirely and not stored short. The decoding itself still succeeds,
  // and the part before the cut is kept.
  EXPECT_EQ(Decode(pdu), "Content-Type: application/vnd.wap.multipart.related\r\n"
                         "X-SarvoMMS-Content-Location: A1B2C3D4/unk1.txt;text/plain\r\n");
  EXPECT_EQ(PartNames(), (std::vector<std::string>{"unk1.txt"}));
}

TEST_F(MmsDecode, EveryCutOfAMessageDecodesWithinItsBytes) {
  MmsOctets image = {0x9E, 0x8E};
  AppendZeroText(&image, "image.jpg");
  MmsOctets smil = TextType("application/smil");
  // The fields cover a charset text and a nested length, so that cuts fall inside a length, a
  // text, a number, a part header and part data.
  const MmsOctets pdu = Message({0x8C, 0x84, 0x96, 0x05, 0x84, 'a', 'b', 'c', 0, 0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80},
                                {{image, "JPEG"}, {smil, "<smil src=\"image.jpg\"/>"}});
  // The bounds take in both the empty message and the whole one.
  for (size_t length = 0; length <= pdu.size(); ++length) {
    // Exactly the bytes given, no zero after them: a read past the end is an ASan error.
    std::vector<unsigned char> exact(pdu.begin(), pdu.begin() + static_cast<long>(length));
    MmsDecodeRequest request;
    request.pdu = exact.data();
    request.length = exact.size();
    request.textFilePath = dir_.File("cut" + std::to_string(length) + ".HDR");
    // A cut message still decodes, with whatever was complete; this differs from a part that
    // cannot be written, which refuses the message.
    EXPECT_TRUE(ParseMMSMessageToFile(request)) << length;
  }
}

TEST_F(MmsDecode, MoreThan127PartsTakeATwoOctetCount) {
  std::vector<Part> parts;
  for (unsigned i = 0; i < 130; ++i) parts.push_back({TextType("text/plain"), std::to_string(i)});
  const MmsOctets pdu = Message({}, parts);
  // Octets 0 and 1 are the Content-Type field and its value, so the count starts at index 2.
  ASSERT_EQ(pdu[2], 0x81);  // 130 as a uintvar: 0x81 0x02
  Decode(pdu);
  EXPECT_EQ(PartNames().size(), 130u);
  // Generated names count from 1 and the data from 0, so the last file, unk130.txt, holds "129".
  EXPECT_EQ(PartFile("unk130.txt"), "129");
}

TEST_F(MmsDecode, ReceivedMessageFixturesGiveTheirTextForms) {
  const struct {
    const char* fixture;
    const char* text;
  } cases[] = {
      {"retrieve-conf-2parts",
       "Message-type: m-retrieve-conf\r\nTransaction-id: tid-0001\r\nMMS-version: 1.2\r\n"
       "From: +15550009999\r\nDate: Sat, 01 Feb 2020 00:00:00 GMT\r\nSubject: Test message\r\n"
       "Content-Type: application/vnd.wap.multipart.mixed\r\n"
       "X-SarvoMMS-Content-Location: A1B2C3D4/hello.txt;text/plain\r\n"
       "X-SarvoMMS-Content-Location: A1B2C3D4/photo.jpg;image/jpeg\r\n"},
      {"delivery-ind",
       "Message-type: m-delivery-ind\r\nMMS-version: 1.2\r\nMessage-id: mid-0001\r\n"
       "To: +15550001/TYPE=PLMN\r\nDate: Sat, 01 Feb 2020 00:00:00 GMT\r\nStatus: Retrieved\r\n"},
      {"read-orig-ind",
       "Message-type: m-read-orig-ind\r\nMMS-version: 1.2\r\nMessage-id: mid-0001\r\n"
       "To: +15550009999/TYPE=PLMN\r\nFrom: +15550001/TYPE=PLMN\r\n"
       "Date: Sat, 01 Feb 2020 00:00:00 GMT\r\nX-Mms-Read-Status: Read\r\n"},
  };
  for (const auto& test : cases) {
    const std::string pdu = ReadTextFile(SourceDir() + "/tests/support/mms/" + test.fixture + ".mms");
    ASSERT_FALSE(pdu.empty()) << test.fixture;
    // The fixtures go in without sender or recipients, so every line of the expected text stems
    // from the PDU, in the order of its fields.
    EXPECT_EQ(Decode(MmsOctets(pdu.begin(), pdu.end())), test.text) << test.fixture;
  }
  // hello.txt belongs to the first case. The two later messages have no parts, so the check relies
  // on their decoding leaving that folder in place.
  EXPECT_EQ(PartFile("hello.txt"), "Hello from the test MMS centre");
}

}  // namespace
