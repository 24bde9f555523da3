// Encoding, decoding and dumping of CIMD2 packets.
//
// Subtle: everything received is untrusted. The header and every parameter code are checked
// digit by digit before they are used, and a checksum, when the SMS centre sent one, before
// any parameter is read.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/tovrin/codec/packet.h"

namespace tovrin {
namespace {

constexpr char kStx = 0x02;
constexpr char kTab = '\t';

bool PacketCodecAllDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char UpperHex(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

bool ValueFine(std::string_view value) {
  for (char c : value) {
    if (c == kTab || c == 0x02 || c == 0x03) return false;
  }
  return true;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F || octet >= 0x80) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", octet);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

const char* OperationName(int op) {
  switch (op) {
    case kOpLogin: return "login";
    case kOpLogout: return "logout";
    case kOpSubmit: return "submit";
    case kOpDeliverMessage: return "deliver message";
    case kOpDeliverStatusReport: return "deliver status report";
    case kOpAlive: return "alive";
    case kOpLogin + kResponseOffset: return "login response";
    case kOpLogout + kResponseOffset: return "logout response";
    case kOpSubmit + kResponseOffset: return "submit response";
    case kOpDeliverMessage + kResponseOffset: return "deliver message response";
    case kOpDeliverStatusReport + kResponseOffset: return "deliver status report response";
    case kOpAlive + kResponseOffset: return "alive response";
    case kOpGeneralErrorResponse: return "general error response";
    case kOpNack: return "nack";
    default: return "operation";
  }
}

}  // namespace

bool Packet::Has(int code) const {
  for (const Parameter& parameter : parameters) {
    if (parameter.code == code) return true;
  }
  return false;
}

std::string Packet::Get(int code) const {
  for (const Parameter& parameter : parameters) {
    if (parameter.code == code) return parameter.value;
  }
  return "";
}

void Packet::Set(int code, std::string value) {
  for (Parameter& parameter : parameters) {
    if (parameter.code == code) {
      parameter.value = std::move(value);
      return;
    }
  }
  parameters.push_back(Parameter{code, std::move(value)});
}

Packet MakeResponse(const Packet& request) {
  Packet response;
  response.op = (request.op + kResponseOffset) % 100;
  response.number = request.number;
  return response;
}

Packet MakeErrorResponse(const Packet& request, int errorCode) {
  Packet response = MakeResponse(request);
  response.Set(kParErrorCode, std::to_string(errorCode));
  return response;
}

std::string Checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof(digits), "%02X", sum & 0xFF);
  return digits;
}

std::string EncodePacket(const Packet& packet) {
  char header[16];
  std::snprintf(header, sizeof(header), "%02d:%03d", packet.op % 100, packet.number % 1000);
  std::string text = header;
  text += kTab;
  for (const Parameter& parameter : packet.parameters) {
    if (!ValueFine(parameter.value)) return "";
    char code[8];
    std::snprintf(code, sizeof(code), "%03d:", parameter.code % 1000);
    text += code;
    text += parameter.value;
    text += kTab;
  }
  text += Checksum(std::string(1, kStx) + text);
  if (text.size() > kLongestPacket) return "";
  return text;
}

std::string WirePacket(const Packet& packet) {
  const std::string text = EncodePacket(packet);
  if (text.empty()) return "";
  return kStx + text + '\x03';
}

DecodeResult DecodePacket(std::string_view text, Packet* packet, bool* headerRead) {
  *packet = Packet{};
  if (headerRead != nullptr) *headerRead = false;
  const size_t firstTab = text.find(kTab);
  const std::string_view header = text.substr(0, firstTab);
  if (header.size() != 6 || !PacketCodecAllDigits(header.substr(0, 2), 2) || header[2] != ':' ||
      !PacketCodecAllDigits(header.substr(3), 3))
    return DecodeResult::kSyntax;
  packet->op = Number(header.substr(0, 2));
  packet->number = Number(header.substr(3));
  if (headerRead != nullptr) *headerRead = true;
  if (firstTab == std::string_view::npos) return DecodeResult::kSyntax;
  // After the last TAB: the checksum or nothing.
  const size_t lastTab = text.rfind(kTab);
  const std::string_view checksum = text.substr(lastTab + 1);
  if (!checksum.empty()) {
    if (checksum.size() != 2 || !HexDigit(checksum[0]) || !HexDigit(checksum[1])) return DecodeResult::kSyntax;
    const std::string expected = Checksum(std::string(1, kStx) + std::string(text.substr(0, lastTab + 1)));
    if (expected[0] != UpperHex(checksum[0]) || expected[1] != UpperHex(checksum[1])) return DecodeResult::kChecksum;
  }
  size_t at = firstTab + 1;
  while (at < lastTab + 1) {
    const size_t tab = text.find(kTab, at);
    const std::string_view item = text.substr(at, tab - at);
    if (item.size() < 4 || !PacketCodecAllDigits(item.substr(0, 3), 3) || item[3] != ':') return DecodeResult::kSyntax;
    packet->parameters.push_back(Parameter{Number(item.substr(0, 3)), std::string(item.substr(4))});
    at = tab + 1;
  }
  return DecodeResult::kOk;
}

std::string DumpPacket(const Packet& packet) {
  char header[64];
  std::snprintf(header, sizeof(header), "%02d:%03d %s:", packet.op, packet.number, OperationName(packet.op));
  std::string out = header;
  for (const Parameter& parameter : packet.parameters) {
    char code[8];
    std::snprintf(code, sizeof(code), " %03d=", parameter.code);
    out += code;
    out += parameter.code == kParPassword ? std::string("***") : Escaped(parameter.value);
  }
  return out;
}

std::string DumpWire(std::string_view text) {
  Packet packet;
  bool headerRead = false;
  const DecodeResult result = DecodePacket(text, &packet, &headerRead);
  if (result == DecodeResult::kOk) return DumpPacket(packet);
  // A packet that may carry a password shows its header alone.
  if (!headerRead || packet.op == kOpLogin || text.find("011:") != std::string_view::npos)
    return Escaped(text.substr(0, 6)) + " (packet that does not decode; parameters hidden)";
  return Escaped(text);
}

}  // namespace tovrin
