// The MIME splitter on real files: part names, decoded bodies, the summary lines as the
// inbox reads them, and hostile names and nesting.
#include "foundation/mime/message_splitter.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// One split of a message body into dir/M.DEC with its summary in dir/M.HDR.
class MimeSplitter : public ::testing::Test {
 protected:
  // Writes the body to a file, splits it from its start and returns the number of parts stored.
  // The boundary is given with its leading dashes, as it stands on the lines of the body, while a
  // boundary parameter in a header has none. O_TRUNC empties the summary, so a test can split
  // twice.
  unsigned Split(const std::string& body, const std::string& boundary = "--B") {
    EXPECT_TRUE(WriteTextFile(dir_.File("M.RFC"), body));
    const int source = open(dir_.File("M.RFC").c_str(), O_RDONLY);
    const int summary = open(dir_.File("M.HDR").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(source, 0);
    EXPECT_GE(summary, 0);
    const unsigned count =
        ParseAttachmentsFromInboundMessage(source, boundary, dir_.path() + "/", "M.DEC", summary);
    close(source);
    close(summary);
    return count;
  }

  // After the loop start stands behind the last CR LF, so it equals the text's size only if the
  // last line was ended properly. An empty summary gives no lines and passes.
  std::vector<std::string> SummaryLines() {
    std::vector<std::string> lines;
    const std::string text = ReadTextFile(dir_.File("M.HDR"));
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "summary not CR LF ended";
    return lines;
  }

  // A folder that was never made counts as no parts. The names are sorted because readdir has no
  // fixed order; the order in which parts arrived is checked through SummaryLines instead.
  std::vector<std::string> PartFiles() {
    std::vector<std::string> names;
    DIR* folder = opendir(dir_.File("M.DEC").c_str());
    if (folder == nullptr) return names;
    while (dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Part(const std::string& name) { return ReadTextFile(dir_.File("M.DEC/" + name)); }

  TempDir dir_;
};

// The headers must each end in CR LF; the CR LF added here makes the empty line that closes them.
// The one added after the body stays in the stored part unless it was Base64, which is why "one"
// is read back as "one" with CR LF.
std::string MakePart(const std::string& headers, const std::string& body,
                     const std::string& boundary = "--B") {
  return boundary + "\r\n" + headers + "\r\n" + body + "\r\n";
}

// The names traced: the first part's filename, on a folded line, replaces photo.jpg by x.jpg. The
// second part's plain Content-Location comes last and gives pic1. The third keeps keep.gif,
// because an http address does not displace a name. The fourth has no name and takes the address's
// last piece, remote.gif, although the scheme is in capitals.
TEST_F(MimeSplitter, LaterHeadersRenameThePartAndHttpLocationsOnlyNameUnnamedParts) {
  const std::string body =
      "preamble\r\n" +
      MakePart("Content-Type: image/jpeg; name=\"photo.jpg\"\r\n"
               "Content-disposition: attachment;\r\n filename=x.jpg\r\n",
               "one") +
      MakePart("Content-Type: image/jpeg; name=photo2.jpg\r\n"
               "Content-Disposition: inline; filename=\"x2.jpg\"\r\n"
               "Content-Location: pic1\r\n",
               "two") +
      MakePart("Content-Type: image/gif; name=keep.gif\r\n"
               "Content-Location: http://host/path/remote.gif\r\n",
               "three") +
      MakePart("Content-Type: image/gif\r\n"
               "Content-Location: HTTP://host/path/remote.gif\r\n",
               "four") +
      MakePart("Content-Type: text/plain; charset=us-ascii; name=a:b?c\r\n", "five") + "--B--\r\n";
  EXPECT_EQ(Split(body), 5u);
  EXPECT_EQ(PartFiles(), (std::vector<std::string>{"a-b-c", "keep.gif", "pic1", "remote.gif", "x.jpg"}));
  EXPECT_EQ(Part("x.jpg"), "one\r\n");
  EXPECT_EQ(Part("pic1"), "two\r\n");
  // One line per part in the order of the body, not of the folder. The us-ascii part is reported
  // as utf-8, in which plain ASCII has the same bytes.
  EXPECT_EQ(SummaryLines(),
            (std::vector<std::string>{"X-SarvoMMS-Content-Location: M.DEC/x.jpg;image/jpeg",
                                      "X-SarvoMMS-Content-Location: M.DEC/pic1;image/jpeg",
                                      "X-SarvoMMS-Content-Location: M.DEC/keep.gif;image/gif",
                                      "X-SarvoMMS-Content-Location: M.DEC/remote.gif;image/gif",
                                      "X-SarvoMMS-Content-Location: M.DEC/a-b-c;text/plain;charset=utf-8"}));
}

TEST_F(MimeSplitter, DecodesBodiesAndGivesDuplicateAndUnnamedPartsGeneratedNames) {
  const std::string body =
      MakePart("Content-Type: application/octet-stream; name=data.bin\r\n"
               "Content-Transfer-Encoding: base64\r\n",
               "AAEC\r\n/w==") +
      MakePart("Content-Type: text/plain; name=data.bin\r\n"
               "Content-Transfer-Encoding: Quoted-Printable\r\n",
               "caf=C3=A9 soft=\r\nbreak") +
      MakePart("Content-Type: image/jpeg\r\nContent-ID: <img1@x>\r\n", "jpeg") +
      MakePart("Content-Type: image/jpeg\r\n", "jpeg2") + "--B--\r\n";
  EXPECT_EQ(Split(body), 4u);
  // Line ends carry no data in Base64, so no CR LF follows the four bytes.
  EXPECT_EQ(Part("data.bin"), std::string("\x00\x01\x02\xFF", 4));
  EXPECT_EQ(Part("img1@x"), "jpeg\r\n");  // a content id names an unnamed part
  const std::vector<std::string> lines = SummaryLines();
  // Four parts but five lines: the part with a content id has a second line for it, straight after
  // its location.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "X-SarvoMMS-Content-Location: M.DEC/data.bin;application/octet-stream");
  std::smatch match;
  // data.bin is taken by the first part, so this one gets eight hexadecimal digits and the
  // extension of its own type, .txt. The test cannot know the digits, so it matches a pattern and
  // reads the part under the name captured.
  ASSERT_TRUE(std::regex_match(lines[1], match,
                               std::regex("X-SarvoMMS-Content-Location: M\\.DEC/([0-9A-F]{8}\\.txt);text/plain")))
      << lines[1];
  // The = at the line's end is a soft break and vanishes with its CR LF, which joins the two
  // words.
  EXPECT_EQ(Part(match[1]), "caf\xC3\xA9 soft""break\r\n");
  EXPECT_EQ(lines[2], "X-SarvoMMS-Content-Location: M.DEC/img1@x;image/jpeg");
  EXPECT_EQ(lines[3], "X-SarvoMMS-Content-ID: img1@x");
  ASSERT_TRUE(std::regex_match(lines[4], match,
                               std::regex("X-SarvoMMS-Content-Location: M\\.DEC/([0-9A-F]{8}\\.jpg);image/jpeg")))
      << lines[4];
  EXPECT_EQ(Part(match[1]), "jpeg2\r\n");
}

TEST_F(MimeSplitter, EmptyTextPartsAreDroppedAndNestedPartsKeepTheirOrder) {
  const std::string inner =
      MakePart("Content-Type: text/plain; name=plain.txt\r\n", "plain", "--IN") +
      MakePart("Content-Type: text/html; name=rich.html\r\n", "<b>rich</b>", "--IN") + "--IN--\r\n";
  // The inner boundary is quoted and stands on a header line folded with a tab, and has to be
  // found all the same. The parts behind the nested message show that reading goes on at the outer
  // boundary.
  const std::string body =
      MakePart("Content-Type: multipart/alternative;\r\n\tboundary=\"IN\"\r\n", "\r\n" + inner) +
      MakePart("Content-Type: text/plain\r\n", "   \r\n") +
      MakePart("Content-Type: text/plain; name=letter.txt\r\n", "a") +
      MakePart("Content-Type: image/png; name=last.png\r\n", "png") + "--B--\r\n";
  // Two inner parts, the letter and the picture. Neither the container itself nor the text part
  // holding only blanks is counted.
  EXPECT_EQ(Split(body), 4u);
  EXPECT_EQ(PartFiles(), (std::vector<std::string>{"last.png", "letter.txt", "plain.txt", "rich.html"}));
  // A single character is enough to keep a text part.
  EXPECT_EQ(Part("letter.txt"), "a\r\n");
  EXPECT_EQ(SummaryLines(),
            (std::vector<std::string>{"X-SarvoMMS-Content-Location: M.DEC/plain.txt;text/plain",
                                      "X-SarvoMMS-Content-Location: M.DEC/rich.html;text/html",
                                      "X-SarvoMMS-Content-Location: M.DEC/letter.txt;text/plain",
                                      "X-SarvoMMS-Content-Location: M.DEC/last.png;image/png"}));
}

TEST_F(MimeSplitter, HostileNamesAndValuesStayInsideThePartFolderAndOneSummaryLine) {
  const std::string body =
      MakePart("Content-Type: image/gif; name=\"..\"\r\n", "dots") +
      MakePart("Content-Type: image/gif; name=\"../../evil;x\\\x01\"\r\n", "evil") +
      MakePart("Content-Type: text/plain; charset=\"utf\x02-8\"\r\nContent-ID: <a\tb>\r\n", "id") +
      "--B--\r\n";
  EXPECT_EQ(Split(body), 3u);
  // Neither .. nor a slash may appear in a stored name, since either could lead out of M.DEC.
  for (const std::string& name : PartFiles()) {
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
  EXPECT_EQ(ReadTextFile(dir_.path() + "/evil;x"), "");
  const std::vector<std::string> lines = SummaryLines();
  ASSERT_EQ(lines.size(), 4u);
  // Replacing characters would leave .. as it is, so this name is given up for a generated one.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("X-SarvoMMS-Content-Location: M\\.DEC/[0-9A-F]{8}\\.gif;image/gif")))
      << lines[0];
  // Both slashes, the semicolon, the backslash and the control byte each become one dash. The
  // semicolon matters because it separates the path from the type in this line.
  EXPECT_EQ(lines[1], "X-SarvoMMS-Content-Location: M.DEC/..-..-evil-x--;image/gif");
  EXPECT_EQ(Part("..-..-evil-x--"), "evil\r\n");
  // In a content id the tab is dropped, not replaced by a dash, and the angle brackets go as well.
  EXPECT_EQ(lines[3], "X-SarvoMMS-Content-ID: ab");
  for (const std::string& line : lines) {
    // The cast is needed where char is signed: bytes from 0x80 up would be negative and count as
    // below 0x20.
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
  }
}

TEST_F(MimeSplitter, DeepNestingStopsAtTheLimitAndStoresTheRestWhole) {
  // Each level opens the next one; the innermost holds one text part.
  const unsigned levels = 40;
  std::string body;
  for (unsigned level = 0; level < levels; ++level) {
    // Each level is a part of the one before it, so it opens with that level's boundary; the first
    // one sits in the outer --B.
    const std::string outer = level == 0 ? "--B" : "--L" + std::to_string(level - 1);
    body += outer + "\r\nContent-Type: multipart/mixed; boundary=L" + std::to_string(level) + "\r\n\r\n";
  }
  body += "--L" + std::to_string(levels - 1) + "\r\nContent-Type: text/plain; name=deep.txt\r\n\r\ndeep\r\n";
  // Closes the levels from the innermost out. The test and decrement in one step lets the unsigned
  // counter run from 39 to 0 without wrapping inside the loop.
  for (unsigned level = levels; level-- > 0;) body += "--L" + std::to_string(level) + "--\r\n";
  body += "--B--\r\n";
  // The limit has to lie below 40 levels for this case. The container met there is stored as one
  // multipart/mixed part, and deep.txt inside it never becomes a part of its own.
  EXPECT_EQ(Split(body), 1u);
  const std::vector<std::string> lines = SummaryLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("X-SarvoMMS-Content-Location: M\\.DEC/[0-9A-F]{8}.*;multipart/mixed")))
      << lines[0];
}

TEST_F(MimeSplitter, ABodyWithoutBoundaryStoresNothing) {
  EXPECT_EQ(Split("just text\r\nno parts\r\n"), 0u);
  EXPECT_TRUE(PartFiles().empty());
  EXPECT_EQ(ReadTextFile(dir_.File("M.HDR")), "");
  // An empty boundary matches no line, so even a well-formed part is not found.
  EXPECT_EQ(Split(MakePart("Content-Type: text/plain\r\n", "x"), ""), 0u);
}

TEST_F(MimeSplitter, TextPartsInOtherCharsetsAreStoredInUTF8) {
  const std::string body =
      MakePart("Content-Type: text/plain; charset=iso-8859-1; name=euro.txt\r\n", "\x80 5") +
      MakePart("Content-Type: text/plain; charset=ISO-2022-JP; name=jp.txt\r\n", "\x1B$B0!\x1B(B!") +
      MakePart("Content-Type: text/plain; charset=x-unknown; name=odd.txt\r\n", "\xA4") +
      MakePart("Content-Type: image/gif; charset=iso-8859-1; name=g.gif\r\n", "\x80") + "--B--\r\n";
  EXPECT_EQ(Split(body), 4u);
  // Strictly, 0x80 is a control code in iso-8859-1. It is read as windows-1252 here, where it is
  // the euro sign, U+20AC.
  EXPECT_EQ(Part("euro.txt"), "\xE2\x82\xAC 5\r\n");
  // ESC $ B switches to two-byte characters, so "0!" is the one character U+4E9C; ESC ( B switches
  // back, and the last ! is plain ASCII.
  EXPECT_EQ(Part("jp.txt"), "\xE4\xBA\x9C!\r\n");
  // For an unknown charset the bytes stay as they are, and so does the charset's name in the
  // summary; claiming utf-8 would be false.
  EXPECT_EQ(Part("odd.txt"), "\xA4\r\n");
  // Only text is converted: a picture keeps its bytes even when its header names a charset.
  EXPECT_EQ(Part("g.gif"), "\x80\r\n");
  EXPECT_EQ(SummaryLines(),
            (std::vector<std::string>{"X-SarvoMMS-Content-Location: M.DEC/euro.txt;text/plain;charset=utf-8",
                                      "X-SarvoMMS-Content-Location: M.DEC/jp.txt;text/plain;charset=utf-8",
                                      "X-SarvoMMS-Content-Location: M.DEC/odd.txt;text/plain;charset=x-unknown",
                                      "X-SarvoMMS-Content-Location: M.DEC/g.gif;image/gif;charset=iso-8859-1"}));
}

TEST(MimeSplitterNames, SanitizeFileNameReplacesEveryPathAndWildcardCharacter) {
  // An array and not a pointer to a literal, because this form writes into the text. The other
  // form takes a view and returns a new string.
  char text[] = "a?b*c:d/e\\f|g>h<i.jpg";
  SanitizeFileName(text);
  EXPECT_STREQ(text, "a-b-c-d-e-f-g-h-i.jpg");
  EXPECT_EQ(SanitizeFileName(std::string_view("x/y")), "x-y");
}

}  // namespace
