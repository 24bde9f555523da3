// Operation 03 from a message; operations 20 and 23 to received messages.
//
// Subtle: GSM text goes as user data (033) in CIMD2's character conversion, with the header
// beside it (032) when there is one: the SMS centre packs it. UCS-2 and binary data go as
// binary user data (034) in hex with the data coding (030).
#include "platform/tovrin/codec/message_mapping.h"

#include <cstdio>
#include <string>

#include "platform/gsm7/text_forms.h"
#include "platform/pondrel/message_flags.h"
#include "platform/tovrin/codec/cimd_text.h"

namespace tovrin {
namespace {

constexpr size_t kLongestAlphanumericSender = 11;
constexpr size_t kLongestAddress = 20;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits, a "+" in front allowed.
bool IsNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return AllDigits(text) && text.size() <= kLongestAddress;
}

// A decimal parameter of at most three digits (0-255), or fallback.
unsigned Octet(const std::string& value, unsigned fallback) {
  if (!AllDigits(value) || value.size() > 3) return fallback;
  const unsigned number = static_cast<unsigned>(std::stoul(value));
  return number <= 255 ? number : fallback;
}

bool WholeHeader(const std::string& udh) {
  return udh.empty() || static_cast<size_t>(static_cast<uint8_t>(udh[0])) + 1 == udh.size();
}

// A yyMMddhhmmss stamp as the receipt text's yyMMddhhmm; "" when it is no real time (month
// 13, 30 February, hour 24 ...), which counts as no stamp at all.
std::string ReceiptDate(const std::string& stamp) {
  if (stamp.size() != 12 || !AllDigits(stamp)) return "";
  const auto field = [&stamp](size_t at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
  const int year = 2000 + field(0);
  const int month = field(2);
  const int day = field(4);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return "";
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return "";
  if (field(6) > 23 || field(8) > 59 || field(10) > 59) return "";
  return stamp.substr(0, 10);
}

bool MapStatusReport(const Packet& packet, ReceivedMessage* out) {
  const std::string destination = packet.Get(kParDestinationAddress);
  const std::string stamp = packet.Get(kParServiceCentreTimeStamp);
  const std::string status = packet.Get(kParStatusCode);
  if (!IsNumber(destination) || stamp.size() != 12 || !AllDigits(stamp) || !AllDigits(status) || status.size() > 2)
    return false;
  unsigned state = kSmsFlagReceiptFailed;
  const char* stat = "UNDELIV";
  const char* delivered = "000";
  switch (std::stoi(status)) {
    case 4:
      state = kSmsFlagReceiptDelivered, stat = "DELIVRD", delivered = "001";
      break;
    case 1:  // in process
    case 5:  // no response yet
      state = kSmsFlagReceiptIntransit, stat = "ENROUTE";
      break;
    case 2:
      stat = "EXPIRED";
      break;
    case 7:
    case 8:
    case 9:
      stat = "DELETED";
      break;
    default:
      break;
  }
  std::string error = packet.Get(kParStatusErrorCode);
  if (!AllDigits(error) || error.size() > 3) error = "0";
  char errorText[8];
  std::snprintf(errorText, sizeof(errorText), "%03d", std::stoi(error));
  // The centre's time stamp names the message whatever it holds; as a time it counts only
  // when it is one.
  const std::string submitted = ReceiptDate(stamp);
  std::string done = ReceiptDate(packet.Get(kParDischargeTime));
  if (done.empty()) done = submitted;
  const std::string originator = packet.Get(kParOriginatingAddress);
  out->sender = destination;
  out->recipient = IsNumber(originator) ? originator : "";
  out->messageFlags = kSmsFlagIsReceipt | state;
  out->smscMessageId = destination + ":" + stamp;
  out->data = "id:" + out->smscMessageId + " sub:001 dlvrd:" + delivered + " submit date:" + submitted +
              " done date:" + done + " stat:" + stat + " err:" + errorText;
  out->binary = false;
  out->extraParameters = "ResolveReceiptID=Yes";
  return true;
}

bool MapDeliverMessage(const Packet& packet, ReceivedMessage* out) {
  if (packet.Has(kParAlphanumericOriginator)) {
    out->sender = CimdTextToUtf8(packet.Get(kParAlphanumericOriginator));
  } else {
    out->sender = packet.Get(kParOriginatingAddress);
    if (!IsNumber(out->sender)) return false;
  }
  out->recipient = packet.Get(kParDestinationAddress);
  if (!out->recipient.empty() && !IsNumber(out->recipient)) return false;
  out->pid = Octet(packet.Get(kParProtocolIdentifier), 0);
  out->dcs = Octet(packet.Get(kParDataCodingScheme), 0);
  std::string udh;
  if (!gsm7::HexDecode(packet.Get(kParUserDataHeader), &udh) || !WholeHeader(udh)) return false;
  out->udhHex = gsm7::HexEncode(udh);
  if (packet.Has(kParUserDataBinary)) {
    std::string body;
    if (!gsm7::HexDecode(packet.Get(kParUserDataBinary), &body)) return false;
    if (udh.empty() && gsm7::AlphabetOfDataCoding(static_cast<uint8_t>(out->dcs)) == gsm7::Alphabet::kUcs2) {
      out->data = gsm7::Ucs2ToUtf8(body);
      out->binary = false;
    } else {
      out->data = gsm7::HexEncode(body);
      out->binary = true;
    }
    return true;
  }
  out->data = CimdTextToUtf8(packet.Get(kParUserData));
  out->binary = false;
  return true;
}

}  // namespace

unsigned StatusReportRequest(unsigned flags) {
  if ((flags & kSmsFlagReceiptRequested) != 0) return kReportAll;
  if ((flags & kSmsFlagNonDelReceiptRequested) != 0) return kReportFailures;
  return 0;
}

bool BuildSubmit(const SubmitInput& input, Packet* packet, std::string* note) {
  *packet = Packet{};
  packet->op = kOpSubmit;
  const std::string_view recipient = Trim(input.recipient);
  if (!IsNumber(recipient)) {
    *note = "Recipient is not a number";
    return false;
  }
  packet->Set(kParDestinationAddress, std::string(recipient));
  const std::string_view sender = Trim(input.sender);
  if (IsNumber(sender)) {
    packet->Set(kParOriginatingAddress, std::string(sender));
  } else if (!sender.empty()) {
    std::string name;
    if (!Utf8ToCimdText(sender, &name)) {
      *note = "Sender has characters outside the GSM alphabet";
      return false;
    }
    // Cut by characters, never inside a "_" combination.
    std::u32string characters = gsm7::DecodeUtf8(sender);
    if (characters.size() > kLongestAlphanumericSender) {
      characters.resize(kLongestAlphanumericSender);
      std::string shorter;
      for (char32_t c : characters) gsm7::AppendUtf8(&shorter, c);
      Utf8ToCimdText(shorter, &name);
    }
    packet->Set(kParAlphanumericOriginator, name);
  }
  std::string udh;
  if (!gsm7::HexDecode(Trim(input.udhHex), &udh) || !WholeHeader(udh)) {
    *note = "Message UDH is not a whole header in hexadecimal";
    return false;
  }
  const gsm7::Alphabet alphabet = gsm7::AlphabetOfDataCoding(static_cast<uint8_t>(input.dcs));
  if (input.dcs != 0) packet->Set(kParDataCodingScheme, std::to_string(input.dcs & 0xFF));
  if (!udh.empty()) packet->Set(kParUserDataHeader, gsm7::HexEncode(udh));
  if (input.binary) {
    std::string body;
    if (!gsm7::HexDecode(Trim(input.data), &body)) {
      *note = "Message data is not hexadecimal";
      return false;
    }
    if (alphabet == gsm7::Alphabet::kGsm7 && !udh.empty()) {
      // GSM septets packed behind the header go as text: packed octets cannot tell the
      // centre where the septets end, and it would read the spare bits of the last octet
      // as one more character. It packs the text behind the header itself.
      std::string text;
      if (!Utf8ToCimdText(gsm7::Gsm7ToUtf8(gsm7::UnpackSeptets(body, udh.size())), &text)) {
        *note = "Message text has characters outside the GSM alphabet";
        return false;
      }
      packet->Set(kParUserData, text);
    } else {
      packet->Set(kParUserDataBinary, gsm7::HexEncode(body));
    }
  } else if (alphabet == gsm7::Alphabet::kUcs2) {
    std::string body;
    gsm7::Utf8ToUcs2(input.data, &body);
    packet->Set(kParUserDataBinary, gsm7::HexEncode(body));
  } else {
    std::string text;
    if (!Utf8ToCimdText(input.data, &text)) {
      *note = "Message text has characters outside the GSM alphabet";
      return false;
    }
    packet->Set(kParUserData, text);
  }
  if (input.pid != 0) packet->Set(kParProtocolIdentifier, std::to_string(input.pid & 0xFF));
  if (const unsigned request = StatusReportRequest(input.flags); request != 0)
    packet->Set(kParStatusReportRequest, std::to_string(request));
  if (EncodePacket(*packet).empty()) {
    *note = "Message cannot be put into a CIMD packet";
    return false;
  }
  return true;
}

std::string SubmitResponseId(const Packet& response, std::string_view submittedDestination) {
  const std::string stamp = response.Get(kParServiceCentreTimeStamp);
  if (stamp.size() != 12 || !AllDigits(stamp)) return "";
  std::string destination = response.Get(kParDestinationAddress);
  if (destination.empty()) destination = std::string(Trim(submittedDestination));
  if (!IsNumber(destination)) return "";
  return destination + ":" + stamp;
}

bool MapReceived(const Packet& packet, ReceivedMessage* out) {
  *out = ReceivedMessage{};
  if (packet.op == kOpDeliverMessage) return MapDeliverMessage(packet, out);
  if (packet.op == kOpDeliverStatusReport) return MapStatusReport(packet, out);
  return false;
}

}  // namespace tovrin
