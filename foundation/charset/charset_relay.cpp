// The relay's forms of the charset converters: its UTF-16 limit rule, GSM texts without a
// caller's limit, septet packing by start phase, and its round-trip test for UCS-2.
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"

namespace {

constexpr unsigned kRoundTripSeptets = 16384;

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }

}  // namespace

unsigned DecodeUTF8ToUnicode(const char* text, uint16_t* units, unsigned maxUnits) {
  if (units == nullptr) return 0;
  unsigned written = UTF8ToUCS2(text, units, maxUnits + 2);
  // UTF8ToUCS2 may write one unit beyond the maximum: keep it only when it completes a pair.
  if (written > maxUnits && !(maxUnits > 0 && IsHighSurrogate(units[maxUnits - 1]))) {
    written = maxUnits;
    units[written] = 0;
  }
  return written;
}

void ConvertUTF8ToGSM(const char* text, unsigned char* gsm, unsigned* count) {
  UTF8ToGSM7(text, gsm, count);
}

std::string ConvertGSMToUTF8(const unsigned char* gsm, unsigned count) {
  std::vector<char> text(static_cast<size_t>(count) * 4 + 8);
  const unsigned length = GSM7ToUTF8(gsm, count, text.data(), static_cast<unsigned>(text.size()));
  return std::string(text.data(), length);
}

void PackGSMSeptetsHex(const unsigned char* gsm, unsigned count, std::string* out, unsigned phase) {
  out->clear();
  if (gsm == nullptr || count == 0) return;
  std::vector<char> hex(static_cast<size_t>(count) * 2 + 8);
  // A header of `phase` octets leaves the same fill bits as this start phase.
  const unsigned length = PackSeptetsToHex(gsm, count, hex.data(), static_cast<unsigned>(hex.size()), phase % 7);
  out->assign(hex.data(), length);
}

bool RelayUTF8StringRequiresUnicodeEncoding(const char* text) {
  const char* input = text != nullptr ? text : "";
  std::vector<unsigned char> gsm(kRoundTripSeptets + 1);
  unsigned count = kRoundTripSeptets;
  UTF8ToGSM7(input, gsm.data(), &count);
  const std::string back = ConvertGSMToUTF8(gsm.data(), count);
  if (back == input) return false;
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", "Translate to/from GSM string results in loss of data");
  // The texts come from messages: one log line each.
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", EscapeLineValue(input).c_str());
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", EscapeLineValue(back).c_str());
  return true;
}
