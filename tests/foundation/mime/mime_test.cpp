// MIME coding: Base64 and quoted-printable on texts and buffers, boundary lines, and the
// section readers on real files (output and where the input is left).
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/file_helpers.h"
#include "foundation/mime/mime.h"
#include "tests/support/test_support.h"

namespace {

// Tests the MIME coders on texts and buffers in memory, then the section readers on real files.
// For a reader, Run writes a multipart file, lets the reader work on open descriptors and reports
// three things: how it ended, what it wrote, and which line comes next in the input. The last
// matters because a reader stops in front of the boundary line and leaves it for whoever reads on.
// The binary test data is the same on every run and passes through all 256 byte values before
// repeating, as 37 is odd.
std::string Bytes(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  return bytes;
}

// A temporary folder for the file-section cases: Run() writes a multipart file and reads
// one section of it.
class Mime : public ::testing::Test {
 protected:
  using Reader = bool (*)(int, int, std::string_view);

  struct Result {
    // The reader's return value: true when the input ended without a boundary line, false when it
    // stopped at one.
    bool reachedEnd;
    std::string output;
    std::string nextLine;  // what the input holds next
  };

  // Reads one more line from the same descriptor after the reader returns and before closing it. A
  // reader that had read ahead without moving back would therefore show a wrong nextLine. The
  // output is read back only once its descriptor is closed.
  Result Run(Reader reader, const std::string& input, const char* boundary = "--XYZ") {
    const std::string inPath = dir_.File("in.txt");
    const std::string outPath = dir_.File("out.bin");
    EXPECT_TRUE(WriteTextFile(inPath, input));
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    Result result;
    result.reachedEnd = reader(in, out, boundary);
    char line[256];
    if (ReadFileLine(in, line, sizeof line)) result.nextLine = line;
    close(in);
    close(out);
    result.output = ReadTextFile(outPath);
    return result;
  }

  TempDir dir_;
};

TEST_F(Mime, CharValues) {
  // 255 marks what is outside the alphabet, the padding sign included. 0xC3 is negative where char
  // is signed, so a lookup cannot use it as an index as it stands.
  const std::vector<std::pair<char, unsigned>> cases = {
      {'A', 0}, {'Z', 25}, {'a', 26}, {'z', 51}, {'0', 52}, {'9', 61}, {'+', 62}, {'/', 63},
      {'=', 255}, {' ', 255}, {'-', 255}, {'\0', 255}, {static_cast<char>(0xC3), 255}};
  for (const auto& [c, value] : cases) EXPECT_EQ(Base64CharValue(c), value) << int(c);
}

// One text with the result expected of each decoder. Base64DecodeString takes fixed groups of four
// characters, so a line break shifts them: QUJD gives ABC, then CR LF R E gives nothing, then V G
// CR LF gives 21 * 4 + 6 / 16 = 84, the letter T. Base64DecodeBuffer skips the line breaks and
// gets ABCDEF.
struct DecodeCase {
  const char* what;
  std::string text;
  std::string fromString;  // Base64DecodeString: nothing skipped
  std::string fromBuffer;  // Base64DecodeBuffer: blanks and controls skipped
};

TEST_F(Mime, Base64DecodingOfPaddedUnpaddedAndTruncatedText) {
  const std::vector<DecodeCase> cases = {
      {"full group", "QUJD", "ABC", "ABC"},
      {"padded one byte", "QQ==", "A", "A"},
      {"unpadded: two characters give one byte", "QQ", "A", "A"},
      {"unpadded: three characters give two bytes", "QUI", "AB", "AB"},
      {"truncated to one character gives nothing", "QUJDR", "ABC", "ABC"},
      {"second character invalid gives nothing", "Q!JD", "", ""},
      {"third character invalid ends the group", "QU!D", "A", "A"},
      {"padding between groups", "QQ==QUI=", "AAB", "AAB"},
      {"blanks", "QU JD", "A", "ABC"},
      {"line breaks between groups", "QUJD\r\nREVG\r\n", "ABCT", "ABCDEF"},
      {"empty", "", "", ""},
      {"only blanks", " \t\r\n", "", ""},
      {"garbage", "!!!!****", "", ""},
      {"stops at a zero byte", std::string("QUJD\0REVG", 9), "ABC", "ABC"},
  };
  // Each case goes through four calls: both decoders, each as a string and into a buffer. The
  // buffer forms return the length without the terminator, which has to stand right behind the
  // data even when nothing was decoded.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Base64DecodeString(c.text), c.fromString);
    EXPECT_EQ(Base64DecodeBuffer(c.text), c.fromBuffer);

    char out[64];
    const size_t fromString = Base64DecodeString(c.text, out, sizeof out);
    EXPECT_EQ(std::string(out, fromString), c.fromString);
    EXPECT_EQ(out[fromString], '\0');
    const size_t fromBuffer = Base64DecodeBuffer(c.text.data(), c.text.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, fromBuffer), c.fromBuffer);
    EXPECT_EQ(out[fromBuffer], '\0');
  }
}

TEST_F(Mime, Base64DecodingRespectsLengthAndOutputSize) {
  char out[4];
  // Only the first 4 characters count.
  EXPECT_EQ(Base64DecodeBuffer("QUJDREVG", 4, out, sizeof out), 3u);
  EXPECT_STREQ(out, "ABC");
  // Output of 6 bytes into 4: three bytes and the terminator.
  EXPECT_EQ(Base64DecodeString("QUJDREVG", out, sizeof out), 3u);
  EXPECT_STREQ(out, "ABC");
  // Size 1 has room for the terminator alone, so the buffer must become the empty string.
  EXPECT_EQ(Base64DecodeBuffer("QUJDREVG", 8, out, 1), 0u);
  EXPECT_STREQ(out, "");
  // A null source gives 0 although the length says 8.
  EXPECT_EQ(Base64DecodeBuffer(nullptr, 8, out, sizeof out), 0u);
}

TEST_F(Mime, Base64EncodingLinesAndPadding) {
  struct Case {
    size_t count;
    std::vector<size_t> lineLengths;  // text between CR LF, the last one without CR LF
  };
  // A line is full at 80 characters, made from 60 bytes, and the CR LF follows a full line even
  // when nothing comes after it: 60 bytes give 80 and an empty rest, 61 give 80 and 4. 57 bytes
  // fill only 76 characters and get no CR LF. 200 bytes make 67 groups, 268 characters, which is
  // three full lines and 28.
  const std::vector<Case> cases = {
      {0, {0}}, {1, {4}}, {3, {4}}, {57, {76}}, {59, {80, 0}}, {60, {80, 0}}, {61, {80, 4}},
      {120, {80, 80, 0}}, {200, {80, 80, 80, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string bytes = Bytes(c.count);
    const std::string text = Base64EncodeBuffer(bytes);
    std::vector<size_t> lengths;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
      lengths.push_back(at - start);
    }
    lengths.push_back(text.size() - start);
    EXPECT_EQ(lengths, c.lineLengths);
    // The computed length has to count the line breaks too: for 61 bytes 80 + 2 + 4 = 86.
    EXPECT_EQ(text.size(), Base64EncodedLength(c.count));
    EXPECT_EQ(Base64DecodeBuffer(text), bytes);

    // Exactly the text and its terminator. The fill of x would make a missing terminator visible
    // in the comparison below.
    std::vector<char> out(Base64EncodedLength(c.count) + 1, 'x');
    EXPECT_EQ(Base64EncodeBuffer(bytes.data(), bytes.size(), out.data(), out.size()), text.size());
    EXPECT_EQ(std::string(out.data()), text);
  }
  EXPECT_EQ(Base64EncodeBuffer(std::string("abc")), "YWJj");
  EXPECT_EQ(Base64EncodeBuffer(std::string("a")), "YQ==");
}

TEST_F(Mime, Base64EncodeStringHasNoLineBreaks) {
  EXPECT_EQ(Base64EncodeString("user:secret"), "dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(Base64EncodeString("ab"), "YWI=");
  EXPECT_EQ(Base64EncodeString(""), "");
  const std::string long_text(300, 'x');
  const std::string encoded = Base64EncodeString(long_text);
  // 300 bytes are 100 groups of four characters. With line breaks, as Base64EncodeBuffer sets
  // them, it would be more.
  EXPECT_EQ(encoded.size(), 400u);
  EXPECT_EQ(encoded.find('\r'), std::string::npos);
  EXPECT_EQ(Base64DecodeString(encoded), long_text);

  char out[6];
  // Five characters and the terminator fill the buffer; the text is cut inside its second group,
  // not at a group's end.
  EXPECT_EQ(Base64EncodeString("user:secret", out, sizeof out), 5u);
  EXPECT_STREQ(out, "dXNlc");
}

TEST_F(Mime, Base64EncodeToFileWritesTheLinedText) {
  const std::string path = dir_.File("out.b64");
  const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const std::string bytes = Bytes(100);
  EXPECT_TRUE(Base64EncodeToFile(bytes.data(), bytes.size(), file));
  close(file);
  EXPECT_EQ(ReadTextFile(path), Base64EncodeBuffer(bytes));
  // A write that fails, here on an invalid descriptor, has to be reported by the return value.
  EXPECT_FALSE(Base64EncodeToFile(bytes.data(), bytes.size(), -1));
}

// CR and LF are escaped like other bytes, so the result has no line breaks, neither real nor soft.
// ESC and 0x7F pass as they are.
TEST_F(Mime, QuotedPrintableEncoding) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"a=b\r\n", "a=3Db=0D=0A"},
      {"caf\xE9 \x1B(x)?", "caf=E9 \x1B(x)?"},
      {"\t\x7F\xFF", "=09\x7F=FF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(QuotedPrintableEncode(c.text), c.encoded);
    // An escape turns one character into three, so this size never cuts the result.
    std::vector<char> buffer(c.text.size() * 3 + 1);
    std::copy(c.text.begin(), c.text.end(), buffer.begin());
    QuotedPrintableEncode(buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.data()), c.encoded);
    // The round trip gives the text back.
    EXPECT_EQ(QuotedPrintableDecode(c.encoded), c.text);
  }
}

TEST_F(Mime, QuotedPrintableEncodingCutsBeforeAPartialEscape) {
  // Size 4 has room for three characters: a takes one and =3D needs three, so the text ends after
  // a. At size 5 the escape fits, and at size 6 the b as well.
  const std::vector<std::pair<size_t, std::string>> cases = {
      {2, "a"}, {3, "a"}, {4, "a"}, {5, "a=3D"}, {6, "a=3Db"}, {7, "a=3Db"}};
  for (const auto& [size, expected] : cases) {
    std::vector<char> buffer(size, '\0');
    std::string text = "a=b";
    // The source is cut to leave room for its terminator: at size 2 only the a goes in.
    std::copy_n(text.begin(), std::min(text.size(), size - 1), buffer.begin());
    QuotedPrintableEncode(buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.data()), expected) << "size " << size;
  }
}

TEST_F(Mime, QuotedPrintableDecoding) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // An = is a soft break before CR LF, CR or LF and an escape before two hexadecimal digits of
  // either case. Anything else, as in a=zz, a=4 or a final =, stays as written.
  const std::vector<Case> cases = {
      {"=41=4a=4A", "AJJ"},
      {"soft=\r\nbreak", "softbreak"},
      {"soft=\rbreak", "softbreak"},
      {"soft=\nbreak", "softbreak"},
      {"a=zz", "a=zz"},
      {"a=4", "a=4"},
      {"end=", "end="},
      {"x=\r", "x"},
      {"nul=00here", std::string("nul\0here", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuotedPrintableDecode(c.text), c.decoded);
    std::string buffer = c.text;
    // The length has to come from the return value: nul=00here decodes to 8 bytes with a zero as
    // the fourth, where strlen would stop at 3.
    const size_t length = QuotedPrintableDecode(buffer.data());
    EXPECT_EQ(std::string(buffer.data(), length), c.decoded);
    EXPECT_EQ(buffer[length], '\0');
  }
}

TEST_F(Mime, BoundaryLines) {
  struct Case {
    const char* line;
    const char* boundary;
    bool isBoundary;
    bool isClosing;
  };
  // The closing test looks only at the start of the line, the boundary and two dashes, so it also
  // accepts "--XYZ-- trailer", which is no boundary line. Ask both where that matters. Case and
  // blanks at the end are ignored, blanks in front are not, and an empty boundary matches nothing,
  // not even an empty line.
  const std::vector<Case> cases = {
      {"--XYZ", "--XYZ", true, false},
      {"--XYZ--", "--XYZ", true, true},
      {"--XYZ  \t", "--XYZ", true, false},
      {"--XYZ--  ", "--XYZ", true, true},
      {"--xyz--", "--XYZ", true, true},
      {"--XYZW", "--XYZ", false, false},
      {"--XYZ-- trailer", "--XYZ", false, true},
      {"--XYZ---", "--XYZ", false, true},
      {" --XYZ", "--XYZ", false, false},
      {"--XY", "--XYZ", false, false},
      {"", "--XYZ", false, false},
      {"--", "", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.boundary);
    EXPECT_EQ(IsMimeBoundaryLine(c.line, c.boundary), c.isBoundary);
    EXPECT_EQ(IsMimeClosingBoundary(c.line, c.boundary), c.isClosing);
  }
}

TEST_F(Mime, QuotedPrintableJoinsSoftBreaksAndUnstuffsDots) {
  // A line that starts with two dots loses one, undoing what SMTP adds. The empty line before the
  // boundary belongs to the section and is kept.
  const Result r = Run(QuotedPrintableDecodeFilePart,
                       "abc=\r\ndef\r\n..dot\r\ncaf=E9 =3D\r\n\r\n--XYZ--\r\nafter\r\n");
  EXPECT_FALSE(r.reachedEnd);
  EXPECT_EQ(r.output, "abcdef\r\n.dot\r\ncaf\xE9 =\r\n\r\n");
  EXPECT_EQ(r.nextLine, "--XYZ--");
}

TEST_F(Mime, Base64CarriesPartialGroupsAcrossLines) {
  // "ABCDE" split at odd places, unpadded at the end.
  const Result r = Run(Base64DecodeFilePart, "QUJ\r\nDRE\r\nU\r\n--XYZ\r\nnext part\r\n");
  EXPECT_FALSE(r.reachedEnd);
  EXPECT_EQ(r.output, "ABCDE");
  EXPECT_EQ(r.nextLine, "--XYZ");
}

TEST_F(Mime, Base64OfALargeBodyUpToTheEndOfTheFile) {
  const std::string bytes = Bytes(1000);
  // No boundary follows, so the reader has to finish the data at the end of the file and return
  // true.
  const Result r = Run(Base64DecodeFilePart, Base64EncodeBuffer(bytes));
  EXPECT_TRUE(r.reachedEnd);
  EXPECT_EQ(r.output, bytes);
  // Lines longer than the reader's 250 characters are carried over just the same.
  const std::string unbroken = Base64EncodeString(bytes) + "\r\n--XYZ--\r\n";
  const Result r2 = Run(Base64DecodeFilePart, unbroken);
  EXPECT_FALSE(r2.reachedEnd);
  EXPECT_EQ(r2.output, bytes);
}

TEST_F(Mime, CopyStopsOnlyAtTheBoundaryLine) {
  const std::string longLine(2099, 'a');
  // A line ended by LF alone is written with CR LF, and the long line must come out without a
  // break inside. --XYZW only begins like the boundary and is copied, whereas --xyz with blanks
  // behind it is the boundary.
  const Result r = Run(CopyFilePart, "one\nzwei\r\n--XYZW\r\n" + longLine + "\r\n--xyz  \r\nrest\r\n");
  EXPECT_FALSE(r.reachedEnd);
  EXPECT_EQ(r.output, "one\r\nzwei\r\n--XYZW\r\n" + longLine + "\r\n");
  EXPECT_EQ(r.nextLine, "--xyz  ");
}

TEST_F(Mime, EmptySectionsAndEndOfFile) {
  // The three readers share one convention: a boundary on the first line gives false and no
  // output, an empty input gives true.
  for (Reader reader : {Reader(CopyFilePart), Reader(QuotedPrintableDecodeFilePart),
                        Reader(Base64DecodeFilePart)}) {
    const Result atBoundary = Run(reader, "--XYZ--\r\n");
    EXPECT_FALSE(atBoundary.reachedEnd);
    EXPECT_EQ(atBoundary.output, "");
    EXPECT_EQ(atBoundary.nextLine, "--XYZ--");
    const Result empty = Run(reader, "");
    EXPECT_TRUE(empty.reachedEnd);
    EXPECT_EQ(empty.output, "");
  }
  // With an empty boundary no line can end the section, so --XYZ is copied as ordinary text up to
  // the end of the file.
  const Result noBoundary = Run(CopyFilePart, "x\r\n--XYZ\r\n", "");
  EXPECT_TRUE(noBoundary.reachedEnd);
  EXPECT_EQ(noBoundary.output, "x\r\n--XYZ\r\n");
}

}  // namespace
