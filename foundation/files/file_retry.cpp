// Reads and writes with the resource-shortage retry rule and its one debug line per call.
//
// Subtle: errno is kept across the debug line, so the caller still sees the system error.
#include "foundation/files/file_retry.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "foundation/base/debug_log.h"
#include "platform/clock/clock.h"

namespace {

constexpr unsigned kMaxRetries = 20;
constexpr unsigned kRetryStepMs = 100;

bool IsResourceShortage(int error) { return error == ENOMEM || error == ENOBUFS || error == EAGAIN; }

// Waits before the next attempt when the error allows one; false when the call must fail.
bool RetryAfter(int error, unsigned* retries) {
  if (!IsResourceShortage(error) || *retries >= kMaxRetries) return false;
  ++*retries;
  Sleep(kRetryStepMs * *retries);
  return true;
}

void ReportRetries(const char* tag, unsigned retries, bool success) {
  if (retries == 0) return;
  const int savedErrno = errno;
  if (success) {
    WriteDebugLogF(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES triggered %u retry attempt%s", retries,
                   retries == 1 ? "" : "s");
  } else {
    WriteDebugLog(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES failed");
  }
  errno = savedErrno;
}

}  // namespace

bool ReadFileWithRetry(int fd, void* buffer, unsigned count, unsigned* done) {
  if (done != nullptr) *done = 0;
  unsigned retries = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) {
      if (done != nullptr) *done = static_cast<unsigned>(n);
      ReportRetries("ReadFileWithRetry", retries, true);
      return true;
    }
    if (errno == EINTR) continue;
    if (!RetryAfter(errno, &retries)) break;
  }
  ReportRetries("ReadFileWithRetry", retries, false);
  return false;
}

bool WriteFileWithRetry(int fd, const void* buffer, unsigned count, unsigned* done) {
  const char* bytes = static_cast<const char*>(buffer);
  unsigned written = 0;
  unsigned retries = 0;
  bool success = true;
  while (written < count) {
    const ssize_t n = ::write(fd, bytes + written, count - written);
    if (n > 0) {
      written += static_cast<unsigned>(n);
      continue;
    }
    if (n == 0) {
      // Nothing written and no error: treat as out of space rather than spin.
      errno = ENOSPC;
      success = false;
      break;
    }
    if (errno == EINTR) continue;
    if (!RetryAfter(errno, &retries)) {
      success = false;
      break;
    }
  }
  if (done != nullptr) *done = written;
  ReportRetries("WriteFileWithRetry", retries, success);
  return success;
}

unsigned WriteStringToFile(int fd, const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  unsigned written = 0;
  if (!WriteFileWithRetry(fd, text, static_cast<unsigned>(length), &written)) return 0;
  return written;
}

