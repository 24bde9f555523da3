// The WSP value writers and the two table look-ups: the edge cases of each form, the way
// back through the readers, and every short cut of a sample PDU fed to every reader from an
// allocation of exactly its size (so a read past the end is an AddressSanitizer finding).
#include "foundation/mime/wsp_writers.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/mime/wsp_readers.h"

namespace {

using Octets = std::vector<unsigned char>;

// Picks the encoder that Write runs. The order matters only for reading failures, whose messages
// print the number: 0 is kLong and 3 is kHeaderInteger.
enum class Writer { kLong, kUintvar, kInteger, kHeaderInteger };

// Runs one writer from position 0 and returns just the octets up to the position it leaves behind,
// so both the content and the advance are under test. The longest form expected here is five
// octets, well within the 16.
Octets Write(Writer writer, uint32_t value) {
  unsigned char buffer[16];
  // A writer that moves the position over an octet without storing it leaves 0xAA there, which
  // then shows in the comparison.
  std::memset(buffer, 0xAA, sizeof(buffer));
  uint32_t position = 0;
  switch (writer) {
    case Writer::kLong: WSPEncodeLongInteger(value, buffer, position); break;
    case Writer::kUintvar: WSPEncodeUintvar(value, buffer, position); break;
    case Writer::kInteger: WSPEncodeInteger(value, buffer, position); break;
    case Writer::kHeaderInteger: WSPEncodeHeaderInteger(value, buffer, position); break;
  }
  return Octets(buffer, buffer + position);
}

struct WriteCase {
  Writer writer;
  uint32_t value;
  Octets octets;
};

TEST(WspCodec, IntegerFormsUseTheFewestOctetsAndTheirThresholds) {
  // A long integer is an octet count followed by the value, high octet first: 256 gives 02 01 00.
  // A uintvar holds seven bits per octet and sets the top bit on all but the last: 128 is 1 * 128
  // + 0, so 81 00. The two integer writers part at 127, which kInteger writes as 01 7F and
  // kHeaderInteger as the single octet FF.
  const WriteCase cases[] = {
      {Writer::kLong, 0, {0x01, 0x00}},
      {Writer::kLong, 255, {0x01, 0xFF}},
      {Writer::kLong, 256, {0x02, 0x01, 0x00}},
      {Writer::kLong, 0xFFFFFFFFu, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Writer::kUintvar, 0, {0x00}},
      {Writer::kUintvar, 127, {0x7F}},
      {Writer::kUintvar, 128, {0x81, 0x00}},
      {Writer::kUintvar, 16384, {0x81, 0x80, 0x00}},
      {Writer::kUintvar, 0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {Writer::kInteger, 0, {0x80}},
      {Writer::kInteger, 126, {0xFE}},
      {Writer::kInteger, 127, {0x01, 0x7F}},
      {Writer::kHeaderInteger, 127, {0xFF}},
      {Writer::kHeaderInteger, 128, {0x01, 0x80}},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(Write(c.writer, c.value), c.octets)
        << "writer " << static_cast<int>(c.writer) << " value " << c.value;
  }
}

TEST(WspCodec, WrittenIntegersReadBackThroughTheReaders) {
  // The values sit on both sides of each change of size: 127 and 128 for seven bits, 255 and 256
  // for one octet, 16383 and 16384 for two uintvar groups.
  const uint32_t values[] = {0, 1, 126, 127, 128, 255, 256, 16383, 16384, 65535, 65536,
                             0x00FFFFFF, 0x01000000, 0x7FFFFFFF, 0xFFFFFFFFu};
  for (uint32_t value : values) {
    for (Writer writer : {Writer::kLong, Writer::kUintvar, Writer::kInteger, Writer::kHeaderInteger}) {
      const Octets octets = Write(writer, value);
      const unsigned char* cursor = octets.data();
      const unsigned char* end = octets.data() + octets.size();
      uint32_t read = 0;
      switch (writer) {
        case Writer::kLong: read = WSPDecodeLongInteger(cursor, end); break;
        case Writer::kUintvar: read = WSPDecodeUintvar(cursor, end); break;
        // kInteger and kHeaderInteger share one reader, which has to accept both forms of 127: 01
        // 7F and FF.
        default: read = WSPDecodeInteger(cursor, end); break;
      }
      EXPECT_EQ(read, value) << "writer " << static_cast<int>(writer);
      // The value alone could come out right with octets left over; the cursor must also stop
      // exactly where the writer stopped.
      EXPECT_EQ(cursor, end) << "writer " << static_cast<int>(writer) << " value " << value;
    }
  }
}

// Returns what was written and passes the writer's own return value out through the pointer. The 8
// spare octets cover the framing: at most two for the length, one for the charset and one for the
// terminator in the cases below.
Octets EncodedString(const std::string& text, uint32_t* returned) {
  Octets buffer(text.size() + 8, 0xAA);
  uint32_t position = 0;
  *returned = WSPEncodeEncodedString(buffer.data(), position, text);
  buffer.resize(position);
  return buffer;
}

TEST(WspCodec, EncodedStringIsBareForAsciiAndCarriesUtf8Otherwise) {
  uint32_t returned = 0;
  const std::string ascii(40, 'a');
  Octets expected(ascii.begin(), ascii.end());
  expected.push_back(0);
  EXPECT_EQ(EncodedString(ascii, &returned), expected);
  // The return value counts the text and its terminator, 40 + 1, and leaves out any length or
  // charset octets, as the UTF-8 cases below show.
  EXPECT_EQ(returned, 41u);

  // Value length 30 fits the short form; 31 needs the quote octet and a uintvar.
  for (size_t octets : {28u, 29u}) {
    std::string text;
    while (text.size() < octets) text += "\xC3\xA9";
    // The loop adds two octets at a time, so for 29 it stops at 30 and the cut leaves a lone C3 at
    // the end. The writer is expected to carry the octets as they are.
    text.resize(octets);
    // The length covers the charset octet, the text and the terminator: 28 + 2 = 30 is 1E, while
    // 29 + 2 = 31 is 1F, the quote value itself, and so is written as 1F 1F.
    Octets want = octets == 28 ? Octets{0x1E} : Octets{0x1F, 0x1F};
    // The charset is a short integer: 106, the UTF-8 MIBenum, with the top bit set gives EA.
    want.push_back(0xEA);
    want.insert(want.end(), text.begin(), text.end());
    want.push_back(0);
    EXPECT_EQ(EncodedString(text, &returned), want) << octets << " octets";
    EXPECT_EQ(returned, octets + 1);
  }
}

TEST(WspCodec, LookupsAgreeBothWaysAndKnowTheLaterRegistryCodes) {
  char name[kWSPNameSize];
  // Going from code to name and back needs a distinct name for each code up to 0x46; two codes
  // sharing a name would fail for one of them.
  for (uint32_t code = 0; code <= 0x46; ++code) {
    GetWSPContentTypeName(code, name, sizeof(name));
    EXPECT_EQ(GetWSPContentTypeCode(name), code) << name;
  }
  // From here the look-ups are not symmetric: 0x47 has no name to give, yet the name of that type
  // does give 0x47.
  GetWSPContentTypeName(0x47, name, sizeof(name));
  EXPECT_STREQ(name, "application/unknown");
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.oma.dd+xml"), 0x47u);
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.syncml.ds.notification"), 0x4Eu);
  EXPECT_EQ(GetWSPContentTypeCode("TEXT/X-VCARD"), 0x07u);
  // The whole text is compared, so a type with a parameter attached is not found. Not found is
  // 0xFF for content types, because 0 is a code in use, and 0 for charsets.
  EXPECT_EQ(GetWSPContentTypeCode("text/plain; charset=utf-8"), 0xFFu);
  EXPECT_EQ(GetWSPContentTypeCode("application/unknown"), 0xFFu);
  EXPECT_EQ(GetWSPContentTypeCode(""), 0xFFu);

  for (uint32_t mibenum : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 17u, 106u, 1000u, 2025u, 2026u}) {
    GetCharsetName(mibenum, name, sizeof(name));
    EXPECT_EQ(GetCharsetMIBenum(name), mibenum) << name;
  }
  EXPECT_EQ(GetCharsetMIBenum("UTF-8"), 106u);
  EXPECT_EQ(GetCharsetMIBenum("Shift_JIS"), 17u);
  EXPECT_EQ(GetCharsetMIBenum("utf8"), 0u);
  EXPECT_EQ(GetCharsetMIBenum("unknown"), 0u);
}

// An m-retrieve-conf with every value form: texts, a Long-integer date, a value-length
// From, an encoded Subject, a general-form Content-Type and one part.
Octets SamplePdu() {
  // The inner lengths have to agree with the octets after them: the From length 08 covers 80, six
  // characters and the terminator, and the Subject length 05 covers EA, three characters and the
  // terminator. The Subject length is written with the quote octet although 5 would fit the short
  // form, so the readers' quoted form is exercised too.
  return {0x8C, 0x84, 0x98, 't', '1', 0x00, 0x8D, 0x92, 0x85, 0x04, 0x5E, 0x0B, 0xE2, 0x80,
          0x89, 0x08, 0x80, '+', '1', '5', '5', '5', '1', 0x00, 0x96, 0x1F, 0x05, 0xEA, 'h',
          'i', '!', 0x00, 0x84, 0x1F, 0x04, 0xB3, 0x8A, 0x3C, 0x00, 0x01, 0x83, 0x9F, 0x48,
          0x03, 0x02, 0x83, 0x85, 'a', 0x00, 'x', 'y'};
}

TEST(WspCodec, EveryCutOfAPduStaysWithinItsBytes) {
  const Octets sample = SamplePdu();
  for (size_t length = 0; length <= sample.size(); ++length) {
    // For length 0 one octet is allocated, but end still equals the start, so the readers are
    // handed an empty range.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[length == 0 ? 1 : length]);
    std::memcpy(exact.get(), sample.data(), length);
    const unsigned char* const end = exact.get() + length;
    // Starting at every offset, and not only at field starts, makes the readers take text and
    // values for lengths. The last start equals length and gives an empty range.
    for (size_t start = 0; start <= length; ++start) {
      const unsigned char* base = exact.get() + start;
      const unsigned char* cursor = base;
      WSPDecodeLongInteger(cursor, end);
      EXPECT_LE(cursor, end);
      cursor = base;
      WSPDecodeInteger(cursor, end);
      EXPECT_LE(cursor, end);
      cursor = base;
      WSPDecodeUintvar(cursor, end);
      EXPECT_LE(cursor, end);
      cursor = base;
      const uint32_t value = WSPDecodeValueLength(cursor, end);
      // The length returned must already be held to what is left: an 08 with three octets behind
      // it may not come back as 8, since callers step over that many octets.
      EXPECT_LE(cursor + value, end);
      EXPECT_LE(SkipWSPFieldValue(base, end), end);
    }
    // The sample is 51 octets long, so a field found in it fits in 64.
    unsigned char field[64];
    size_t fieldLength = 0;
    for (unsigned code = 0x80; code <= 0x9F; ++code) {
      if (FindWSPHeaderField(exact.get(), length, static_cast<unsigned char>(code), field,
                             fieldLength, sizeof(field))) {
        EXPECT_LE(fieldLength, length);
        // The copied field begins with its own code octet, not with the value.
        EXPECT_EQ(field[0], code);
      }
    }
  }
}

}  // namespace
