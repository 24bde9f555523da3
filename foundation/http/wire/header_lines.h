// Header blocks built line by line in a caller's bounded buffer (MMS and push headers).
//
// Subtle: a header is "present" when any line of the block begins with its name and colon,
// ignoring case; a block line is one that starts the block or follows a CR or an LF.
#pragma once

#include <cstddef>

// Longest header name (with its colon) AppendHeaderIfMissing compares.
constexpr size_t kMaxHeaderNameLength = 499;

// Appends "\r\n" when the block is not empty and does not end in CR or LF, then the line;
// never beyond capacity bytes (zero included). Returns the block's new length.
size_t AppendHeaderLine(char* block, const char* line, size_t capacity);
// Appends the line with AppendHeaderLine unless a line of the block already begins with its
// name (the line up to and including its first colon); returns 0 when nothing was added.
size_t AppendHeaderIfMissing(char* block, const char* line, size_t capacity);
