// UTF8StringRequiresUnicodeEncoding: whether a UTF-8 text must go out as UCS-2 because the
// GSM alphabet (or, when asked for, Windows-1252 or ASCII) would lose some of it.
//
// Subtle: the test is a round trip, compared byte for byte with the text, so every
// look-alike of the GSM tables (á read back as a) and every "?" counts as a loss.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"

namespace {

constexpr const char* kTag = "UTF8StringRequiresUnicodeEncoding";
constexpr unsigned kGSMRoundTripLimit = 16384;

void LogLoss(const char* reason, const char* text, const char* result) {
  WriteDebugLog(kTag, reason);
  WriteDebugLog(kTag, text);
  WriteDebugLog(kTag, result);
}

}  // namespace

bool UTF8StringRequiresUnicodeEncoding(const char* text) {
  if (text == nullptr) return false;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->disableHttpUnicodeSMS) return false;

  const size_t length = strlen(text);
  {
    // Every byte of UTF-8 gives at most two GSM characters (an escape pair), so a room of
    // twice the text never cuts it short and the limit cuts only what it always cut; the
    // buffers then grow with the text instead of being the limit's size for every message.
    // An escape pair may end one past the room; each GSM character is at most two bytes of
    // UTF-8 (three for the euro, which takes two characters).
    const unsigned room =
        static_cast<unsigned>(std::min<size_t>(kGSMRoundTripLimit, 2 * length + 2));
    std::vector<unsigned char> gsm(room + 1);
    unsigned count = room;
    UTF8ToGSM7(text, gsm.data(), &count);
    std::vector<char> back(2 * (room + 1) + 1);
    GSM7ToUTF8(gsm.data(), count, back.data(), static_cast<unsigned>(back.size()));
    if (strcmp(back.data(), text) != 0) {
      LogLoss("Translate to/from GSM string results in loss of data", text, back.data());
      return true;
    }
  }

  if (!options->testUnicodeSMSForISO88591 && !options->testUnicodeSMSForASCII) return false;

  std::vector<char> copy(3 * length + 16);  // room for the way back to UTF-8
  memcpy(copy.data(), text, length + 1);
  const unsigned copySize = static_cast<unsigned>(copy.size());
  UTF8ToWindows1252(copy.data(), copySize);
  if (options->testUnicodeSMSForASCII && HasNonASCII(copy.data())) {
    LogLoss("Unicode encoding forced by TestUnicodeSMSForASCII setting", text, copy.data());
    return true;
  }
  Windows1252ToUTF8(copy.data(), copySize);
  if (strcmp(copy.data(), text) != 0) {
    LogLoss("Translate to/from iso-8859-1 string results in loss of data", text, copy.data());
    return true;
  }
  return false;
}
