// The page buffer (see page_buffer.h).
#include "foundation/http/server/page_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/base/memory.h"
#include "foundation/http/wire/http_wire.h"

void AppendResponseBuffer(char** data, int32_t* capacity, int32_t* length, const char* bytes, int32_t count) {
  if (count == 0 || count == -1) count = bytes != nullptr ? static_cast<int32_t>(strlen(bytes)) : 0;
  if (count < 0) return;
  if (*data == nullptr) {
    if (*capacity != 0 || *length != 0) return;  // emptied by a failed allocation
    *data = static_cast<char*>(GWmalloc(kPageBufferFirstCapacity + 16));
    if (*data == nullptr) return;
    *capacity = kPageBufferFirstCapacity;
    *length = 0;
  }
  const int64_t needed = static_cast<int64_t>(*length) + count + 1;
  if (needed > *capacity) {
    const int64_t grown = std::max<int64_t>(needed, static_cast<int64_t>(*capacity) * 3 / 2);
    char* larger = grown > INT32_MAX ? nullptr : static_cast<char*>(GWrealloc(*data, static_cast<size_t>(grown)));
    if (larger == nullptr) {
      GWfree(*data);
      *data = nullptr;
      *capacity = -1;  // stays empty: the first-use branch never allocates again
      *length = 0;
      return;
    }
    *data = larger;
    *capacity = static_cast<int32_t>(grown);
  }
  if (count > 0) memcpy(*data + *length, bytes, static_cast<size_t>(count));
  *length += count;
}

TextBuffer::~TextBuffer() {
  if (data != nullptr) GWfree(data);
}

void TextBuffer::Append(std::string_view text) {
  if (text.empty()) return;
  AppendResponseBuffer(&data, &capacity, &length, text.data(), static_cast<int32_t>(text.size()));
}

bool TextBuffer::Send(int socket, void* tls) const {
  if (data == nullptr || length == 0) return false;
  return SendData(socket, tls, data, static_cast<unsigned>(length));
}
