// Chunked transfer coding: telling when a chunked body is complete and joining it in place.
//
// Subtle: joining moves each chunk's data down over the framing before the walk reaches the
// bytes behind it, so one pass suffices and bytes after the message (a pipelined request)
// keep their order behind the joined body.
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/wire/http_wire_internal.h"

namespace http_wire {

ChunkWalk WalkChunks(const char* buffer, unsigned start, unsigned length, uint64_t bytesBefore) {
  return WalkChunks(
      buffer, start, length, [](unsigned, unsigned) {}, bytesBefore);
}

void LogBrokenChunks(const char* tag, const char* buffer, unsigned length, const ChunkWalk& walk) {
  if (walk.state != ChunkState::kBroken) return;
  if (walk.badCharacter) {
    unsigned bytes[3] = {0, 0, 0};
    for (unsigned i = 0; i < 3; ++i) {
      if (walk.end + i < length) bytes[i] = static_cast<unsigned char>(buffer[walk.end + i]);
    }
    WriteDebugLogF(tag, "Invalid character in chunked length field:  %02X %02X %02X", bytes[0], bytes[1],
                   bytes[2]);
  } else {
    WriteDebugLog(tag, "Invalid length in chunked HTTP response");
  }
}

}  // namespace http_wire

using namespace http_wire;

bool HttpChunkComplete(const char* buffer, unsigned length, bool* error) {
  if (error != nullptr) *error = false;
  if (buffer == nullptr) return false;
  const unsigned header = HeaderLengthWithin(buffer, length);
  if (header == 0) return false;
  const ChunkWalk walk = WalkChunks(buffer, header, length);
  if (walk.state == ChunkState::kBroken) {
    LogBrokenChunks("HttpChunkComplete", buffer, length, walk);
    if (error != nullptr) *error = true;
    return true;
  }
  return walk.state == ChunkState::kComplete;
}

bool HttpChunkStrip(char* buffer, unsigned* length, bool* error) {
  if (error != nullptr) *error = false;
  if (buffer == nullptr || length == nullptr) return false;
  const unsigned total = *length;
  const unsigned header = HeaderLengthWithin(buffer, total);
  if (header == 0) return false;
  unsigned joined = header;
  const ChunkWalk walk = WalkChunks(buffer, header, total, [&](unsigned dataOffset, unsigned size) {
    memmove(buffer + joined, buffer + dataOffset, size);
    joined += size;
  });
  // Logged before the move below: the walk's stop offset still points at the bad bytes.
  if (walk.state == ChunkState::kBroken) LogBrokenChunks("HttpChunkStrip", buffer, total, walk);
  // What the walk did not consume (bytes after the message, or the part it could not join)
  // follows the joined body.
  const unsigned rest = total - walk.end;
  memmove(buffer + joined, buffer + walk.end, rest);
  *length = joined + rest;
  buffer[*length] = '\0';
  if (walk.state == ChunkState::kBroken) {
    if (error != nullptr) *error = true;
    return true;
  }
  return walk.state == ChunkState::kComplete;
}
