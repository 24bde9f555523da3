// ByteBuffer: append-only, zero-terminated byte buffer in one counted block.
//
// Subtle: the block has 16 bytes to spare beyond the capacity, and growth is checked
// against length + new + 2, so the terminating zero always has room.
#include "foundation/text/byte_buffer.h"

#include <cstring>

#include "foundation/base/memory.h"

namespace {

constexpr uint64_t kFirstCapacity = 4096;
constexpr uint64_t kCapacitySlack = 256;
constexpr size_t kSpareBytes = 16;
// Keeps every size computation inside the unsigned 32-bit capacity.
constexpr uint64_t kMaxCapacity = 0xFFFFFFFFull / 2;

char* DataArea(ByteBuffer* buffer) { return reinterpret_cast<char*>(buffer + 1); }

size_t BlockSize(uint64_t capacity) {
  return sizeof(ByteBuffer) + static_cast<size_t>(capacity) + kSpareBytes;
}

ByteBuffer* Fail(ByteBuffer** buffer) {
  GWfree(*buffer);
  *buffer = nullptr;
  return nullptr;
}

}  // namespace

ByteBuffer* ByteBufferAppend(ByteBuffer** buffer, const void* bytes, size_t length) {
  if (buffer == nullptr) return nullptr;
  if (bytes == nullptr) length = 0;
  if (length > kMaxCapacity) return Fail(buffer);

  if (*buffer == nullptr) {
    uint64_t capacity = length + kCapacitySlack;
    if (capacity < kFirstCapacity) capacity = kFirstCapacity;
    auto* created = static_cast<ByteBuffer*>(GWmalloc(BlockSize(capacity)));
    if (created == nullptr) return nullptr;
    created->capacity = static_cast<uint32_t>(capacity);
    created->length = 0;
    DataArea(created)[0] = '\0';
    *buffer = created;
  }

  ByteBuffer* current = *buffer;
  const uint64_t needed = static_cast<uint64_t>(current->length) + length + 2;
  if (current->capacity < needed) {
    uint64_t capacity = static_cast<uint64_t>(current->capacity) * 3 / 2;
    const uint64_t byLength = static_cast<uint64_t>(current->capacity) + length + kCapacitySlack;
    if (byLength > capacity) capacity = byLength;
    if (capacity > kMaxCapacity) return Fail(buffer);
    auto* grown = static_cast<ByteBuffer*>(GWrealloc(current, BlockSize(capacity)));
    if (grown == nullptr) return Fail(buffer);
    grown->capacity = static_cast<uint32_t>(capacity);
    current = grown;
    *buffer = grown;
  }

  if (length > 0) std::memcpy(DataArea(current) + current->length, bytes, length);
  current->length += static_cast<uint32_t>(length);
  DataArea(current)[current->length] = '\0';
  return current;
}

ByteBuffer* ByteBufferAppendString(ByteBuffer** buffer, const char* text) {
  return ByteBufferAppend(buffer, text, text != nullptr ? std::strlen(text) : 0);
}

void ByteBufferFree(ByteBuffer** buffer) {
  if (buffer == nullptr) return;
  GWfree(*buffer);
  *buffer = nullptr;
}

uint32_t ByteBufferCapacity(const ByteBuffer* buffer) { return buffer != nullptr ? buffer->capacity : 0; }

uint32_t ByteBufferLength(const ByteBuffer* buffer) { return buffer != nullptr ? buffer->length : 0; }

const char* ByteBufferData(const ByteBuffer* buffer) {
  return buffer != nullptr ? reinterpret_cast<const char*>(buffer + 1) : "";
}

char* ByteBufferMutableData(ByteBuffer* buffer) { return buffer != nullptr ? DataArea(buffer) : nullptr; }
