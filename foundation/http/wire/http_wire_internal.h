// What the HTTP wire files share: the bounded header-end search and the chunk walk.
//
// Subtle: the walk never reads at or past length, and every chunk size is parsed with an
// overflow check, so a hostile size line can neither wrap an offset nor reach outside the
// buffer; it ends the walk as broken instead.
#pragma once

#include <cstdint>

namespace http_wire {

// Longest chunk size line (size, extensions, CR LF) accepted before the framing counts as
// broken.
constexpr unsigned kMaxChunkSizeLine = 1024;
// Trailer lines after the last chunk may take this many bytes.
constexpr unsigned kMaxTrailers = 65536;

// Offset just after the first LF CR LF or LF LF inside buffer[0, length), or 0. The search
// may start at from (callers that looked before pass their old length less 2).
unsigned HeaderLengthWithin(const char* buffer, unsigned length, unsigned from = 0);

// End of the header block by the blank-line rule, without rewriting anything (a lone CR
// after an LF ends it as GetHeaderBlockLength would); the text length when not ended.
unsigned HeaderBlockEnd(const char* buffer);

// Just after name at a line start inside the header block, or null.
const char* FindHeaderInBlock(const char* buffer, const char* name);

// "Transfer-encoding:" of the header block contains "chunked".
bool IsChunkedMessage(const char* buffer);

enum class ChunkState { kIncomplete, kComplete, kBroken };

struct ChunkWalk {
  ChunkState state = ChunkState::kIncomplete;
  // Complete: just after the message. Otherwise where the walk stopped (the start of the
  // chunk or line it could not finish).
  unsigned end = 0;
  // Sum of the chunk sizes announced so far (saturating), for the size cap.
  uint64_t dataBytes = 0;
  // Sum of the sizes of the chunks before end; with an incomplete walk, end and this are
  // where a later walk over more bytes may resume.
  uint64_t completeBytes = 0;
  // Broken because a size line did not start with a hex digit (else a bad length/framing).
  bool badCharacter = false;
};

// Walks the chunks of buffer[start, length), calling onChunk(dataOffset, size) for each
// chunk whose data and CR LF are all there (size 0 excluded). start is the body's start, or
// the end of an earlier incomplete walk with its completeBytes as bytesBefore. The walk
// never looks at bytes the callback has already been handed, so the callback may move them
// towards the front.
template <typename OnChunk>
ChunkWalk WalkChunks(const char* buffer, unsigned start, unsigned length, OnChunk&& onChunk,
                     uint64_t bytesBefore = 0);

// Same walk without a callback.
ChunkWalk WalkChunks(const char* buffer, unsigned start, unsigned length, uint64_t bytesBefore = 0);

// Tells, read after read, when the one message at the front of a growing buffer is whole
// and whether it is too large, without walking again what earlier reads settled (a chunked
// body of many small chunks would otherwise cost quadratic time).
class MessageTracker {
 public:
  explicit MessageTracker(uint64_t cap) : cap_(cap) {}
  // buffer[0, length) holds everything received so far, the same bytes as at the last call
  // plus new ones. Returns the message's length once complete (a malformed chunked body:
  // length), else 0; *tooLarge is set by the size rules applied to this message's bytes.
  // The buffer must hold a zero byte at length.
  unsigned Update(const char* buffer, unsigned length, bool* tooLarge);
  // The header block of the message has ended (as of the last Update).
  bool HeaderEnded() const { return header_ != 0; }
  // The chunked body's framing is broken (a size that is no number, data without its line
  // end): the message "complete" at that point is no message to serve.
  bool ChunksBroken() const { return chunksBroken_; }
  // Applies a smaller cap from now on (a body that its request may take less of).
  void LowerCap(uint64_t cap) {
    if (cap < cap_) cap_ = cap;
  }

 private:
  uint64_t cap_;
  bool tooLarge_ = false;
  unsigned scannedLength_ = 0;
  unsigned header_ = 0;
  bool chunked_ = false;
  bool chunksBroken_ = false;
  uint64_t contentLength_ = 0;
  unsigned chunkResume_ = 0;
  uint64_t chunkBytesBefore_ = 0;
};

// Logs "Invalid character in chunked length field:  %02X %02X %02X" or "Invalid length in
// chunked HTTP response" for a broken walk, under the given tag.
void LogBrokenChunks(const char* tag, const char* buffer, unsigned length, const ChunkWalk& walk);

// ---- template body ---------------------------------------------------------------------------

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

template <typename OnChunk>
ChunkWalk WalkChunks(const char* buffer, unsigned start, unsigned length, OnChunk&& onChunk,
                     uint64_t bytesBefore) {
  ChunkWalk walk;
  walk.dataBytes = bytesBefore;
  walk.completeBytes = bytesBefore;
  unsigned at = start;
  auto stop = [&](ChunkState state) {
    walk.state = state;
    walk.end = at;
    return walk;
  };
  for (;;) {
    if (at >= length) return stop(ChunkState::kIncomplete);
    if (!IsHexDigit(buffer[at])) {
      walk.badCharacter = true;
      return stop(ChunkState::kBroken);
    }
    // The size: hex digits, overflow checked.
    uint64_t size = 0;
    bool overflow = false;
    unsigned digit = at;
    for (; digit < length && IsHexDigit(buffer[digit]); ++digit) {
      if (size > (UINT64_MAX >> 4)) {
        overflow = true;
        break;
      }
      size = (size << 4) | HexValue(buffer[digit]);
    }
    if (overflow) {
      walk.dataBytes = UINT64_MAX;
      return stop(ChunkState::kBroken);
    }
    // Partial digits are a lower bound of the size, good enough for the cap.
    const uint64_t announced = SaturatingAdd(walk.dataBytes, size);
    // The end of the size line (extensions skipped).
    unsigned lineEnd = digit;
    while (lineEnd < length && buffer[lineEnd] != '\n' && lineEnd - at < kMaxChunkSizeLine) ++lineEnd;
    if (lineEnd - at >= kMaxChunkSizeLine) {
      walk.dataBytes = announced;
      return stop(ChunkState::kBroken);
    }
    if (lineEnd >= length) {
      walk.dataBytes = announced;
      return stop(ChunkState::kIncomplete);
    }
    walk.dataBytes = announced;
    const unsigned dataStart = lineEnd + 1;
    if (size == 0) {
      // Optional trailer lines, then the empty line that ends the message.
      unsigned line = dataStart;
      for (;;) {
        if (line >= length) return stop(ChunkState::kIncomplete);
        if (buffer[line] == '\n') {  // a bare LF is taken as the empty line too
          at = line + 1;
          return stop(ChunkState::kComplete);
        }
        if (buffer[line] == '\r') {
          if (line + 1 >= length) return stop(ChunkState::kIncomplete);
          if (buffer[line + 1] != '\n') return stop(ChunkState::kBroken);
          at = line + 2;
          return stop(ChunkState::kComplete);
        }
        unsigned next = line;
        while (next < length && buffer[next] != '\n') {
          if (next - dataStart >= kMaxTrailers) return stop(ChunkState::kBroken);
          ++next;
        }
        if (next >= length) return stop(ChunkState::kIncomplete);
        line = next + 1;
      }
    }
    if (size > length) {
      // Can never fit a buffer of this length: either still coming or impossible; the
      // caller's size cap decides which.
      if (size > UINT32_MAX) return stop(ChunkState::kBroken);
      return stop(ChunkState::kIncomplete);
    }
    const uint64_t dataEnd = static_cast<uint64_t>(dataStart) + size;
    if (dataEnd >= length) return stop(ChunkState::kIncomplete);
    if (buffer[dataEnd] != '\r') return stop(ChunkState::kBroken);
    if (dataEnd + 1 >= length) return stop(ChunkState::kIncomplete);
    if (buffer[dataEnd + 1] != '\n') return stop(ChunkState::kBroken);
    onChunk(dataStart, static_cast<unsigned>(size));
    at = static_cast<unsigned>(dataEnd + 2);
    walk.completeBytes = walk.dataBytes;
  }
}

}  // namespace http_wire
