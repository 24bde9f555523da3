// The 512-byte SMS account record exchanged with the support library's user file: field
// places as named constants and small accessors over the raw bytes.
//
// Subtle: only the named fields are ever written; every other byte of the record is kept
// exactly as stored, because the administration pages and the relay use bytes we do not
// name. A text that fills its whole field (a 50-character UserName) ends at the field's last
// byte, so a reader never runs past a field even when that byte was not zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/quillon/quillon.h"

namespace sms_account {

struct Field {
  size_t offset;
  size_t width;
};

constexpr size_t kRecordSize = kSmsAccountRecordSize;  // 512

constexpr Field kUserName{0, 51};
constexpr Field kPassword{51, 51};
constexpr Field kFullName{102, 101};
constexpr Field kWebLogin{203, 1};
constexpr Field kEnableSmppLogin{204, 1};
constexpr Field kEnableSmtpLogin{205, 1};
constexpr Field kMessageLimitPerDay{206, 4};    // little-endian signed 32-bit; 0 = defaults
constexpr Field kMessageLimitPerMonth{210, 4};  // little-endian signed 32-bit; 0 = defaults
constexpr Field kRestrictIPAddress{225, 51};
constexpr Field kForcedSenderAddress{276, 21};
constexpr Field kThrottleSpeed{409, 10};
constexpr Field kWebOptions{419, 1};
constexpr Field kAdminEnabled{420, 1};
constexpr Field kReceiveEnabled{421, 1};

static_assert(kReceiveEnabled.offset + kReceiveEnabled.width <= kRecordSize);

// Text of a field: up to its first zero, at most width - 1 bytes.
inline std::string_view GetText(const unsigned char* record, Field field) {
  const char* start = reinterpret_cast<const char*>(record + field.offset);
  const void* zero = std::memchr(start, 0, field.width - 1);
  const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - start)
                                        : field.width - 1;
  return std::string_view(start, length);
}

// Writes text and zero-fills the rest of the field. False (field unchanged) when the text
// does not fit with its terminator or holds a zero byte.
inline bool SetText(unsigned char* record, Field field, std::string_view text) {
  if (text.size() >= field.width || text.find('\0') != std::string_view::npos) return false;
  std::memset(record + field.offset, 0, field.width);
  std::memcpy(record + field.offset, text.data(), text.size());
  return true;
}

inline bool GetFlag(const unsigned char* record, Field field) { return record[field.offset] != 0; }

inline void SetFlag(unsigned char* record, Field field, bool on) {
  record[field.offset] = on ? 1 : 0;
}

inline int32_t GetInt32(const unsigned char* record, Field field) {
  const unsigned char* bytes = record + field.offset;
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return static_cast<int32_t>(value);
}

inline void SetInt32(unsigned char* record, Field field, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) record[field.offset + i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace sms_account

// One record buffer, zeroed at construction (callers zero the buffer before a read).
struct SmsAccountRecord {
  unsigned char bytes[sms_account::kRecordSize] = {};

  unsigned char* data() { return bytes; }
  const unsigned char* data() const { return bytes; }

  std::string_view UserName() const { return sms_account::GetText(bytes, sms_account::kUserName); }
  bool SetUserName(std::string_view v) { return sms_account::SetText(bytes, sms_account::kUserName, v); }
  std::string_view Password() const { return sms_account::GetText(bytes, sms_account::kPassword); }
  bool SetPassword(std::string_view v) { return sms_account::SetText(bytes, sms_account::kPassword, v); }
  std::string_view FullName() const { return sms_account::GetText(bytes, sms_account::kFullName); }
  bool SetFullName(std::string_view v) { return sms_account::SetText(bytes, sms_account::kFullName, v); }
  std::string_view RestrictIPAddress() const {
    return sms_account::GetText(bytes, sms_account::kRestrictIPAddress);
  }
  bool SetRestrictIPAddress(std::string_view v) {
    return sms_account::SetText(bytes, sms_account::kRestrictIPAddress, v);
  }
  std::string_view ForcedSenderAddress() const {
    return sms_account::GetText(bytes, sms_account::kForcedSenderAddress);
  }
  bool SetForcedSenderAddress(std::string_view v) {
    return sms_account::SetText(bytes, sms_account::kForcedSenderAddress, v);
  }
  std::string_view ThrottleSpeed() const { return sms_account::GetText(bytes, sms_account::kThrottleSpeed); }
  bool SetThrottleSpeed(std::string_view v) {
    return sms_account::SetText(bytes, sms_account::kThrottleSpeed, v);
  }

  // Single bytes: the web interface keeps its own values in them, so they are raw.
  unsigned char WebLogin() const { return bytes[sms_account::kWebLogin.offset]; }
  void SetWebLogin(unsigned char v) { bytes[sms_account::kWebLogin.offset] = v; }
  unsigned char WebOptions() const { return bytes[sms_account::kWebOptions.offset]; }
  void SetWebOptions(unsigned char v) { bytes[sms_account::kWebOptions.offset] = v; }

  bool EnableSmppLogin() const { return sms_account::GetFlag(bytes, sms_account::kEnableSmppLogin); }
  void SetEnableSmppLogin(bool on) { sms_account::SetFlag(bytes, sms_account::kEnableSmppLogin, on); }
  bool EnableSmtpLogin() const { return sms_account::GetFlag(bytes, sms_account::kEnableSmtpLogin); }
  void SetEnableSmtpLogin(bool on) { sms_account::SetFlag(bytes, sms_account::kEnableSmtpLogin, on); }
  bool AdminEnabled() const { return sms_account::GetFlag(bytes, sms_account::kAdminEnabled); }
  void SetAdminEnabled(bool on) { sms_account::SetFlag(bytes, sms_account::kAdminEnabled, on); }
  bool ReceiveEnabled() const { return sms_account::GetFlag(bytes, sms_account::kReceiveEnabled); }
  void SetReceiveEnabled(bool on) { sms_account::SetFlag(bytes, sms_account::kReceiveEnabled, on); }

  int32_t MessageLimitPerDay() const { return sms_account::GetInt32(bytes, sms_account::kMessageLimitPerDay); }
  void SetMessageLimitPerDay(int32_t v) { sms_account::SetInt32(bytes, sms_account::kMessageLimitPerDay, v); }
  int32_t MessageLimitPerMonth() const {
    return sms_account::GetInt32(bytes, sms_account::kMessageLimitPerMonth);
  }
  void SetMessageLimitPerMonth(int32_t v) {
    sms_account::SetInt32(bytes, sms_account::kMessageLimitPerMonth, v);
  }
};

static_assert(sizeof(SmsAccountRecord) == sms_account::kRecordSize);
