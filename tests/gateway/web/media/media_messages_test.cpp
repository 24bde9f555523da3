// Ringtones, picture messages, EMS text and voice-mail indications of the send-message
// interface without outside programs: the content builders against the size tables and user
// data header layouts of the handsets, and whole requests for the kinds that need no
// conversion, read back with the gateway's message-file reader.
#include "gateway/web/media/media_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/state/gateway_state.h"
#include "gateway/web/media/media_request_input.h"
#include "gateway/web/url_submission.h"
#include "tests/support/media_request_folder.h"
#include "tests/support/scripted_http_peer.h"

namespace {

// The content tests call the builders directly and compare user data headers, and mostly the data
// too, as hex text: two characters stand for one octet, which is why many sizes are doubled. The
// request tests go through MediaRequestFolder and read the queue files back or, where the message
// becomes an MMS, look at the rewritten request left in the UrlSubmission. Fetched media come from
// a ScriptedHttpPeer on the same machine. g_Gateway.extraHttpArgList is shared by the whole
// process, so the tests that fill it empty it at their end.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---- Ringtones -----------------------------------------------------------------------------

TEST(RingtoneContent, OutputFormatsAreChosenByPrefix) {
  // Letter case is ignored, and the longer prefixes have to win: "NokiaSCKL" also starts with
  // "nokia", "EMSShort" with "ems". Anything behind a known prefix is accepted, as in "emsx", and
  // an unknown or empty value means MIDI.
  const std::pair<const char*, RingtoneOutput> cases[] = {
      {"", RingtoneOutput::kMidi},          {"midi", RingtoneOutput::kMidi},
      {"nokia", RingtoneOutput::kNokia},    {"NokiaSCKL", RingtoneOutput::kNokiaText},
      {"nokiasckl2", RingtoneOutput::kNokiaText}, {"ems", RingtoneOutput::kEms},
      {"EMSShort", RingtoneOutput::kEmsShort},    {"emsx", RingtoneOutput::kEms},
      {"other", RingtoneOutput::kMidi},
  };
  for (const auto& [value, output] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(RingtoneOutputFor(value), output);
  }
}

TEST(RingtoneContent, FormatsAreDetectedAndNameTheMidiPart) {
  struct Case {
    const char* data;
    const char* givenName;
    int format;
    const char* name;
  };
  // Format 1 is the name:defaults:notes text, 2 is iMelody, 3 a MIDI file and 0 unknown. The
  // tune's own name replaces "up.rtl", while "up.imy" stays; of "Steps now" only the first word is
  // used. The MIDI data is a C string and ends at its first zero octet, so the letters "MThd" are
  // enough.
  const Case cases[] = {
      {"Two:d=4,o=5,b=100:8c,e", "", 1, "Two.midi"},
      {"  Two:d=4,o=5,b=100:8c,e", "up.rtl", 1, "Two.midi"},
      {"Bare::8c,e", "", 1, ""},
      {"Bare: \r\n:8c,e", "keep.mid", 1, "keep.mid"},
      {"BEGIN:IMELODY\r\nNAME: Steps now\r\nMELODY:c2d2\r\nEND:IMELODY\r\n", "", 2, "Steps.midi"},
      {"BEGIN:IMELODY\r\nNAME:Steps\r\nmelody:c2\r\n", "up.imy", 2, "up.imy"},
      {"MThd\0\0\0\6", "", 3, ""},
      {"just words", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::string name = c.givenName;
    EXPECT_EQ(DetectRingtoneFormat(c.data, &name), c.format);
    // For formats 3 and 0, and wherever no name is expected from the tune, the name passed in must
    // come back unchanged.
    EXPECT_EQ(name, c.format == 3 || c.format == 0 ? c.givenName : (std::string(c.name).empty() ? c.givenName : c.name));
  }
}

TEST(RingtoneContent, ImelodyIsSplitForEmsAndTheDefaultBeatDropped) {
  const std::string text =
      "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Steps\r\nBEAT:120\r\nSTYLE:S0\r\nMELODY: c2d2e2\r\nEND:IMELODY";
  // The head runs up to and including "MELODY: ", space and all. The tail gains a final line break
  // that the input lacks. The short head, for the segments after the first, keeps only the BEGIN,
  // VERSION and MELODY lines.
  const EmsMelody parts = SplitEmsMelody(text, false);
  EXPECT_EQ(parts.head, "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Steps\r\nSTYLE:S0\r\nMELODY: ");
  EXPECT_EQ(parts.melody, "c2d2e2");
  EXPECT_EQ(parts.tail, "\r\nEND:IMELODY\r\n");
  EXPECT_EQ(parts.shortHead, "BEGIN:IMELODY\r\nVERSION:1.2\r\nMELODY: ");
  EXPECT_EQ(parts.shortTail, parts.tail);

  // Only the exact beat 120 is the default: "BEAT:1200" begins the same way and must stay.
  const EmsMelody keeps = SplitEmsMelody("BEAT:1200\r\nMELODY:c2\r\n", false);
  EXPECT_EQ(keeps.head, "BEAT:1200\r\nMELODY:");
  // The short form drops everything around the notes, the space behind "MELODY:" and the END line
  // included.
  const EmsMelody shortForm = SplitEmsMelody(text, true);
  EXPECT_EQ(shortForm.head, "MELODY:");
  EXPECT_EQ(shortForm.shortHead, "MELODY:");
  EXPECT_EQ(shortForm.tail, "");
  EXPECT_EQ(shortForm.melody, "c2d2e2");
}

TEST(RingtoneContent, EmsSegmentsFollowTheSizeTable) {
  // The sizes make the sums easy to follow: the first segment has room for 128 octets of sound, 60
  // + 14 of them head and tail, which leaves 54 for notes. A later one has 131 - 40 - 14 = 77. So
  // 100 notes split into 54 and 46.
  EmsMelody melody;
  melody.head = Repeat('H', 60);
  melody.melody = Repeat('m', 100);
  melody.tail = Repeat('T', 14);
  melody.shortHead = Repeat('h', 40);
  melody.shortTail = melody.tail;
  std::vector<SmsSegment> segments;
  std::string error;
  ASSERT_TRUE(BuildEmsRingtoneSegments(melody, false, 6, 0x2A, &segments, &error));
  ASSERT_EQ(segments.size(), 2u);  // F = 54, K = 77
  // 60 + 54 + 14 + 11 octets: concatenation, user prompt (2 segments), the sound of 129.
  EXPECT_EQ(segments[0].udh.substr(0, 24), "8B00032A0201130102" "0C8100");
  // 8B is 139, the octets behind the length octet. With that octet the header fills all 140 octets
  // of a message, so no data remains.
  EXPECT_EQ(segments[0].udh.size(), 2u * (1 + 0x8B));
  EXPECT_EQ(segments[1].udh.substr(0, 18), "6C00032A02020C6500");  // 40 + 46 + 14 + 8
  EXPECT_EQ(segments[1].udh.size(), 2u * (1 + 0x6C));
  EXPECT_TRUE(segments[0].data.empty());

  // The 16-bit reference makes the concatenation element one octet longer (08 04 00 2A in place of
  // 00 03 2A), and one note octet less fits.
  ASSERT_TRUE(BuildEmsRingtoneSegments(melody, true, 6, 0x2A, &segments, &error));
  EXPECT_EQ(segments[0].udh.substr(0, 14), "8B0804002A0201");  // F = 53

  EmsMelody small;
  small.head = "MELODY:";
  small.melody = "c2";
  small.shortHead = "MELODY:";
  ASSERT_TRUE(BuildEmsRingtoneSegments(small, false, 6, 1, &segments, &error));
  ASSERT_EQ(segments.size(), 1u);
  // A melody that fits one segment has neither a concatenation element nor a user prompt: 0C is
  // the length, then come the element 0C, its length 0A and position 00, and the 9 octets of
  // "MELODY:c2".
  EXPECT_EQ(segments[0].udh, "0C0C0A004D454C4F44593A6332");

  EmsMelody longHead = melody;
  longHead.head = Repeat('H', 107);  // 107 + 14 > 120
  EXPECT_FALSE(BuildEmsRingtoneSegments(longHead, false, 6, 1, &segments, &error));
  EXPECT_EQ(error, "Ringtone is too large for selected output format");
  EmsMelody longMelody = melody;
  // Six segments hold 54 + 5 * 77 = 439 notes; the 440th needs a seventh, which fails with a limit
  // of 6 and passes with 7.
  longMelody.melody = Repeat('m', 54 + 77 * 5 + 1);  // seven segments
  EXPECT_FALSE(BuildEmsRingtoneSegments(longMelody, false, 6, 1, &segments, &error));
  EXPECT_TRUE(BuildEmsRingtoneSegments(longMelody, false, 7, 1, &segments, &error));
}

TEST(RingtoneContent, NokiaBinaryTakes133OctetsAloneThen128PerSegment) {
  std::vector<SmsSegment> segments;
  std::string error;
  // 266 hex digits are 133 octets; with the 7 octets of the port header they fill the 140 of one
  // message.
  ASSERT_TRUE(BuildNokiaRingtoneSegments(Repeat('A', 266), false, 6, 7, &segments, &error));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].udh, "06050415811581");
  EXPECT_EQ(segments[0].data.size(), 266u);

  // One octet more and the data is split. The header grows to 12 octets, which leaves 128 for each
  // segment, so 134 octets become 128 and 6.
  ASSERT_TRUE(BuildNokiaRingtoneSegments(Repeat('A', 268), false, 6, 7, &segments, &error));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].udh, "0B0504158115810003070201");
  EXPECT_EQ(segments[1].udh, "0B0504158115810003070202");
  EXPECT_EQ(segments[0].data.size(), 256u);
  EXPECT_EQ(segments[1].data.size(), 12u);

  ASSERT_TRUE(BuildNokiaRingtoneSegments(Repeat('A', 268), true, 6, 7, &segments, &error));
  EXPECT_EQ(segments[0].udh, "0C05041581158108040007" "0201");
  // Behind the 13-octet header with a 16-bit reference each full segment carries 126 octets.
  EXPECT_EQ(segments[0].data.size(), 252u);

  // 6 * 128 + 1 = 769 octets would need a seventh segment.
  EXPECT_FALSE(BuildNokiaRingtoneSegments(Repeat('A', 2 * (6 * 128 + 1)), false, 6, 7, &segments, &error));
  EXPECT_EQ(error, "Ringtone is too large for selected output format");
}

TEST(RingtoneContent, NokiaTextTakes129CharactersAloneThen118PerMessage) {
  std::vector<SmsSegment> segments;
  std::string error;
  ASSERT_TRUE(BuildNokiaTextRingtoneSegments(Repeat('B', 129), 6, 9, &segments, &error));
  ASSERT_EQ(segments.size(), 1u);
  // The prefix takes 11 characters, so 129 remain of 140. This form is plain text and has no user
  // data header.
  EXPECT_EQ(segments[0].data, "//SCKL1581 " + Repeat('B', 129));
  EXPECT_TRUE(segments[0].udh.empty());

  ASSERT_TRUE(BuildNokiaTextRingtoneSegments(Repeat('B', 236), 6, 9, &segments, &error));
  ASSERT_EQ(segments.size(), 2u);
  // The longer prefix names the port twice, then the reference 09, the total 02 and the number of
  // the part. It takes 21 characters, and each message carries 118 of the tune.
  EXPECT_EQ(segments[0].data, "//SCKL15811581090201 " + Repeat('B', 118));
  EXPECT_EQ(segments[1].data, "//SCKL15811581090202 " + Repeat('B', 118));
  ASSERT_TRUE(BuildNokiaTextRingtoneSegments(Repeat('B', 237), 6, 9, &segments, &error));
  // 236 is exactly 2 * 118, so a single further character costs a third message.
  EXPECT_EQ(segments.size(), 3u);
  EXPECT_FALSE(BuildNokiaTextRingtoneSegments(Repeat('B', 118 * 6 + 1), 6, 9, &segments, &error));
}

// ---- Pictures ------------------------------------------------------------------------------

TEST(PictureMessageContent, KindsAreKnownByTheirFirstOctets) {
  EXPECT_STREQ(PictureExtension("\xFF\xD8\xFF\xE0"), ".jpg");
  EXPECT_STREQ(PictureExtension("GIF89a"), ".gif");
  EXPECT_STREQ(PictureExtension("\x89PNG\r\n"), ".png");
  EXPECT_STREQ(PictureExtension("BM6"), ".bmp");
  // Two octets are too few for a JPEG; the third one, FF, is needed as well.
  EXPECT_STREQ(PictureExtension("\xFF\xD8"), "");
  EXPECT_STREQ(PictureExtension(""), "");
  // White space between the digits is skipped, even inside the text's line breaks, and the lone
  // "1" at the end is dropped because it makes no whole octet.
  EXPECT_EQ(DecodeHexText("FF D8 ff\r\ne0 1"), "\xFF\xD8\xFF\xE0");
  EXPECT_TRUE(StartsWithHexDigits(" 47 49\r\n46 38", "474946"));
  // Raw image data is not hex text: "G" is no hex digit, so the comparison fails at once.
  EXPECT_FALSE(StartsWithHexDigits("GIF89a", "474946"));
  // Names from requests never leave the folder or carry a line break.
  EXPECT_EQ(SafePartName("a:b/c?\r\n.jpg", 200), "a-b-c---.jpg");
  EXPECT_EQ(SafePartName("..\\x", 200), "..-x");
  // The limit counts octets but never splits a letter: the second "é" would need octets 3 and 4,
  // so the name ends after 2.
  EXPECT_EQ(SafePartName("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
}

TEST(PictureMessageContent, NokiaPayloadCarriesTheTextAsLatinOrUnicode) {
  const std::string bitmap = "\x00\x08\x01\x01\xFF";
  const std::string bitmapItem = std::string("\x02\x00\x05", 3) + std::string(bitmap.data(), 5);
  EXPECT_EQ(NokiaPicturePayload("", std::string(bitmap.data(), 5)), std::string("0\0\0\0", 4) + bitmapItem);
  // Both letters exist in Latin-1, so the text has type 00 and one octet for each: length 2, "H",
  // E9.
  EXPECT_EQ(NokiaPicturePayload("Hé", std::string(bitmap.data(), 5)),
            std::string("0\x00\x00\x02H\xE9", 6) + bitmapItem);
  // One letter outside Latin-1 turns the whole text into 16-bit units, high octet first, under
  // type 01. The length counts octets, 4 for two letters.
  EXPECT_EQ(NokiaPicturePayload("Жa", std::string(bitmap.data(), 5)),
            std::string("0\x01\x00\x04\x04\x16\x00\x61", 8) + bitmapItem);
}

TEST(PictureMessageContent, NokiaSegmentsOfA72By28Picture) {
  // 4 header and 252 pixel octets: a payload of 1 + 3 + 3 + 256.
  const std::string payload = NokiaPicturePayload("", std::string(256, '\x55'));
  ASSERT_EQ(payload.size(), 263u);
  std::vector<SmsSegment> segments;
  std::string error;
  ASSERT_TRUE(BuildNokiaPictureSegments(payload, false, 6, 0x11, &segments, &error));
  // 263 octets at 128 for each segment make 128 + 128 + 7, so the last data is 14 hex digits long.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].udh, "0B0504158A158A0003110301");
  EXPECT_EQ(segments[2].udh, "0B0504158A158A0003110303");
  EXPECT_EQ(segments[0].data.size(), 256u);
  EXPECT_EQ(segments[2].data.size(), 14u);
  ASSERT_TRUE(BuildNokiaPictureSegments(payload, true, 6, 0x11, &segments, &error));
  EXPECT_EQ(segments[0].udh, "0C0504158A158A0804001103" "01");
  // With the 16-bit reference a segment holds 127 octets: 127 + 127 + 9.
  EXPECT_EQ(segments[0].data.size(), 254u);
  EXPECT_EQ(segments[2].data.size(), 18u);
  EXPECT_FALSE(BuildNokiaPictureSegments(payload, false, 2, 0x11, &segments, &error));
  EXPECT_EQ(error, "Picture is too large for selected output format");

  // 133 octets and the 7-octet port header fill one message exactly, so no concatenation element
  // is added.
  ASSERT_TRUE(BuildNokiaPictureSegments(std::string(133, 'x'), false, 6, 0x11, &segments, &error));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].udh, "060504158A158A");
}

TEST(PictureMessageContent, EmsPictureStripsAndTheirHeaders) {
  std::vector<SmsSegment> segments;
  std::string error;
  // The builder reports a data coding only where a text calls for one. Starting at F5 shows that a
  // picture without text leaves it at that value.
  uint8_t dcs = 0xF5;
  // 16 pixels are 2 octets, and 16 rows of them make 32. In the header 25 (37) is the total, 12
  // the element, 23 (35) its length: position 00, width 02 in octets, height 10 (16), then the 32
  // octets.
  EmsPicture square{16, 16, std::string(32, '\xA5')};
  ASSERT_TRUE(BuildEmsPictureSegments(square, "", false, 6, 3, &segments, &dcs, &error));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].udh, "25122300" "0210" + Repeat('A', 0) + [] {
    std::string rows;
    for (int i = 0; i < 32; ++i) rows += "A5";
    return rows;
  }());
  EXPECT_TRUE(segments[0].data.empty());
  EXPECT_EQ(dcs, 0xF5);

  // 96 x 16 with 10 GSM characters: strips of 7 and 5 octets.
  std::string rows;
  // Each octet holds the number of its column, so the header of a segment shows directly which
  // columns it carries.
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 12; ++column) rows += static_cast<char>(column);
  }
  EmsPicture wide{96, 16, rows};
  ASSERT_TRUE(BuildEmsPictureSegments(wide, "0123456789", false, 6, 3, &segments, &dcs, &error));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(dcs, 0x00);
  // 7D (125) adds up from 5 octets of concatenation, 3 of user prompt and 2 + 115 of picture; 115
  // is position, width, height and 7 columns of 16 rows.
  EXPECT_EQ(segments[0].udh.substr(0, 28), "7D" "0003030201" "130102" "1273000710");
  EXPECT_EQ(segments[0].udh.substr(28, 14), "00010203040506");  // row 0, columns 0-6
  EXPECT_EQ(segments[0].udh.size(), 2u * (1 + 0x7D));
  // The user prompt stands in the first segment only. 5A (90) is 5 + 2 + 83, and 83 is 3 + 5 * 16.
  EXPECT_EQ(segments[1].udh.substr(0, 22), "5A" "0003030202" "1253000510");
  EXPECT_EQ(segments[1].udh.substr(22, 10), "0708090A0B");  // row 0, columns 7-11
  EXPECT_EQ(segments[0].data.size(), 2u * 9);  // 10 septets behind 126 octets: 2 fill bits
  // The text travels with the first segment and is not repeated.
  EXPECT_TRUE(segments[1].data.empty());

  dcs = 0xF5;
  // A letter outside the GSM alphabet switches the message to 16-bit units, so the data coding
  // becomes 08.
  ASSERT_TRUE(BuildEmsPictureSegments(wide, "Ж", false, 6, 3, &segments, &dcs, &error));
  EXPECT_EQ(dcs, 0x08);
  EXPECT_EQ(segments[0].data, "0416");

  struct Refusal {
    const char* name;
    EmsPicture picture;
    std::string text;
    unsigned maxSegments;
    const char* error;
  };
  // 96 x 16 pixels are 192 octets and need at least two segments, so a limit of 1 refuses them.
  // The cut runs between columns: for 130 rows even the narrowest strip takes 130 octets, too many
  // beside the headers. Each cause has its own error text, and the sender is shown it.
  const Refusal refusals[] = {
      {"text and height", {96, 16, rows}, Repeat('x', 111), 6,
       "Picture is too large (wide) for selected output format with included text"},
      {"too many strips", {96, 16, rows}, "", 1, "Picture is too large for selected output format"},
      {"taller than a segment", {16, 130, std::string(260, '\0')}, "", 6,
       "Picture is too large (wide) for selected output format"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(BuildEmsPictureSegments(r.picture, r.text, false, r.maxSegments, 3, &segments, &dcs, &error));
    EXPECT_EQ(error, r.error);
  }
}

// ---- EMS text ------------------------------------------------------------------------------

unsigned FixedReference() { return 0x42; }

TEST(EmsTextContent, MarkupBecomesFormattingSoundAndAnimationElements) {
  struct Case {
    const char* text;
    const char* udh;
    const char* data;  // null: not checked
    bool binary;
  };
  // A formatting element is 0A, its length, start, number of characters and style. In
  // "<i><u>ab</i>c</u>" the style is 60 (italic 20 and underline 40) over 2 characters, then 40
  // from position 2 over 1. An inner size replaces the outer one, as in <big> and <small>. Unknown
  // tags vanish, an unclosed one takes the rest of the text with it, and empty formatting leaves
  // no element.
  const Case cases[] = {
      {"<b>Hi</b> there", "050A03000210", "9069101D5D969741", true},
      {"a<bc>d", "", "ad", false},
      {"a<unclosed", "", "a", false},
      {"x<sound=ding>", "040B020102", nullptr, true},
      {"x<SOUND 2>", "040B020102", nullptr, true},
      {"x<sound=2>", "", "x", false},
      {"x<sound='tada'>", "040B020103", nullptr, true},
      {"<animation=love>x", "040D020009", nullptr, true},
      {"<colour=red>ab</colour>c", "060A040002000A", nullptr, true},
      {"<i><u>ab</i>c</u>", "0A0A030002600A03020140", nullptr, true},
      {"<big>a<small>b</small></big>", "0A0A030001040A03010108", nullptr, true},
      {"<b></b>x", "", "x", false},
      // A letter of two UTF-8 octets is one character on the handset.
      {"é<b>x</b>", "050A03010110", nullptr, true},
      {"€<b>x</b>", "050A03010110", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const EmsTextResult result = BuildEmsText(c.text, false, FixedReference);
    EXPECT_FALSE(result.ucs2);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].udh, c.udh);
    if (c.data != nullptr) {
      EXPECT_EQ(result.segments[0].data, c.data);
    }
    // In these cases the message is binary just where a header was built. Without one it goes out
    // as an ordinary text.
    EXPECT_EQ(result.binary, c.binary);
  }
}

TEST(EmsTextContent, UnicodeTextCountsUnits) {
  const EmsTextResult result = BuildEmsText("<i>Жa</i>", false, FixedReference);
  EXPECT_TRUE(result.ucs2);
  EXPECT_TRUE(result.binary);
  ASSERT_EQ(result.segments.size(), 1u);
  // Start and length count letters, not octets: 2 letters, though their data is 4 octets.
  EXPECT_EQ(result.segments[0].udh, "050A03000220");
  EXPECT_EQ(result.segments[0].data, "04160061");
  // Outside the 16-bit plane: a pair of units, two positions.
  const EmsTextResult pair = BuildEmsText("\xF0\x9F\x98\x80<b>x</b>", false, FixedReference);
  // The emoji becomes the surrogate pair D83D DE00, so "x" stands at position 2 and its bold
  // element starts there.
  EXPECT_EQ(pair.segments[0].data, "D83DDE000078");
  EXPECT_EQ(pair.segments[0].udh, "050A03020110");
}

TEST(EmsTextContent, LongTextIsSplitWithFormattingCarriedOver) {
  const std::string text = "<b>" + Repeat('a', 500) + "</b>";
  const EmsTextResult result = BuildEmsText(text, true, FixedReference);
  // With 12 octets of header 146 of the 160 characters remain, so 500 letters make 3 * 146 + 62.
  ASSERT_EQ(result.segments.size(), 4u);
  for (unsigned k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::string& udh = result.segments[k].udh;
    // The comparison starts behind the length octet: element 08, length 04, reference 0042, total
    // 04 and the number of the segment.
    EXPECT_EQ(udh.substr(2, 12), std::string("080400420") + "4" + "0" + std::to_string(k + 1));
    EXPECT_EQ(udh.substr(14, 6), "0A0300");  // bold from the segment's start
    EXPECT_EQ(udh.substr(22, 2), "10");
    EXPECT_LE(udh.size() / 2 + result.segments[k].data.size() / 2, 140u);
  }
  unsigned covered = 0;
  // Digits 20 and 21 are the length of the bold run. Together the runs must cover the 500 letters,
  // so none is lost or formatted twice at a boundary.
  for (const SmsSegment& segment : result.segments) covered += std::stoul(segment.udh.substr(20, 2), nullptr, 16);
  EXPECT_EQ(covered, 500u);

  // Escape pairs take two septets each: the segments still fit.
  const EmsTextResult brackets = BuildEmsText("<b>" + Repeat('{', 400), false, FixedReference);
  for (const SmsSegment& segment : brackets.segments) EXPECT_LE(segment.udh.size() / 2 + segment.data.size() / 2, 140u);

  const EmsTextResult capped = BuildEmsText(Repeat('z', 8000) + "<b>", false, FixedReference);
  // Text beyond 20 segments is cut off without an error.
  EXPECT_EQ(capped.segments.size(), 20u);
}

// ---- Voice mail ----------------------------------------------------------------------------

TEST(VoiceMailContent, IndicationTable) {
  struct Case {
    const char* value;
    const char* count;
    uint8_t dcs;
    const char* udh;
  };
  // The low two bits of the data coding give the kind and 08 means "on". Video has no kind of its
  // own there and uses that of Other, 3; only the 07 in the header tells them apart. The last
  // octet is the count: an empty or zero count with "on" becomes 1, 999 is held at FF, and "off"
  // sends 0 whatever was asked. "1" works like Yes, and an unknown word switches off.
  const Case cases[] = {
      {"Yes", "", 0xC8, "0401020001"},      {"No", "7", 0xC0, "0401020000"},
      {"VideoOn", "3", 0xCB, "0401020703"}, {"videooff", "3", 0xC3, "0401020700"},
      {"FaxOn", "0", 0xC9, "0401020101"},   {"FaxOff", "", 0xC1, "0401020100"},
      {"EMailOn", "999", 0xCA, "04010202FF"}, {"EMailOff", "", 0xC2, "0401020200"},
      {"OtherOn", "12", 0xCB, "040102030C"}, {"OtherOff", "", 0xC3, "0401020300"},
      {"1", "2", 0xC8, "0401020002"},       {"maybe", "2", 0xC0, "0401020000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const VoiceMailIndication indication = BuildVoiceMailIndication(c.value, c.count, "");
    EXPECT_EQ(indication.dcs, c.dcs);
    EXPECT_EQ(indication.udh, c.udh);
    EXPECT_TRUE(indication.data.empty());
  }
}

TEST(VoiceMailContent, TextIsStoredInTheMatchingGroup) {
  const VoiceMailIndication gsm = BuildVoiceMailIndication("Yes", "", "Hi");
  // A text moves the indication from C8 to D8, or to E8 when it needs 16-bit units. The low bits
  // for kind and state stay the same.
  EXPECT_EQ(gsm.dcs, 0xD8);
  EXPECT_EQ(gsm.data, "20D3");  // "Hi" behind 5 octets: 2 fill bits
  const VoiceMailIndication ucs2 = BuildVoiceMailIndication("Yes", "", "Жa");
  EXPECT_EQ(ucs2.dcs, 0xE8);
  EXPECT_EQ(ucs2.data, "04160061");
  // The text is cut at 140 characters: 980 bits and 2 fill bits take 123 octets.
  EXPECT_EQ(BuildVoiceMailIndication("Yes", "", Repeat('x', 200)).data.size(), 2u * 123);  // 140 septets
  // One foreign letter at the end turns all 101 into 16-bit units of four hex digits, and the cut
  // then comes at 60 units.
  EXPECT_EQ(BuildVoiceMailIndication("Yes", "", Repeat('x', 100) + "Ж").data.size(), 4u * 60);
}

// ---- Whole requests --------------------------------------------------------------------------

TEST(VoiceMailRequest, OneFilePerRecipientReadBack) {
  MediaRequestFolder folder;
  const std::string answer = folder.Send("PhoneNumber=%2B447700900123,%2B447700900124&VoiceMail=Yes&Text=Call+me");
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  const std::vector<std::string> files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  // The files are read with the gateway's own reader, so the test sees a message as the sending
  // side would.
  const auto record = MediaRequestFolder::Load(files[0]);
  EXPECT_STREQ(record->PhoneNumber, "+447700900123");
  EXPECT_STREQ(record->UDH, "0401020001");
  EXPECT_EQ(record->Dcs, 0xD8);
  EXPECT_EQ(record->Pid, 0x00);
  // The data is stored as hex text, and this flag tells the reader so.
  EXPECT_EQ(record->Binary, 1u);
  EXPECT_STREQ(record->Data, BuildVoiceMailIndication("Yes", "", "Call me").data.c_str());
  EXPECT_NE(ReadTextFile(files[0]).find("SubmitUser=alice"), std::string::npos);
}

TEST(EmsTextRequest, SegmentsAreFiledAsOneGroupPerRecipient) {
  MediaRequestFolder folder;
  std::string answer = folder.Send("PhoneNumber=1&EMSText=%3Cb%3EHi%3C/b%3E+there");
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  std::vector<std::string> files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  auto record = MediaRequestFolder::Load(files[0]);
  EXPECT_STREQ(record->UDH, "050A03000210");
  EXPECT_STREQ(record->Data, "9069101D5D969741");
  EXPECT_EQ(record->Binary, 1u);
  // The account's log keeps the word its readers know.
  EXPECT_NE(folder.WebLogs().find(",EMSText,"), std::string::npos) << folder.WebLogs();
  EXPECT_NE(folder.AccountLogs().find(",EMSTText,"), std::string::npos) << folder.AccountLogs();

  // A fresh folder for each request keeps the count of queue files to that request alone.
  MediaRequestFolder plain;
  answer = plain.Send("PhoneNumber=1&EMSText=a%0D%0Ab%3Cx%3E");
  files = plain.QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  record = MediaRequestFolder::Load(files[0]);
  EXPECT_STREQ(record->Data, "a\r\nb");  // a text message, its line break kept
  EXPECT_EQ(record->Binary, 0u);

  MediaRequestFolder latin;
  latin.Send("PhoneNumber=1&charset=iso-8859-1&EMSText=caf%E9");
  files = latin.QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // The charset parameter says how to read "%E9"; the file holds the letter in UTF-8, as two
  // octets.
  EXPECT_STREQ(MediaRequestFolder::Load(files[0])->Data, "caf\xC3\xA9");

  MediaRequestFolder split;
  answer = split.Send("PhoneNumber=1,2&EMSText=%3Ci%3E" + Repeat('w', 300));
  files = split.QueueFiles();
  // 11 octets of header leave 147 characters, so 300 letters need three segments, and two
  // recipients make six files.
  ASSERT_EQ(files.size(), 6u);  // three segments each
  EXPECT_NE(files[0].find("SAR-1-"), std::string::npos) << files[0];
  EXPECT_NE(files[5].find("SAR-2-"), std::string::npos) << files[5];
}

TEST(RingtoneRequest, RefusalsWithoutAConversion) {
  MediaRequestFolder folder;  // no tollanr in its program folder
  // This text has the marks of no known format, so it is refused before any conversion is tried.
  std::string answer = folder.Send("PhoneNumber=1&RingToneOut=EMS&RingToneDataText=no+tune+here");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(answer.find("<TITLE>\r\nInvalid Ring Tone Data\r\n</TITLE>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Error:  Unable to determine format of ring tone data"), std::string::npos) << answer;

  // The tune itself is valid, but Nokia output needs the conversion program, which this folder
  // lacks.
  answer = folder.Send("PhoneNumber=1&RingToneOut=Nokia&RingToneDataText=Two:d=4,o=5,b=100:8c");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(answer.find("<H1>\r\nRingtone conversion failed\r\n</H1>\r\nRingtone conversion failed\r\n"),
            std::string::npos)
      << answer;

  // iMelody needs no conversion for EMS; a head and tail over 120 characters do not fit.
  answer = folder.Send("PhoneNumber=1&RingToneOut=EMS&RingToneDataText=NAME:" + Repeat('n', 120) + "%0D%0AMELODY:c2");
  EXPECT_NE(answer.find("<H1>\r\nRingtone is too large for selected output format\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(folder.QueueFiles().empty());

  answer = folder.Send("PhoneNumber=1&RingToneOut=emsshort&RingToneDataText=NAME:x%0D%0AMELODY:c2d2");
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  const auto record = MediaRequestFolder::Load(folder.QueueFiles().at(0));
  // The short form drops the NAME line. What remains, "MELODY:c2d2", is 11 octets: with the
  // position 12 (0C), with element and length 14 (0E).
  EXPECT_STREQ(record->UDH, "0E0C0C004D454C4F44593A63326432");
  EXPECT_STREQ(record->Data, "");
}

TEST(PictureMessageRequest, UnknownDataAndUnsafeUploadNamesAreRefused) {
  MediaRequestFolder folder;
  ASSERT_TRUE(WriteTextFile(folder.data().File("secret.png"), "\x89PNG"));
  for (const char* query : {"PhoneNumber=1&PictureMessageDataText=plain+words",
                            "PhoneNumber=1&PictureMessageDataFile=../secret.png",
                            "PhoneNumber=1&PictureMessageDataFile=missing.png"}) {
    SCOPED_TRACE(query);
    const std::string answer = folder.Send(query);
    // Unknown data, a name with a path in it and a missing file all get the same page, so a client
    // cannot tell from it whether a file exists.
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(answer.find("<TITLE>\r\nInvalid Picture Message Data\r\n</TITLE>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Error:  Unable to determine format of image data"), std::string::npos);
  }
  EXPECT_TRUE(folder.QueueFiles().empty());
}

TEST(PictureMessageRequest, MmsFormRewritesTheRequestAndKeepsTakenNamesApart) {
  MediaRequestFolder folder;
  std::filesystem::create_directories(folder.TempFolder());
  ASSERT_TRUE(WriteTextFile(folder.TempFolder() + "/pic.png", "another request's part"));
  // Passing in a submission of its own lets the test look at the request as the handler rewrote
  // it.
  UrlSubmission submission;
  folder.Send("PhoneNumber=%2B447700900123&Text=Look%26see&Sender=Shop&PictureMessageDataURL=" +
                  std::string("127.0.0.1:1/none") + "&PictureMessageDataText=89504E47+0D0A",
              &submission);
  EXPECT_EQ(ReadTextFile(folder.TempFolder() + "/pic.png"), "another request's part");
  const std::string request = submission.request;
  // rfind with position 0 tests for a beginning; the part of the file name behind "picture-" is
  // not fixed. "%26" must stay escaped, or the "&" would split the text into two parameters.
  EXPECT_EQ(request.rfind("GET /?PhoneNumber=%2B447700900123&MMSTEXT=Look%26see"
                          "&MMSSUBJECT=Picture%20Delivery&MMSWAPPUSH=Yes&MMSFILE=picture-",
                          0),
            0u)
      << request;
  EXPECT_NE(request.find(".png&SENDER=Shop HTTP/1.0\r\n\r\n"), std::string::npos) << request;
  EXPECT_FALSE(submission.keepAlive);

  std::string name;
  // A taken name gets a number before its extension, and the name really used comes back through
  // the pointer, for the request has to refer to that file.
  ASSERT_TRUE(WriteMmsPartFile(submission, "pic.png", "mine", &name));
  EXPECT_EQ(name, "pic1.png");
  EXPECT_EQ(ReadTextFile(folder.TempFolder() + "/pic1.png"), "mine");
  EXPECT_EQ(ReadTextFile(folder.TempFolder() + "/pic.png"), "another request's part");
}

TEST(RingtoneRequest, FetchedMidiGoesOutAsAnMmsNamedAfterTheUrl) {
  MediaRequestFolder folder;
  g_Gateway.extraHttpArgList = {"Tag", "Other"};
  // The length is given because the data contains zero octets, at which a plain C string would
  // end.
  const std::string midi("MThd\0\0\0\6\0\1", 10);
  ScriptedHttpPeer peer({HttpAnswer(200, midi, "Content-Type: audio/midi\r\n")});
  ASSERT_TRUE(peer.ok());
  UrlSubmission submission;
  folder.Send("PhoneNumber=1,2&Sender=Shop&ReceiptRequested=Yes&Tag=a%26b&Other=&RingToneDataURL=" + peer.HostPort() +
                  "/tones/song.mid%3Fv%3D1",
              &submission);
  ASSERT_EQ(peer.Requests().size(), 1u);
  // The escaped "?" belongs to the URL inside the parameter, so the peer must see it decoded, with
  // its query.
  EXPECT_EQ(peer.Requests()[0].Target(), "/tones/song.mid?v=1");
  // The file name is the last part of the URL's path without the query. Of the listed extra
  // parameters Tag is copied with its escape intact, and the empty Other is left out; a picture
  // request keeps it.
  EXPECT_EQ(std::string(submission.request),
            "GET /?PhoneNumber=1,2&MMSSUBJECT=Ringtone%20Delivery&MMSWAPPUSH=Yes&MMSFILE=song.mid&SENDER=Shop"
            "&ReceiptRequested=Yes&Tag=a%26b HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadTextFile(folder.TempFolder() + "/song.mid"), midi);
  g_Gateway.extraHttpArgList.clear();
}

// The media file a ringtone or picture request writes for its MMS lives as long as the request:
// here the relay is not active, so the MMS branch refuses, and the file still goes.
TEST(MediaRequestTemp, MediaFilesOfMmsRequestsAreRemovedWhenTheRequestEnds) {
  MediaRequestFolder folder;
  const std::string midi("MThd\0\0\0\6\0\1", 10);
  ScriptedHttpPeer peer({HttpAnswer(200, midi, "Content-Type: audio/midi\r\n")});
  ASSERT_TRUE(peer.ok());
  const std::string requests[] = {
      "PhoneNumber=1&RingToneDataURL=" + peer.HostPort() + "/tones/song.mid",
      "PhoneNumber=1&PictureMessageDataText=89504E47+0D0A",
  };
  // The error_code makes a temporary folder that does not exist count as an empty one.
  auto tempFiles = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.TempFolder(), error)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    return names;
  };
  for (const std::string& query : requests) {
    SCOPED_TRACE(query);
    {
      // The submission lives in a block of its own because the file goes when it is destroyed: one
      // file is there before the closing brace, none after it.
      UrlSubmission submission;
      folder.Send(query, &submission);
      EXPECT_NE(std::string(submission.request).find("MMSFILE="), std::string::npos) << submission.request;
      EXPECT_EQ(tempFiles().size(), 1u);  // the media the MMS request names
    }
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
  }
}

TEST(PictureMessageRequest, FetchedImageKeepsTheUrlNameAndEveryListedParameter) {
  MediaRequestFolder folder;
  g_Gateway.extraHttpArgList = {"Tag", "Other"};
  ScriptedHttpPeer peer({HttpAnswer(200, "GIF89a-not-really")});
  ASSERT_TRUE(peer.ok());
  UrlSubmission submission;
  folder.Send("PhoneNumber=1&Tag=x&Other=&PictureMessageDataURL=" + peer.HostPort() + "/img/logo.old.png%3Fsize%3D2",
              &submission);
  // The name is cut at its first dot and the extension follows the content: "logo.old.png" with
  // GIF data becomes "logo.gif". The empty Other is passed on here.
  EXPECT_EQ(std::string(submission.request),
            "GET /?PhoneNumber=1&MMSSUBJECT=Picture%20Delivery&MMSWAPPUSH=Yes&MMSFILE=logo.gif&Tag=x&Other="
            " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadTextFile(folder.TempFolder() + "/logo.gif"), "GIF89a-not-really");
  g_Gateway.extraHttpArgList.clear();
}

}  // namespace
