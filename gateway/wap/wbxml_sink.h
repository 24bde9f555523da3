// The WBXML tokens and the byte sink every WBXML writer appends to.
//
// Subtle: WBXML writers traditionally trust the caller to size the buffer for the worst case
// (four times the text plus 1,024 octets). The sink checks every byte anyway: once a byte
// does not fit it stays full, writes nothing more and the compilation that owns it gives up,
// so a caller that breaks the sizing rule gets an error instead of an overrun.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/mime/wsp_writers.h"

// Global tokens of WBXML.
inline constexpr unsigned char kWbxmlSwitchPage = 0x00;
inline constexpr unsigned char kWbxmlEnd = 0x01;
inline constexpr unsigned char kWbxmlEntity = 0x02;
inline constexpr unsigned char kWbxmlStrI = 0x03;
inline constexpr unsigned char kWbxmlLiteral = 0x04;
inline constexpr unsigned char kWbxmlExtI0 = 0x40;
inline constexpr unsigned char kWbxmlExtT0 = 0x80;
inline constexpr unsigned char kWbxmlStrT = 0x83;
inline constexpr unsigned char kWbxmlOpaque = 0xC3;
// Bits added to a tag token.
inline constexpr unsigned char kWbxmlHasContent = 0x40;
inline constexpr unsigned char kWbxmlHasAttributes = 0x80;

// Charset bytes (IANA MIBenum).
inline constexpr unsigned char kWbxmlCharsetUTF8 = 0x6A;
inline constexpr unsigned char kWbxmlCharsetLatin1 = 0x04;

// The output size a compiler's caller reserves for a text of this length.
constexpr uint32_t WbxmlOutputSizeFor(size_t textLength) {
  return static_cast<uint32_t>(4 * textLength + 1024);
}

class WbxmlSink {
 public:
  WbxmlSink(unsigned char* data, uint32_t capacity) : data_(data), capacity_(capacity) {}

  void Put(unsigned char byte) {
    if (full_ || position_ >= capacity_) {
      full_ = true;
      return;
    }
    data_[position_++] = byte;
  }
  void Append(const void* bytes, size_t count) {
    if (full_ || count > capacity_ - position_) {
      full_ = true;
      return;
    }
    if (count != 0) memcpy(data_ + position_, bytes, count);
    position_ += static_cast<uint32_t>(count);
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  // A WBXML mb_u_int32 (the WSP uintvar form).
  void PutMultiByte(uint32_t value) {
    unsigned char bytes[5];
    uint32_t length = 0;
    WSPEncodeUintvar(value, bytes, length);
    Append(bytes, length);
  }
  // Gives up: nothing more is written.
  void MarkFull() { full_ = true; }
  // Back to an earlier length (the bytes after it are dropped).
  void Truncate(uint32_t length) {
    if (length < position_) position_ = length;
  }
  // Overwrites a byte already written.
  void Replace(uint32_t at, unsigned char byte) {
    if (at < position_) data_[at] = byte;
  }

  unsigned char* data() const { return data_; }
  uint32_t size() const { return position_; }
  uint32_t capacity() const { return capacity_; }
  bool full() const { return full_; }

 private:
  unsigned char* data_;
  uint32_t capacity_;
  uint32_t position_ = 0;
  bool full_ = false;
};
