// Sending on a plain or TLS socket: lines, whole buffers, a header with a body, and files in
// 16 KiB blocks.
//
// Subtle: plain sends pass MSG_NOSIGNAL, so a peer that has gone gives an error here rather
// than a SIGPIPE for the whole process.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_retry.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/base/memory.h"
#include "foundation/http/tls/tls_session.h"

namespace {

constexpr unsigned kFileBlockSize = 16384;

// One send call of at most count bytes: the bytes sent, or -1 (errno set for plain sends).
int SendOnce(int socket, void* tls, const char* data, unsigned count) {
  const int chunk = static_cast<int>(std::min<unsigned>(count, INT_MAX));
  if (TlsActive(tls)) return TlsSend(tls, data, chunk);
  for (;;) {
    const ssize_t sent = send(socket, data, static_cast<size_t>(chunk), MSG_NOSIGNAL);
    if (sent >= 0 || errno != EINTR) return static_cast<int>(sent);
  }
}

}  // namespace

bool SendLine(int socket, void* tls, const char* text) {
  std::string line(text != nullptr ? text : "");
  line += "\r\n";
  // One call sends it all on a blocking socket; the loop only covers a short send.
  const char* at = line.data();
  unsigned left = static_cast<unsigned>(line.size());
  while (left > 0) {
    const int sent = SendOnce(socket, tls, at, left);
    if (sent <= 0) return false;
    at += sent;
    left -= static_cast<unsigned>(sent);
  }
  return true;
}

bool SendData(int socket, void* tls, const void* data, unsigned length) {
  const char* at = static_cast<const char*>(data);
  unsigned sentTotal = 0;
  while (sentTotal < length) {
    const int sent = SendOnce(socket, tls, at + sentTotal, length - sentTotal);
    if (sent <= 0) {
      const int error = sent == 0 ? EPIPE : errno;
      WriteDebugLogF("SendData", "Error on send data %u", static_cast<unsigned>(error));
      errno = error;  // for the callers' own lines
      return false;
    }
    sentTotal += static_cast<unsigned>(sent);
    if (sentTotal < length)
      WriteDebugLogF("SendData", "Debug:  Sent %u bytes of %u total", sentTotal, length);
  }
  return true;
}

bool SendDataWithHeader(int socket, void* tls, const void* header, unsigned headerLength, const void* body,
                        unsigned bodyLength) {
  const uint64_t total = static_cast<uint64_t>(headerLength) + bodyLength;
  if (total > UINT_MAX) return false;
  char* block = static_cast<char*>(GWmalloc(total));
  if (block == nullptr) {
    WriteDebugLogF("SendData", "Unable to allocate %u bytes", static_cast<unsigned>(total));
    return false;
  }
  if (headerLength > 0) memcpy(block, header, headerLength);
  if (bodyLength > 0) memcpy(block + headerLength, body, bodyLength);
  const bool sent = SendData(socket, tls, block, static_cast<unsigned>(total));
  GWfree(block);
  return sent;
}

bool SendAFileWithReadRetry(int socket, void* tls, int file, const char* header) {
  auto sendBlock = [&](const char* data, unsigned count) {
    if (SendData(socket, tls, data, count)) return true;
    const unsigned error = static_cast<unsigned>(errno);
    WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", error, error);
    return false;
  };
  if (lseek(file, 0, SEEK_SET) < 0) {
    WriteDebugLogF("SendAFile", "Error %u positioning file", static_cast<unsigned>(errno));
    return false;
  }
  std::vector<char> block(kFileBlockSize);
  unsigned filled = 0;
  const size_t headerLength = header != nullptr ? strlen(header) : 0;
  if (headerLength >= kFileBlockSize) {
    // A header that fills a block on its own goes first, by itself.
    if (!sendBlock(header, static_cast<unsigned>(headerLength))) return false;
  } else if (headerLength > 0) {
    memcpy(block.data(), header, headerLength);
    filled = static_cast<unsigned>(headerLength);
  }
  for (;;) {
    unsigned got = 0;
    if (!ReadFileWithRetry(file, block.data() + filled, kFileBlockSize - filled, &got)) {
      WriteDebugLogF("SendAFile", "Error %u reading file", static_cast<unsigned>(errno));
      return false;
    }
    filled += got;
    if (filled > 0 && !sendBlock(block.data(), filled)) return false;
    if (got == 0) return true;  // end of the file
    filled = 0;
  }
}
