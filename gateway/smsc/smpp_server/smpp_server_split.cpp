// Cutting a client's long submission into concatenated segments: binary data (hex octets, or
// packed GSM 7-bit data with dcs 0) behind the client's own header elements, and text as
// packed GSM 7-bit segments.
//
// Subtle: GSM text is cut by characters, never between an escape and the character it
// escapes nor where a link could not tell a segment's last blank from the packer's filler
// (gsm7::SliceSeptets), so the number of segments comes from the cut, not from dividing the
// length; packed data is unpacked and cut the same way. A text whose data coding says
// UCS-2 is cut into UCS-2 segments (never between the halves of a surrogate pair): packing it
// as GSM septets under that data coding would reach the handset as garbage.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/udh.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "platform/gsm7/segments.h"
#include "platform/gsm7/text_forms.h"

namespace {

constexpr unsigned kMaxUnpackedCharacters = 8191;
constexpr unsigned kMaxTextCharacters = 16383;
constexpr unsigned char kGsmCarriageReturn = 0x0D;
constexpr unsigned kMostSegments = 255;  // the count is one octet of the header

// The concatenation element: 8-bit reference, or the same reference in a 16-bit one.
std::string ConcatElement(bool ref16, unsigned reference, unsigned count, unsigned number) {
  char text[16];
  if (ref16) {
    std::snprintf(text, sizeof(text), "0804%04X%02X%02X", reference & 0xFFu, count & 0xFFu, number & 0xFFu);
  } else {
    std::snprintf(text, sizeof(text), "0003%02X%02X%02X", reference & 0xFFu, count & 0xFFu, number & 0xFFu);
  }
  return text;
}

std::string HexByte(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02X", value & 0xFFu);
  return text;
}

std::string PackHex(const unsigned char* gsm, unsigned count, unsigned headerOctets) {
  std::vector<char> hex(2 * (count + 1) + 2, '\0');
  PackSeptetsToHex(gsm, count, hex.data(), static_cast<unsigned>(hex.size()), headerOctets);
  return hex.data();
}

// Slices of count septets into runs laid out as gsm7::SliceSeptets cuts them: (start, length)
// pairs.
std::vector<std::pair<unsigned, unsigned>> Runs(const unsigned char* gsm, unsigned count,
                                                const gsm7::SegmentLayout& layout) {
  std::vector<std::pair<unsigned, unsigned>> runs;
  unsigned start = 0;
  for (unsigned end : gsm7::SliceSeptets({reinterpret_cast<const char*>(gsm), count}, layout)) {
    runs.emplace_back(start, end - start);
    start = end;
  }
  return runs;
}

std::vector<SmppSegmentPiece> SplitBinary(const SmppSubmission& submission,
                                          const SmsEncodingSettings& settings, unsigned reference) {
  const bool ref16 = settings.concatRef16Bit;
  const std::string elements = UdhElementsWithoutConcatenation(submission.udh);
  const unsigned kept = static_cast<unsigned>(elements.size() / 2);
  const unsigned headerLength = ref16 ? 7 : 6;
  const unsigned withHeader = kept + headerLength;
  if (withHeader >= settings.maxSegmentLengthBinary) return {};  // no room for data
  const unsigned perSegmentHex = 2 * (settings.maxSegmentLengthBinary - withHeader);

  // The pieces of data, as hex per segment.
  std::vector<std::string> data;
  std::vector<std::pair<unsigned, unsigned>> runs;
  std::vector<unsigned char> septets;
  if (submission.dcs == 0) {
    const unsigned clientHeaderOctets = static_cast<unsigned>(submission.udh.size() / 2);
    septets.assign(kMaxUnpackedCharacters + 1, 0);
    unsigned count = kMaxUnpackedCharacters;
    UnpackSeptetsFromHex(submission.message.c_str(), septets.data(), &count, clientHeaderOctets % 7);
    const unsigned septetsOfHeader = withHeader / 7 * 8 + withHeader % 7 + (withHeader % 7 != 0 ? 1 : 0);
    if (septetsOfHeader >= settings.maxSegmentLengthText) return {};
    const unsigned laterHeader = settings.repeatUdhAllSegments ? withHeader : headerLength;
    runs = Runs(septets.data(), count,
                {settings.maxSegmentLengthText - septetsOfHeader, withHeader, laterHeader});
  } else {
    const size_t length = submission.message.size();
    for (size_t at = 0; at < length; at += perSegmentHex) {
      data.push_back(submission.message.substr(at, perSegmentHex));
    }
  }
  const unsigned total = static_cast<unsigned>(submission.dcs == 0 ? runs.size() : data.size());
  if (total > kMostSegments) return {};

  std::vector<SmppSegmentPiece> pieces;
  for (unsigned j = 0; j < total; ++j) {
    SmppSegmentPiece piece;
    piece.dcs = submission.dcs;
    piece.binary = submission.binary;
    const bool withElements = j == 0 || settings.repeatUdhAllSegments;
    const unsigned headerOctets = (withElements ? kept : 0) + headerLength;
    piece.udh = HexByte(headerOctets - 1) + ConcatElement(ref16, reference, total, j + 1) +
                (withElements ? elements : std::string());
    if (submission.dcs == 0) {
      piece.message = PackHex(septets.data() + runs[j].first, runs[j].second, headerOctets);
    } else {
      piece.message = data[j];
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// UCS-2 by the data coding: the general groups' character set bits, or the UCS-2 message
// waiting group.
bool IsUcs2Coding(uint8_t dcs) {
  const bool generalGroup = (dcs & 0x80) == 0;
  return (generalGroup && (dcs & 0x0C) == 0x08) || (dcs & 0xF0) == 0xE0;
}

std::vector<uint16_t> Ucs2Units(const std::string& text) {
  std::vector<uint16_t> units(kCharsetWorkUnits, 0);
  units.resize(UTF8ToUCS2(text.c_str(), units.data(), kCharsetWorkUnits));
  return units;
}

// False when the converter's working array cut the text short.
bool AllUnitsTaken(const std::string& text, const std::vector<uint16_t>& units) {
  std::string ucs2;
  gsm7::Utf8ToUcs2(text, &ucs2);
  return ucs2.size() / 2 <= units.size();
}

std::vector<SmppSegmentPiece> SplitUcs2Text(const SmppSubmission& submission,
                                            const SmsEncodingSettings& settings, unsigned reference) {
  const bool ref16 = settings.concatRef16Bit;
  const unsigned headerOctets = ref16 ? 7 : 6;
  if (settings.maxSegmentLengthBinary <= headerOctets + 1) return {};
  const std::vector<uint16_t> units = Ucs2Units(submission.message);
  if (!AllUnitsTaken(submission.message, units)) return {};
  const std::vector<unsigned> ends = SliceUnits(units.data(), static_cast<unsigned>(units.size()),
                                                (settings.maxSegmentLengthBinary - headerOctets) / 2);
  const unsigned total = static_cast<unsigned>(ends.size());
  if (total > kMostSegments) return {};
  std::vector<SmppSegmentPiece> pieces;
  unsigned start = 0;
  for (unsigned i = 0; i < total; ++i) {
    SmppSegmentPiece piece;
    piece.dcs = submission.dcs;
    piece.binary = true;
    piece.udh = HexByte(headerOctets - 1) + ConcatElement(ref16, reference, total, i + 1);
    for (unsigned at = start; at < ends[i]; ++at) {
      char unit[8];
      std::snprintf(unit, sizeof(unit), "%04X", units[at]);
      piece.message += unit;
    }
    start = ends[i];
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<SmppSegmentPiece> SplitText(const SmppSubmission& submission,
                                        const SmsEncodingSettings& settings, unsigned reference) {
  const bool ref16 = settings.concatRef16Bit;
  const unsigned headerOctets = ref16 ? 7 : 6;
  const unsigned reserve = (settings.altLongText || ref16) ? 8 : 7;
  if (settings.maxSegmentLengthText <= reserve) return {};
  if (gsm7::Gsm7Length(submission.message) > static_cast<long>(kMaxTextCharacters)) return {};
  std::vector<unsigned char> gsm(kMaxTextCharacters + 2, 0);
  unsigned count = kMaxTextCharacters;
  UTF8ToGSM7(submission.message.c_str(), gsm.data(), &count);
  // The alternative layout's carriage return fills the octet in front of the text.
  const unsigned inFront = settings.altLongText ? headerOctets + 1 : headerOctets;
  const auto runs =
      Runs(gsm.data(), count, {settings.maxSegmentLengthText - reserve, inFront, inFront});
  const unsigned total = static_cast<unsigned>(runs.size());
  if (total > kMostSegments) return {};

  std::vector<SmppSegmentPiece> pieces;
  for (unsigned i = 0; i < total; ++i) {
    SmppSegmentPiece piece;
    piece.dcs = submission.dcs != 0 ? submission.dcs : settings.longTextDcs;
    piece.binary = true;
    piece.udh = HexByte(headerOctets - 1) + ConcatElement(ref16, reference, total, i + 1);
    const unsigned char* start = gsm.data() + runs[i].first;
    if (settings.altLongText) {
      piece.message = PackHex(&kGsmCarriageReturn, 1, 6) + PackHex(start, runs[i].second, 0);
    } else {
      piece.message = PackHex(start, runs[i].second, headerOctets);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

bool SmppSubmissionNeedsSplit(const SmppSubmission& submission) {
  if (!submission.udh.empty() &&
      ParseUDHConcat(submission.udh.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return false;  // the client segmented it itself
  }
  const SmsEncodingSettings settings = SmsEncodingSettingsNow(*GatewayOptionsSnapshot());
  if (submission.binary) {
    return submission.udh.size() + submission.message.size() > 2u * settings.maxSegmentLengthBinary;
  }
  if (IsUcs2Coding(submission.dcs)) {
    return 2 * Ucs2Units(submission.message).size() > settings.maxSegmentLengthBinary;
  }
  return GetGSM7Length(submission.message.c_str()) > settings.maxSegmentLengthText;
}

std::vector<SmppSegmentPiece> SplitSmppSubmission(const SmppSubmission& submission,
                                                  unsigned reference) {
  if (!SmppSubmissionNeedsSplit(submission)) return {};
  const SmsEncodingSettings settings = SmsEncodingSettingsNow(*GatewayOptionsSnapshot());
  if (submission.binary) return SplitBinary(submission, settings, reference);
  if (IsUcs2Coding(submission.dcs)) return SplitUcs2Text(submission, settings, reference);
  return SplitText(submission, settings, reference);
}
