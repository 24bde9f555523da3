// ByteBuffer: an append-only byte buffer in one GWmalloc block, always zero-terminated, used
// to build message files, HTTP requests and replies. A null buffer is a valid empty one;
// appends may move the block, so callers hand in the buffer pointer's address.
//
// Subtle: the zero after the data is kept at every append, so Data() can be used as a text
// at any time, even though the content itself may hold zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteBuffer {
  uint32_t capacity;  // bytes of the data area
  uint32_t length;    // bytes in use
  // The data follows, then a zero byte.
};

// Appends length bytes, creating the buffer when *buffer is null (a 0-byte append then makes
// an empty one). Returns the buffer, or null when memory ran out: the old buffer is freed and
// *buffer becomes null.
ByteBuffer* ByteBufferAppend(ByteBuffer** buffer, const void* bytes, size_t length);
// Appends the text without its terminator (null appends nothing).
ByteBuffer* ByteBufferAppendString(ByteBuffer** buffer, const char* text);
// Frees the buffer (GWfree) and sets *buffer to null.
void ByteBufferFree(ByteBuffer** buffer);

uint32_t ByteBufferCapacity(const ByteBuffer* buffer);  // 0 for no buffer
uint32_t ByteBufferLength(const ByteBuffer* buffer);    // 0 for no buffer
// The data, zero-terminated; "" for no buffer.
const char* ByteBufferData(const ByteBuffer* buffer);
// The data for changing in place; null for no buffer.
char* ByteBufferMutableData(ByteBuffer* buffer);
