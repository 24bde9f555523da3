// Operation 51 from a message; operations 52 and 53 to received messages.
//
// Subtle: text goes as MT 3, the GSM default alphabet one septet per octet in hex (the form
// SMS centres read AMsg in); anything with a UDH or in UCS-2 goes as MT 4 with the UDH and
// the data coding in the extra services (XSer 01 and 02), since MT 3 cannot carry them.
#include "platform/brenta/codec/message_mapping.h"

#include <cstdio>
#include <string>

#include "platform/gsm7/packing.h"
#include "platform/gsm7/text_forms.h"
#include "platform/pondrel/message_flags.h"

namespace brenta {
namespace {

constexpr const char* kAlphanumericOtoa = "5039";
constexpr uint8_t kXserUdh = 0x01;
constexpr uint8_t kXserDcs = 0x02;
constexpr uint8_t kXserBilling = 0x0C;
constexpr size_t kLongestAlphanumericSender = 11;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool MessageMappingAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string TwoHex(unsigned value) {
  char digits[3];
  std::snprintf(digits, sizeof(digits), "%02X", value & 0xFF);
  return digits;
}

void AddExtraService(std::string* xser, uint8_t type, std::string_view octets) {
  *xser += TwoHex(type) + TwoHex(static_cast<unsigned>(octets.size())) + gsm7::HexEncode(octets);
}

// The extra services of a received frame: UDH (with its length octet) and data coding.
// False when they do not hold together.
bool ReadExtraServices(std::string_view xserHex, std::string* udh, int* dcs) {
  std::string xser;
  if (!gsm7::HexDecode(xserHex, &xser)) return false;
  size_t at = 0;
  while (at < xser.size()) {
    if (xser.size() - at < 2) return false;
    const auto type = static_cast<uint8_t>(xser[at]);
    const size_t length = static_cast<uint8_t>(xser[at + 1]);
    if (xser.size() - at - 2 < length) return false;
    const std::string_view data = std::string_view(xser).substr(at + 2, length);
    if (type == kXserUdh) {
      if (data.empty() || static_cast<size_t>(static_cast<uint8_t>(data[0])) + 1 != data.size()) return false;
      *udh = std::string(data);
    } else if (type == kXserDcs && length == 1) {
      *dcs = static_cast<uint8_t>(data[0]);
    }
    at += 2 + length;
  }
  return true;
}

std::string Recipient(std::string_view recipient) {
  recipient = Trim(recipient);
  if (!recipient.empty() && recipient.front() == '+') return "00" + std::string(recipient.substr(1));
  return std::string(recipient);
}

// SCTS-style DDMMYYhhmmss as the receipt text's YYMMDDhhmm; "" when not of that form.
std::string ReceiptDate(std::string_view stamp) {
  if (stamp.size() < 10 || !MessageMappingAllDigits(stamp)) return "";
  return std::string(stamp.substr(4, 2)) + std::string(stamp.substr(2, 2)) + std::string(stamp.substr(0, 2)) +
         std::string(stamp.substr(6, 4));
}

// A notification goes from the centre to us: its AdC is our original sender, its OAdC the
// recipient the message was for, and SCTS the message's own time stamp; "OAdC:SCTS" is the
// id the centre's answer to the submission gave.
bool MapNotification(const Frame& frame, ReceivedMessage* out) {
  const std::string recipient = frame.Get("OAdC");
  const std::string scts = frame.Get("SCTS");
  const std::string dst = frame.Get("Dst");
  if (!MessageMappingAllDigits(recipient) || scts.size() != 12 || !MessageMappingAllDigits(scts)) return false;
  unsigned state = 0;
  const char* stat = "";
  const char* delivered = "000";
  if (dst == "0") {
    state = kSmsFlagReceiptDelivered, stat = "DELIVRD", delivered = "001";
  } else if (dst == "1") {
    state = kSmsFlagReceiptIntransit, stat = "ENROUTE";
  } else if (dst == "2") {
    state = kSmsFlagReceiptFailed, stat = "UNDELIV";
  } else {
    return false;
  }
  std::string reason = frame.Get("Rsn");
  if (!MessageMappingAllDigits(reason)) reason = "000";
  std::string done = ReceiptDate(frame.Get("DSCTS"));
  if (done.empty()) done = ReceiptDate(scts);
  out->sender = recipient;
  out->recipient = frame.Get("AdC");
  out->messageFlags = kSmsFlagIsReceipt | state;
  out->smscMessageId = recipient + ":" + scts;
  out->data = "id:" + out->smscMessageId + " sub:001 dlvrd:" + delivered + " submit date:" + ReceiptDate(scts) +
              " done date:" + done + " stat:" + stat + " err:" + reason;
  out->binary = false;
  out->extraParameters = "ResolveReceiptID=Yes";
  return true;
}

bool MapShortMessage(const Frame& frame, ReceivedMessage* out) {
  const std::string oadc = frame.Get("OAdC");
  out->sender = frame.Get("OTOA") == kAlphanumericOtoa ? AlphanumericText(oadc) : oadc;
  out->recipient = frame.Get("AdC");
  const std::string rpid = frame.Get("RPID");
  if (MessageMappingAllDigits(rpid) && rpid.size() <= 4) out->pid = static_cast<unsigned>(std::stoul(rpid)) & 0xFF;
  if (frame.Get("RPI") == "1") out->messageFlags |= kSmsFlagReplyRequested;
  std::string udh;
  int dcs = -1;
  if (!ReadExtraServices(frame.Get("XSer"), &udh, &dcs)) return false;
  const std::string mt = frame.Get("MT");
  const std::string message = frame.Get("Msg");
  std::string body;
  if (mt == "2") {
    if (!message.empty() && !MessageMappingAllDigits(message)) return false;
    out->dcs = 0;
    out->data = message;
    return true;
  }
  if (!gsm7::HexDecode(message, &body)) return false;
  if (mt == "3") {
    // AMsg: GSM default alphabet, one character per octet.
    out->dcs = dcs >= 0 ? static_cast<unsigned>(dcs) : 0;
    out->data = gsm7::Gsm7ToUtf8(body);
    out->udhHex = gsm7::HexEncode(udh);
    out->binary = false;
    return udh.empty();
  }
  if (mt != "4") return false;
  out->dcs = dcs >= 0 ? static_cast<unsigned>(dcs) : 0x04;
  out->udhHex = gsm7::HexEncode(udh);
  const gsm7::Alphabet alphabet = gsm7::AlphabetOfDataCoding(static_cast<uint8_t>(out->dcs));
  if (udh.empty() && alphabet == gsm7::Alphabet::kUcs2) {
    out->data = gsm7::Ucs2ToUtf8(body);
    out->binary = false;
  } else if (alphabet == gsm7::Alphabet::kGsm7 && MessageMappingAllDigits(frame.Get("NB")) &&
             !frame.Get("NB").empty() && frame.Get("NB").size() <= 5) {
    // The centre's NB says where the septets end: packed again, the spare bits of the last
    // octet hold the filler every reader of the gateway's packed data drops.
    const unsigned fill = gsm7::FillBits(udh.size());
    const size_t septets = std::stoul(frame.Get("NB")) / 7;
    out->data = gsm7::HexEncode(gsm7::Pack(gsm7::Unpack(body, fill, septets), fill));
    out->binary = true;
  } else {
    out->data = gsm7::HexEncode(body);
    out->binary = true;
  }
  return true;
}

}  // namespace

std::string AlphanumericAddress(std::string_view septets) {
  const std::string packed = gsm7::Pack(septets, 0);
  // Useful semi-octets: the bits of the septets in whole nibbles.
  const unsigned semiOctets = static_cast<unsigned>((septets.size() * 7 + 3) / 4);
  return TwoHex(semiOctets) + gsm7::HexEncode(packed);
}

std::string AlphanumericText(std::string_view field) {
  if (field.size() < 2) return "";
  std::string length;
  std::string packed;
  if (!gsm7::HexDecode(field.substr(0, 2), &length) || !gsm7::HexDecode(field.substr(2), &packed)) return "";
  const size_t septets = static_cast<uint8_t>(length[0]) * 4 / 7;
  return gsm7::Gsm7ToUtf8(gsm7::Unpack(packed, 0, septets));
}

bool BuildSubmit(const SubmitInput& input, Frame* frame, std::string* note) {
  *frame = MakeOperation(kOpSubmit, 0);
  const std::string_view sender = Trim(input.sender);
  const std::string_view senderDigits = !sender.empty() && sender.front() == '+' ? sender.substr(1) : sender;
  if (sender.empty() || MessageMappingAllDigits(senderDigits)) {
    frame->Set("OAdC", std::string(senderDigits));
  } else {
    std::string septets;
    if (!gsm7::Utf8ToGsm7(sender, &septets)) {
      *note = "Sender has characters outside the GSM alphabet";
      return false;
    }
    if (septets.size() > kLongestAlphanumericSender) septets.resize(kLongestAlphanumericSender);
    frame->Set("OAdC", AlphanumericAddress(septets));
    frame->Set("OTOA", kAlphanumericOtoa);
  }
  frame->Set("AdC", Recipient(input.recipient));
  if (input.pid != 0) {
    char rpid[8];
    std::snprintf(rpid, sizeof(rpid), "%04u", input.pid & 0xFF);
    frame->Set("RPID", rpid);
  }
  if ((input.flags & kSmsFlagReceiptRequested) != 0) {
    frame->Set("NRq", "1");
    frame->Set("NT", "3");  // delivered and not delivered
  } else if ((input.flags & kSmsFlagNonDelReceiptRequested) != 0) {
    frame->Set("NRq", "1");
    frame->Set("NT", "2");  // not delivered only
  }

  std::string udh;
  if (!gsm7::HexDecode(Trim(input.udhHex), &udh) ||
      (!udh.empty() && static_cast<size_t>(static_cast<uint8_t>(udh[0])) + 1 != udh.size())) {
    *note = "Message UDH is not a whole header in hexadecimal";
    return false;
  }
  const gsm7::Alphabet alphabet = gsm7::AlphabetOfDataCoding(static_cast<uint8_t>(input.dcs));
  std::string xser;
  if (!input.binary && udh.empty() && alphabet != gsm7::Alphabet::kUcs2) {
    std::string septets;
    if (!gsm7::Utf8ToGsm7(input.data, &septets)) {
      *note = "Message text has characters outside the GSM alphabet";
      return false;
    }
    frame->Set("MT", "3");
    frame->Set("Msg", gsm7::HexEncode(septets));
  } else {
    std::string body;
    // NB counts the bits that hold the message: for GSM septets only the septets, never
    // the header's fill bits nor the spare bits of the last octet, which the centre would
    // otherwise read as one more character.
    size_t bits = 0;
    if (input.binary) {
      if (!gsm7::HexDecode(Trim(input.data), &body)) {
        *note = "Message data is not hexadecimal";
        return false;
      }
      bits = alphabet == gsm7::Alphabet::kGsm7 ? 7 * gsm7::UnpackSeptets(body, udh.size()).size()
                                               : body.size() * 8;
    } else if (alphabet == gsm7::Alphabet::kUcs2) {
      gsm7::Utf8ToUcs2(input.data, &body);
      bits = body.size() * 8;
    } else {
      std::string septets;
      if (!gsm7::Utf8ToGsm7(input.data, &septets)) {
        *note = "Message text has characters outside the GSM alphabet";
        return false;
      }
      body = gsm7::Pack(septets, gsm7::FillBits(udh.size()));
      bits = 7 * septets.size();
    }
    frame->Set("MT", "4");
    frame->Set("NB", std::to_string(bits));
    frame->Set("Msg", gsm7::HexEncode(body));
    if (!udh.empty()) AddExtraService(&xser, kXserUdh, udh);
    AddExtraService(&xser, kXserDcs, std::string(1, static_cast<char>(input.dcs & 0xFF)));
  }
  if (!input.billingInfo.empty()) AddExtraService(&xser, kXserBilling, input.billingInfo.substr(0, 255));
  frame->Set("XSer", xser);
  if (EncodeFrame(*frame).empty()) {
    *note = "Message addresses cannot be put into a UCP frame";
    return false;
  }
  return true;
}

bool MapReceived(const Frame& frame, ReceivedMessage* out) {
  *out = ReceivedMessage{};
  if (frame.result) return false;
  if (frame.op == kOpDeliver) return MapShortMessage(frame, out);
  if (frame.op == kOpNotification) return MapNotification(frame, out);
  return false;
}

std::string SubmitAckId(const Frame& ack) {
  const std::string sm = ack.Get("SM");
  const size_t colon = sm.find(':');
  if (colon == std::string::npos || colon == 0 || !MessageMappingAllDigits(std::string_view(sm).substr(0, colon)) ||
      !MessageMappingAllDigits(std::string_view(sm).substr(colon + 1)))
    return "";
  return sm;
}

}  // namespace brenta
