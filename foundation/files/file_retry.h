// File reads and writes that ride out a passing shortage of system resources: ENOMEM,
// ENOBUFS and EAGAIN are retried after 100 ms times the number of failures so far, at most
// 20 times; EINTR is retried at once and not counted.
//
// Subtle: a write goes on after a short write until every byte is written, so callers can
// treat "true" as "all of it".
#pragma once

#include <string_view>

// true on success, like the system calls; *done (may be null) gets the bytes transferred.
// errno holds the system error on failure.
bool ReadFileWithRetry(int fd, void* buffer, unsigned count, unsigned* done);
bool WriteFileWithRetry(int fd, const void* buffer, unsigned count, unsigned* done);
// Writes the text without its terminator; the bytes written, 0 on failure.
unsigned WriteStringToFile(int fd, const char* text);
