// Shared PDU fields.
#include "platform/modem/codec/pdu_fields.h"

#include <atomic>

namespace modem {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string SwappedSemiOctets(std::string_view digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out += i + 1 < digits.size() ? digits[i + 1] : 'F';
    out += digits[i];
  }
  return out;
}

constexpr int kLongestDays = 30;
constexpr int kDaysBase = 166;

}  // namespace

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

std::vector<uint8_t> ReadPduOctets(std::string_view text, size_t maxOctets) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < text.size() && octets.size() < maxOctets; i += 2) {
    const int high = HexValue(text[i]);
    if (high < 0) break;
    const int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    octets.push_back(static_cast<uint8_t>(high << 4 | (low < 0 ? 0 : low)));
    if (low < 0) break;
  }
  return octets;
}

std::string HexOf(const uint8_t* octets, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[octets[i] >> 4];
    hex += kDigits[octets[i] & 0x0F];
  }
  return hex;
}

std::string HexOf(std::string_view octets) {
  return HexOf(reinterpret_cast<const uint8_t*>(octets.data()), octets.size());
}

std::string EncodeSemiOctetAddress(std::string_view number) {
  if (number.empty()) return "00";
  const bool international = number.front() == '+';
  if (international) number.remove_prefix(1);
  const uint8_t count = static_cast<uint8_t>(number.size());
  return HexOf(&count, 1) + (international ? "91" : "81") + SwappedSemiOctets(number);
}

std::string EncodeCDMAAddress(std::string_view number) {
  if (number.empty()) return "";
  const bool international = number.front() == '+';
  if (international) number.remove_prefix(1);
  return (international ? "91" : "80") + SwappedSemiOctets(number);
}

int RelativeValidityOctet(unsigned days, unsigned hours, unsigned minutes) {
  if (minutes > 720) hours = (minutes + 59) / 60, minutes = 0;
  if (hours > 24) days = (hours + 23) / 24, hours = 0;
  if (days > 0) return kDaysBase + static_cast<int>(days > kLongestDays ? kLongestDays : days);
  if (hours >= 12) return static_cast<int>((hours - 12) * 2 + 143);
  if (hours > 0) return static_cast<int>((hours * 60 + 4) / 5);
  if (minutes > 0) return static_cast<int>((minutes + 4) / 5);
  return -1;
}

uint8_t NextPduMessageReference() {
  // One fetch-and-add over a wider counter: the reference is its count modulo 255 plus 1,
  // so it runs 1..255 and wraps past 0 without a second step another thread could split.
  static std::atomic<uint32_t> counter{0};
  return static_cast<uint8_t>(counter.fetch_add(1, std::memory_order_relaxed) % 255 + 1);
}

bool IsPhoneNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ReplyHasOK(std::string_view text) {
  return text.find("OK\n") != std::string_view::npos || text.find("OK\r") != std::string_view::npos;
}

}  // namespace modem
