// A client's text read as the gateway's own, and what no link could carry refused before
// anything is queued.
//
// Subtle: the engine hands the intake every text as UTF-8, whatever data coding the client
// chose, and the link codes a text by the data coding the file carries. A text kept under
// IA5 or Latin-1 would be cut into packed GSM segments that the link sends under that coding
// (garbage on the handset), and a character the coding lacks would fail at every retry. So
// the three text codings a client means as plain text become the gateway's own choice, GSM
// or UCS-2, exactly as for a web submission, and anything still uncodable is refused while
// the client can be told.
#include <cstdio>
#include <string>

#include "foundation/text/phone_numbers.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "platform/gsm7/text_forms.h"

namespace {

constexpr uint8_t kGsmDefault = 0x00;
constexpr uint8_t kIa5 = 0x01;
constexpr uint8_t kLatin1 = 0x03;
constexpr uint8_t kUcs2 = 0x08;

// The link's test: can the text be coded under the alphabet?
bool TextFitsAlphabet(const std::string& text, gsm7::Alphabet alphabet) {
  std::string coded;
  switch (alphabet) {
    case gsm7::Alphabet::kGsm7: return gsm7::Utf8ToGsm7(text, &coded);
    case gsm7::Alphabet::kAscii:
      if (!gsm7::Utf8ToLatin1(text, &coded)) return false;
      for (char c : coded) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      return true;
    case gsm7::Alphabet::kLatin1:
    case gsm7::Alphabet::kEightBit: return gsm7::Utf8ToLatin1(text, &coded);
    case gsm7::Alphabet::kUcs2: return true;
    case gsm7::Alphabet::kOther: return false;
  }
  return false;
}

}  // namespace

void ReadAsGatewayText(SmppSubmission& submission) {
  if (submission.binary) return;
  const uint8_t dcs = submission.dcs;
  if (dcs != kGsmDefault && dcs != kIa5 && dcs != kLatin1) return;
  std::string septets;
  submission.dcs = gsm7::Utf8ToGsm7(submission.message, &septets) ? kGsmDefault : kUcs2;
}

int CheckCarriable(const SmppSubmission& submission, std::string* reason) {
  reason->clear();
  if (CleansToNothing(submission.recipient)) {
    *reason = "Recipient is empty after clean-up, message refused";
    return kSmppStatusInvalidDestination;
  }
  if (!submission.binary &&
      !TextFitsAlphabet(submission.message, gsm7::AlphabetOfDataCoding(submission.dcs))) {
    char line[96];
    std::snprintf(line, sizeof(line),
                  "Text has characters that data coding %02X cannot carry, message refused",
                  submission.dcs);
    *reason = line;
    return kSmppStatusSubmitFailed;
  }
  return 0;
}
