// Cutting long SMS content into concatenated segments: binary data behind the request's own
// UDH elements, GSM 7-bit text and UCS-2 text, each segment with the concatenation element
// (8-bit reference, or 16-bit with "ConcatRef16Bit") and the one reference of the message.
//
// Subtle: GSM text is cut where gsm7::SliceSeptets says (never inside an escape pair, never
// where a link could not tell a segment's last blank from the packer's filler), UCS-2 text
// never between the halves of a surrogate pair; so the segments may hold fewer than the full
// count and the number of segments is what the walk produced.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "foundation/text/udh.h"
#include "foundation/files/unique_files.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/messaging/file/sms_encoding_internal.h"
#include "platform/gsm7/segments.h"

namespace {

constexpr unsigned char kGsmCarriageReturn = 0x0D;
constexpr unsigned kMaxGsmSeptets = kMaxGSM7Length;  // path C converts at most this many
constexpr const char* kUdhTooLong = "Invalid format for UDH (too long for one SMS).";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The leading hex digits of a text, an even count.
std::string HexPrefix(const std::string& text) {
  size_t length = 0;
  while (length < text.size() && IsHexDigit(text[length])) ++length;
  return text.substr(0, length & ~static_cast<size_t>(1));
}

unsigned OctetAt(const std::string& hex, unsigned index) {
  const char* position = hex.c_str() + 2 * index;
  return HexPairToByte(&position);
}

std::string Hex2(unsigned value) {
  char text[3];
  snprintf(text, sizeof(text), "%02X", value & 0xFF);
  return text;
}

// The concatenation element without a length octet for the UDH.
std::string ConcatenationElement(bool reference16, uint8_t reference, unsigned total,
                                 unsigned number) {
  char element[16];
  if (reference16) {
    snprintf(element, sizeof(element), "0804%04X%02X%02X", static_cast<unsigned>(reference),
             total & 0xFF, number & 0xFF);
  } else {
    snprintf(element, sizeof(element), "0003%02X%02X%02X", static_cast<unsigned>(reference),
             total & 0xFF, number & 0xFF);
  }
  return element;
}

// Octets of a UDH with only the concatenation element (length octet included).
unsigned ConcatenationUdhOctets(bool reference16) { return reference16 ? 7 : 6; }

std::string PackHex(const unsigned char* septets, unsigned count, unsigned headerOctets) {
  std::vector<char> hex(2 * count + 8);
  PackSeptetsToHex(septets, count, hex.data(), static_cast<unsigned>(hex.size()), headerOctets);
  return hex.data();
}

std::string UnitsHex(const uint16_t* units, unsigned count) {
  std::string hex;
  hex.reserve(4 * count);
  char unit[5];
  for (unsigned i = 0; i < count; ++i) {
    snprintf(unit, sizeof(unit), "%04X", static_cast<unsigned>(units[i]));
    hex += unit;
  }
  return hex;
}

// Septets as the text gsm7 works on.
std::string_view AsText(const unsigned char* septets, unsigned count) {
  return {reinterpret_cast<const char*>(septets), count};
}

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A final blank that only fills seven spare bits of the last octet is the packer's padding,
// not text: the segments re-pack their septets, where it would become a real character.
void DropPaddingBlank(std::vector<unsigned char>* septets, unsigned headerOctets,
                      unsigned octets) {
  if (septets->empty() || septets->back() != 0x20) return;
  const unsigned fill = (7 - headerOctets % 7) % 7;
  const unsigned withoutIt = static_cast<unsigned>(septets->size() - 1);
  if ((fill + 7 * withoutIt + 7) / 8 == octets) septets->pop_back();
}

// Segments past the cap are dropped; admission still counted them all.
void CapSegments(std::vector<unsigned>* ends) {
  if (ends->size() > kMaxSmsSegments) ends->resize(kMaxSmsSegments);
}

}  // namespace

std::string UdhElementsWithoutConcatenation(const std::string& udhHex) {
  const std::string hex = HexPrefix(udhHex);
  if (hex.size() < 2) return "";
  const unsigned given = static_cast<unsigned>(hex.size() / 2) - 1;
  unsigned length = OctetAt(hex, 0);
  if (length > kMaxUdhOctets) length = kMaxUdhOctets;
  if (length > given) length = given;
  std::string kept;
  unsigned at = 1;  // octet index of the next element
  while (at + 1 <= length) {
    const unsigned id = OctetAt(hex, at);
    const unsigned elementLength = OctetAt(hex, at + 1);
    if (at + 1 + elementLength > length) break;  // runs past the end: the list ends here
    if (id != 0x00 && id != 0x08) kept += hex.substr(2 * at, 2 * (2 + elementLength));
    at += 2 + elementLength;
  }
  return kept;
}

std::vector<unsigned> SliceUnits(const uint16_t* units, unsigned count, unsigned perSlice) {
  std::vector<unsigned> ends;
  if (units == nullptr || perSlice == 0) return ends;
  unsigned start = 0;
  while (start < count) {
    unsigned end = start + perSlice < count ? start + perSlice : count;
    if (end < count && end - 1 > start && IsHighSurrogate(units[end - 1]) &&
        IsLowSurrogate(units[end])) {
      --end;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

int PlanLongBinary(const SmsContent& content, const std::vector<unsigned char>& knownSeptets,
                   const SmsEncodingSettings& settings, SmsSegmentPlan* plan,
                   std::string* errorDetail) {
  const bool reference16 = settings.concatRef16Bit;
  const std::string elements = UdhElementsWithoutConcatenation(content.udh);
  const unsigned elementOctets = static_cast<unsigned>(elements.size() / 2);
  const unsigned udhOctets = elementOctets + ConcatenationUdhOctets(reference16);
  const bool sevenBit = content.dcs == 0;

  std::vector<unsigned char> septets;
  std::vector<unsigned> ends;
  std::string data;
  if (sevenBit) {
    const int perSegment =
        static_cast<int>(settings.maxSegmentLengthText) - static_cast<int>((8 * udhOctets + 6) / 7);
    if (perSegment <= 0) {
      if (errorDetail != nullptr) *errorDetail = kUdhTooLong;
      return -1;
    }
    if (!knownSeptets.empty()) {
      septets = knownSeptets;
    } else {
      unsigned count = static_cast<unsigned>(content.text.size() / 2 * 8 / 7);
      septets.resize(count + 1);
      const unsigned headerOctets = static_cast<unsigned>(content.udh.size() / 2);
      UnpackSeptetsFromHex(content.text.c_str(), septets.data(), &count, headerOctets);
      septets.resize(count);
      DropPaddingBlank(&septets, headerOctets, static_cast<unsigned>(content.text.size() / 2));
    }
    const unsigned laterOctets =
        settings.repeatUdhAllSegments ? udhOctets : ConcatenationUdhOctets(reference16);
    ends = gsm7::SliceSeptets(AsText(septets.data(), static_cast<unsigned>(septets.size())),
                              {static_cast<unsigned>(perSegment), udhOctets, laterOctets});
  } else {
    const int perSegment = 2 * static_cast<int>(settings.maxSegmentLengthBinary) -
                           2 * static_cast<int>(udhOctets);
    if (perSegment <= 0) {
      if (errorDetail != nullptr) *errorDetail = kUdhTooLong;
      return -1;
    }
    data = HexPrefix(content.text);
    for (size_t end = 0; end < data.size();) {
      end = std::min(end + static_cast<size_t>(perSegment), data.size());
      ends.push_back(static_cast<unsigned>(end));
    }
  }

  plan->path = SmsEncodingPath::LongBinary;
  plan->kind = "Binary";
  plan->binary = true;
  plan->admissionBinary = true;
  plan->perRecipientText = true;
  plan->admissionSegments = static_cast<unsigned>(ends.size());
  CapSegments(&ends);
  const unsigned total = static_cast<unsigned>(ends.size());
  const uint8_t reference = GetNextMessageRef();
  unsigned start = 0;
  for (unsigned k = 1; k <= total; ++k) {
    const bool withElements = k == 1 || settings.repeatUdhAllSegments;
    const std::string own = withElements ? elements : "";
    SmsSegment segment;
    segment.udh = Hex2(static_cast<unsigned>(own.size() / 2) + ConcatenationUdhOctets(reference16) - 1) +
                  ConcatenationElement(reference16, reference, total, k) + own;
    const unsigned end = ends[k - 1];
    if (sevenBit) {
      segment.data = PackHex(septets.data() + start, end - start,
                             static_cast<unsigned>(segment.udh.size() / 2));
    } else {
      segment.data = data.substr(start, end - start);
    }
    plan->segments.push_back(std::move(segment));
    start = end;
  }
  return 0;
}

void PlanLongText(const SmsContent& content, const SmsEncodingSettings& settings,
                  SmsSegmentPlan* plan) {
  const bool reference16 = settings.concatRef16Bit;
  const unsigned udhOctets = ConcatenationUdhOctets(reference16);
  std::vector<unsigned char> septets(kMaxGsmSeptets + 2);
  unsigned count = kMaxGsmSeptets;
  UTF8ToGSM7(content.text.c_str(), septets.data(), &count);

  // With the alternative layout a carriage return fills the UDH's last septet and the text
  // starts on the next octet; either way a segment is the text length in septets at most.
  const unsigned totalBits = 7 * settings.maxSegmentLengthText;
  const unsigned perSegment = settings.altLongText
                                  ? (totalBits - 8 * (udhOctets + 1)) / 7
                                  : settings.maxSegmentLengthText - (8 * udhOctets + 6) / 7;
  // The alternative layout's carriage return fills the octet in front of the text.
  const unsigned headerOctets = settings.altLongText ? udhOctets + 1 : udhOctets;
  std::vector<unsigned> ends =
      gsm7::SliceSeptets(AsText(septets.data(), count), {perSegment, headerOctets, headerOctets});

  plan->path = SmsEncodingPath::LongText;
  plan->kind = "LongText";
  plan->binary = true;
  plan->admissionBinary = true;
  plan->dcs = content.dcs == 0 ? settings.longTextDcs : content.dcs;
  plan->admissionSegments = static_cast<unsigned>(ends.size());
  CapSegments(&ends);
  const unsigned total = static_cast<unsigned>(ends.size());
  const uint8_t reference = GetNextMessageRef();
  unsigned start = 0;
  for (unsigned k = 1; k <= total; ++k) {
    SmsSegment segment;
    segment.udh = Hex2(udhOctets - 1) + ConcatenationElement(reference16, reference, total, k);
    const unsigned end = ends[k - 1];
    if (settings.altLongText) {
      segment.data = PackHex(&kGsmCarriageReturn, 1, udhOctets) +
                     PackHex(septets.data() + start, end - start, 0);
    } else {
      segment.data = PackHex(septets.data() + start, end - start, udhOctets);
    }
    plan->segments.push_back(std::move(segment));
    start = end;
  }
}

void PlanUnicode(const SmsContent& content, const SmsEncodingSettings& settings,
                 SmsSegmentPlan* plan) {
  WriteDebugLog("Debug", "SMS message must be submitted with Unicode");
  WriteDebugLog("Debug", content.text.c_str());
  std::vector<uint16_t> units(kCharsetWorkUnits);
  const unsigned count = UTF8ToUCS2(content.text.c_str(), units.data(), kCharsetWorkUnits);

  plan->path = SmsEncodingPath::Unicode;
  plan->kind = "Binary";
  plan->binary = true;
  plan->admissionBinary = false;
  plan->dcs = (content.dcs <= 0x4F || content.dcs >= 0xC0) ? (content.dcs | 0x08) : 0x08;

  const unsigned perSms = settings.maxSegmentLengthBinary / 2;
  if (settings.sendLongMessagesAsIs || count <= perSms) {
    // One SMS; a longer text is cut there, before a surrogate pair rather than inside it.
    unsigned end = count < perSms ? count : perSms;
    if (end < count && end > 1 && IsHighSurrogate(units[end - 1]) && IsLowSurrogate(units[end])) {
      --end;
    }
    plan->admissionSegments = 1;
    plan->segments.push_back({"", UnitsHex(units.data(), end)});
    return;
  }

  const bool reference16 = settings.concatRef16Bit;
  const unsigned perSegment = perSms - (reference16 ? 4 : 3);
  std::vector<unsigned> ends = SliceUnits(units.data(), count, perSegment);
  plan->admissionSegments = static_cast<unsigned>(ends.size());
  CapSegments(&ends);
  const unsigned total = static_cast<unsigned>(ends.size());
  const uint8_t reference = GetNextMessageRef();
  unsigned start = 0;
  for (unsigned k = 1; k <= total; ++k) {
    const unsigned end = ends[k - 1];
    plan->segments.push_back(
        {Hex2(ConcatenationUdhOctets(reference16) - 1) +
             ConcatenationElement(reference16, reference, total, k),
         UnitsHex(units.data() + start, end - start)});
    start = end;
  }
}
