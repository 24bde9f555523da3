// Base64 on texts and counted buffers, over the one alphabet of foundation/base64.h.
//
// Subtle: every invalid character (padding included) ends its group's output, and a group
// whose first two characters are not both valid gives nothing at all; so unpadded and
// truncated text decodes as far as it carries whole bytes and garbage never yields bytes
// built from the invalid marker 255.
#include "foundation/mime/mime.h"

#include <algorithm>
#include <new>

#include "foundation/text/base64.h"
#include "foundation/files/file_retry.h"

namespace {

constexpr unsigned char kNoData = 255;
constexpr size_t kGroupsPerLine = 20;  // 80 characters

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// Writes bytes into a caller's buffer, keeping one byte for the terminator.
class BoundedOutput {
 public:
  BoundedOutput(char* out, size_t size) : out_(out), size_(size) {}

  void Put(char c) {
    if (out_ != nullptr && written_ + 1 < size_) out_[written_++] = c;
  }
  size_t Finish() {
    if (out_ != nullptr && size_ > 0) out_[written_] = '\0';
    return written_;
  }

 private:
  char* out_;
  size_t size_;
  size_t written_ = 0;
};

// The bytes of one group of four 6-bit values (kNoData where missing or invalid).
template <typename Sink>
void DecodeGroup(const unsigned char (&v)[4], Sink& sink) {
  if (v[0] == kNoData || v[1] == kNoData) return;
  sink.Put(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
  if (v[2] == kNoData) return;
  sink.Put(static_cast<char>(((v[1] << 4) | (v[2] >> 2)) & 0xFF));
  if (v[3] == kNoData) return;
  sink.Put(static_cast<char>(((v[2] << 6) | v[3]) & 0xFF));
}

template <typename Sink>
void DecodeConsecutive(std::string_view text, Sink& sink) {
  const size_t end = std::min(text.size(), text.find('\0'));
  for (size_t at = 0; at < end; at += 4) {
    unsigned char v[4];
    for (size_t k = 0; k < 4; ++k) v[k] = at + k < end ? Base64CharValue(text[at + k]) : kNoData;
    DecodeGroup(v, sink);
  }
}

template <typename Sink>
void DecodeSkippingBlanks(const char* text, size_t length, Sink& sink) {
  if (text == nullptr) return;
  size_t at = 0;
  for (;;) {
    unsigned char v[4];
    size_t found = 0;
    for (size_t k = 0; k < 4; ++k) {
      while (at < length && text[at] != '\0' && Byte(text[at]) <= 0x20) ++at;
      if (at < length && text[at] != '\0') {
        v[k] = Base64CharValue(text[at++]);
        ++found;
      } else {
        v[k] = kNoData;
      }
    }
    if (found == 0) return;
    DecodeGroup(v, sink);
    if (found < 4) return;
  }
}

struct StringOutput {
  std::string& out;
  void Put(char c) { out += c; }
};

template <typename Sink>
void Encode(const unsigned char* bytes, size_t count, bool lineBreaks, Sink& sink) {
  size_t groups = 0;
  for (size_t at = 0; at < count; at += 3) {
    const size_t left = count - at;
    const unsigned b0 = bytes[at];
    const unsigned b1 = left > 1 ? bytes[at + 1] : 0;
    const unsigned b2 = left > 2 ? bytes[at + 2] : 0;
    sink.Put(Base64EncodeChar(b0 >> 2));
    sink.Put(Base64EncodeChar(((b0 << 4) | (b1 >> 4)) & 0x3F));
    sink.Put(left > 1 ? Base64EncodeChar(((b1 << 2) | (b2 >> 6)) & 0x3F) : '=');
    sink.Put(left > 2 ? Base64EncodeChar(b2 & 0x3F) : '=');
    if (lineBreaks && ++groups % kGroupsPerLine == 0) {
      sink.Put('\r');
      sink.Put('\n');
    }
  }
}

}  // namespace

unsigned char Base64CharValue(char c) { return Base64DecodeChar(c); }

size_t Base64DecodeString(std::string_view text, char* out, size_t outSize) {
  BoundedOutput sink(out, outSize);
  DecodeConsecutive(text, sink);
  return sink.Finish();
}

std::string Base64DecodeString(std::string_view text) {
  std::string out;
  StringOutput sink{out};
  DecodeConsecutive(text, sink);
  return out;
}

size_t Base64DecodeBuffer(const char* text, size_t length, char* out, size_t outSize) {
  BoundedOutput sink(out, outSize);
  DecodeSkippingBlanks(text, length, sink);
  return sink.Finish();
}

std::string Base64DecodeBuffer(std::string_view text) {
  std::string out;
  StringOutput sink{out};
  DecodeSkippingBlanks(text.data(), text.size(), sink);
  return out;
}

size_t Base64EncodedLength(size_t count) {
  const size_t groups = (count + 2) / 3;
  return groups * 4 + (groups / kGroupsPerLine) * 2;
}

size_t Base64EncodeBuffer(const void* bytes, size_t count, char* out, size_t outSize) {
  BoundedOutput sink(out, outSize);
  if (bytes != nullptr) Encode(static_cast<const unsigned char*>(bytes), count, true, sink);
  return sink.Finish();
}

std::string Base64EncodeBuffer(std::string_view bytes) {
  std::string out;
  out.reserve(Base64EncodedLength(bytes.size()));
  StringOutput sink{out};
  Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true, sink);
  return out;
}

size_t Base64EncodeString(std::string_view text, char* out, size_t outSize) {
  BoundedOutput sink(out, outSize);
  Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, sink);
  return sink.Finish();
}

std::string Base64EncodeString(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  StringOutput sink{out};
  Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false, sink);
  return out;
}

bool Base64EncodeToFile(const void* bytes, size_t count, int file) {
  if (bytes == nullptr && count > 0) return false;
  std::string text;
  try {
    text = Base64EncodeBuffer(std::string_view(static_cast<const char*>(bytes), count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Written in pieces the retrying writer's unsigned count can carry.
  constexpr size_t kPiece = 1u << 30;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    const unsigned piece = static_cast<unsigned>(std::min(kPiece, text.size() - at));
    if (!WriteFileWithRetry(file, text.data() + at, piece, nullptr)) return false;
  }
  return true;
}
