// When a buffered HTTP message is whole, and when it is too large to keep reading.
//
// Subtle: the too-large rule looks only at what the header announces and at bytes of this
// message, never at a pipelined next one, so callers pass the message's own length once it
// is complete.
#include <cstdlib>
#include <string>

#include "foundation/base/settings_record.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/wire/http_wire_internal.h"
#include "platform/quillon/quillon.h"

using namespace http_wire;

namespace {

constexpr uint64_t kDefaultMaxBodySize = 67108864;
constexpr uint64_t kLargestMaxBodySize = 2147483647;

// The framing may cost more than the data (size lines, extensions, trailers), but not
// without bound.
bool ChunkedBodyTooLarge(const ChunkWalk& walk, uint64_t framedBytes, uint64_t cap) {
  return walk.dataBytes > cap ||
         framedBytes > SaturatingAdd(SaturatingAdd(cap, cap), kHttpMaxHeaderBlock);
}

// Where a walked chunked message ends within length bytes; 0 while more is to come.
unsigned ChunkedMessageEnd(const ChunkWalk& walk, unsigned length) {
  switch (walk.state) {
    case ChunkState::kComplete:
      return walk.end;
    case ChunkState::kBroken:
      return length;  // stop waiting; joined as far as it goes
    case ChunkState::kIncomplete:
      return 0;
  }
  return 0;
}

}  // namespace

namespace {

uint64_t ParseMaxBodySize(const std::string& value) {
  const char* p = value.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return kDefaultMaxBodySize;
  uint64_t size = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    size = size * 10 + static_cast<unsigned>(*p - '0');
    if (size > kLargestMaxBodySize) size = kLargestMaxBodySize + 1;  // stays bounded
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' || size == 0) return kDefaultMaxBodySize;
  return size > kLargestMaxBodySize ? kLargestMaxBodySize : size;
}

// Asked for every message read or received: kept per settings load.
struct WireSettings {
  uint64_t maxBodySize = kDefaultMaxBodySize;
  uint64_t maxBodyBeforeLogin = kDefaultMaxBodySize;
};

void LoadWireSettings(WireSettings* settings) {
  settings->maxBodySize = ParseMaxBodySize(ReadGatewaySetting(kHttpMaxBodySizeSetting).text);
  const uint64_t beforeLogin = static_cast<uint64_t>(ReadGatewaySetting(kHttpMaxBodyBeforeLoginSetting).number);
  settings->maxBodyBeforeLogin =
      beforeLogin == 0 || beforeLogin > settings->maxBodySize ? settings->maxBodySize : beforeLogin;
}

}  // namespace

uint64_t GetHttpMaxBodySize() { return LoadedSettingsRecord<WireSettings, LoadWireSettings>().maxBodySize; }

uint64_t GetHttpMaxBodyBeforeLogin() {
  return LoadedSettingsRecord<WireSettings, LoadWireSettings>().maxBodyBeforeLogin;
}

namespace http_wire {

unsigned MessageTracker::Update(const char* buffer, unsigned length, bool* tooLarge) {
  *tooLarge = tooLarge_;
  if (tooLarge_) return 0;
  auto refuse = [&] {
    tooLarge_ = true;
    *tooLarge = true;
    return 0u;
  };
  if (header_ == 0) {
    header_ = HeaderLengthWithin(buffer, length, scannedLength_ > 3 ? scannedLength_ - 3 : 0);
    scannedLength_ = length;
    if (header_ == 0) return length >= kHttpMaxHeaderBlock ? refuse() : 0u;
    if (header_ > kHttpMaxHeaderBlock) return refuse();
    chunked_ = IsChunkedMessage(buffer);
    contentLength_ = chunked_ ? 0 : GetContentLength(buffer);
    chunkResume_ = header_;
  }
  if (!chunked_) {
    if (contentLength_ > cap_) return refuse();
    const uint64_t whole = header_ + contentLength_;
    return whole <= length ? static_cast<unsigned>(whole) : 0u;
  }
  const ChunkWalk walk = WalkChunks(buffer, chunkResume_, length, chunkBytesBefore_);
  const uint64_t framed = (walk.state == ChunkState::kComplete ? walk.end : length) - header_;
  if (ChunkedBodyTooLarge(walk, framed, cap_)) return refuse();
  if (walk.state == ChunkState::kIncomplete) {
    chunkResume_ = walk.end;
    chunkBytesBefore_ = walk.completeBytes;
  }
  chunksBroken_ = walk.state == ChunkState::kBroken;
  return ChunkedMessageEnd(walk, length);
}

}  // namespace http_wire

bool HttpMessageTooLarge(const char* buffer, unsigned length, uint64_t cap) {
  if (buffer == nullptr) return false;
  const unsigned header = HeaderLengthWithin(buffer, length);
  if (header == 0) return length >= kHttpMaxHeaderBlock;
  if (header > kHttpMaxHeaderBlock) return true;
  const uint64_t body = length - header;
  if (IsChunkedMessage(buffer)) {
    return ChunkedBodyTooLarge(WalkChunks(buffer, header, length), body, cap);
  }
  if (GetContentLength(buffer) > cap) return true;
  return body > cap;
}

unsigned HttpMessageComplete(char* buffer, unsigned length) {
  if (buffer == nullptr) return 0;
  buffer[length] = '\0';
  const unsigned header = HeaderLengthWithin(buffer, length);
  if (header == 0) return 0;
  if (IsChunkedMessage(buffer)) {
    return ChunkedMessageEnd(WalkChunks(buffer, header, length), length);
  }
  const uint64_t whole = header + GetContentLength(buffer);
  if (whole < header) return 0;  // saturated length: never complete
  return whole <= length ? static_cast<unsigned>(whole) : 0;
}

bool HttpMessageHasBody(const char* buffer) {
  return buffer != nullptr && (IsChunkedMessage(buffer) || GetContentLength(buffer) > 0);
}
