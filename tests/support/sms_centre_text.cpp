// Subtle: the files are coded by pondrel's BuildSubmitSm, the encoder of the SMPP link, so a
// character that the link drops while unpacking the gateway's packed septets is missing here
// exactly as it is at a real SMS centre.
#include "tests/support/sms_centre_text.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "gateway/messaging/file/message_file.h"
#include "platform/files/files.h"
#include "platform/gsm7/text_forms.h"
#include "platform/pondrel/codec/message_mapping.h"

namespace {

// Rebuilds a long text from its queued files, and supplies the texts that put this to the test.
// SmsCentreText takes each file through the reader and the submit_sm encoder, strips the
// concatenation header, decodes the body and files it under its segment number.
// SegmentBoundaryTexts pairs each input with the result expected at the centre, so a character
// lost at a split shows up as a difference between the two strings.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Hex(const std::string& octets) { return gsm7::HexEncode(octets); }

const std::string kCyrillic = "\xD0\x96";  // one UCS-2 unit, no GSM form

}  // namespace

std::string SmsCentreText(const std::vector<std::string>& messageFiles) {
  // Ordered by segment number, so the order of messageFiles does not matter.
  std::map<unsigned, std::string> segments;
  for (const std::string& path : messageFiles) {
    SharedFile open;
    EXPECT_EQ(OpenForReading(path, &open), FileStatus::kOk) << path;
    auto record = std::make_unique<SmsMessageRecord>();
    LoadSMSMessage(open.Fd(), record.get());
    pondrel::SubmitInput input;
    input.recipient = record->PhoneNumber;
    input.dcs = record->Dcs;
    input.udhHex = record->UDH;
    input.data = record->Data;
    input.binary = record->Binary != 0;
    pondrel::SmppPdu pdu;
    std::string note;
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value; the loop goes on after a failure.
    EXPECT_EQ(pondrel::BuildSubmitSm(input, &pdu, &note), 0) << note << " for " << path;
    std::string body = pdu.shortMessage;
    unsigned number = 1;
    // Bit 0x40 of esm_class says the body starts with a user data header. Without it the message
    // counts as segment 1, so two unsegmented files collide in the check below.
    if ((pdu.esmClass & 0x40) != 0 && !body.empty()) {
      // The first octet gives the header's length without itself. For 05 00 03 ref total seq that
      // makes 6 octets with the number at index 5; a 16-bit reference starts with 06 and makes 7,
      // with the number at index 6.
      const size_t header = static_cast<uint8_t>(body[0]) + 1u;
      number = static_cast<uint8_t>(body[header - 1]);  // the concatenation element comes last
      body.erase(0, header);
    }
    EXPECT_EQ(segments.count(number), 0u) << "segment " << number << " queued twice";
    // Each segment is decoded on its own before joining, so an escape pair split between two
    // segments does not come back as its character.
    switch (gsm7::AlphabetOfDataCoding(pdu.dataCoding)) {
      case gsm7::Alphabet::kGsm7: segments[number] = gsm7::Gsm7ToUtf8(body); break;
      case gsm7::Alphabet::kUcs2: segments[number] = gsm7::Ucs2ToUtf8(body); break;
      case gsm7::Alphabet::kEightBit: segments[number] = gsm7::Latin1ToUtf8(body); break;
      default: ADD_FAILURE() << "data_coding " << int(pdu.dataCoding) << " is not the gateway's text";
    }
  }
  std::string text;
  for (const auto& [number, segment] : segments) text += segment;
  return text;
}

std::vector<BoundaryText> SegmentBoundaryTexts() {
  const auto text = [](const char* name, const std::string& content, const std::string& tollan = "") {
    return BoundaryText{name, content, false, 0x00, tollan, content};
  };
  const auto ucs2 = [](const char* name, const std::string& content) {
    return BoundaryText{name, content, false, 0x08, "", content};
  };
  const std::string a = "a", b = "b", cyr = kCyrillic;
  // 8-bit data, 134 octets to a segment: blanks as the last and the first octet of one.
  const std::string octets = Repeat("A", 133) + "  " + Repeat("B", 132) + " " + Repeat("C", 10);
  // The repeat counts place the critical character exactly. 152 letters and a blank fill 153
  // septets; "{" takes two septets, so after 152 letters it would straddle the limit. With a
  // 16-bit reference 151 letters and a blank fill 152, and in UCS-2 66 letters and a blank fill
  // 67. The binary row splits into 133 A and a blank, then a blank, 132 B and a blank, then 10 C.
  return {
      text("blanks at positions 153 and 306",
           Repeat("A", 152) + " " + Repeat("B", 152) + " " + Repeat("C", 40) + "."),
      text("two blanks ending a segment", Repeat(a, 151) + "  " + Repeat(b, 20)),
      text("blanks across a boundary", Repeat(a, 150) + "      " + Repeat(b, 20)),
      text("a blank starting a segment", Repeat(a, 153) + " " + Repeat(b, 20)),
      text("a line break at a segment's end", Repeat(a, 152) + "\r\n" + Repeat(b, 20)),
      text("an escape pair across a boundary", Repeat(a, 152) + "{" + Repeat(b, 20)),
      text("an escape pair ending a segment, then a blank", Repeat(a, 151) + "}" + " " + Repeat(b, 20)),
      text("an escape pair and a blank at the boundary", Repeat(a, 150) + "[ " + Repeat(b, 20)),
      text("euro signs and blanks around the boundary",
           Repeat(a, 148) + " \xE2\x82\xAC \xE2\x82\xAC " + Repeat(b, 20)),
      text("16-bit reference: a blank ending a segment", Repeat(a, 151) + " " + Repeat(b, 20),
           "ConcatRef16Bit=Yes\r\n"),
      ucs2("Cyrillic with a blank at position 67", Repeat(cyr, 66) + " " + Repeat(cyr, 67)),
      ucs2("Cyrillic with blanks across a boundary", Repeat(cyr, 65) + "    " + Repeat(cyr, 20)),
      ucs2("Cyrillic with a blank starting a segment", Repeat(cyr, 67) + " " + Repeat(cyr, 10)),
      {"8-bit data with blanks at both ends of a segment", Hex(octets), true, 0x04, "", octets},
  };
}
