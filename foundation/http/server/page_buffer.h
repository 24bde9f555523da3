// The page buffer of generated pages: a growable block that a page fills and sends at once.
//
// Subtle: a failed allocation empties the buffer for good (data null, later appends do
// nothing), so a page under memory pressure sends nothing rather than half a page.
#pragma once

#include <cstdint>
#include <string_view>

// First allocation and growth rule of the page buffer.
constexpr int32_t kPageBufferFirstCapacity = 8192;

// Appends count bytes (0 or -1: the zero-terminated text's length) to the block in data.
// The first use allocates 8192 usable bytes; when the bytes do not fit the block grows to the
// larger of what they need and one and a half times the capacity. No terminating zero.
void AppendResponseBuffer(char** data, int32_t* capacity, int32_t* length, const char* bytes, int32_t count);

// A page buffer owned by one page for one request.
struct TextBuffer {
  char* data = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;

  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  void Append(std::string_view text);
  std::string_view View() const { return data != nullptr ? std::string_view(data, static_cast<size_t>(length)) : ""; }
  // Sends the bytes with SendData; false when empty or the send failed.
  bool Send(int socket, void* tls) const;
};
