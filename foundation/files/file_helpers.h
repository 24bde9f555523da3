// File helpers on plain descriptors: existence tests with wildcards, the text-line reader of
// message and list files, BOM skipping, copy-and-truncate, and removal of a folder tree.
//
// Subtle: ReadFileLine leaves the file position just after what it consumed, so callers may
// mix it with SetFilePosition and their own reads; and DeleteDirectoryTree never follows a
// symbolic link (a link is removed as a name, its target is never touched).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// True when at least one file or folder matches the path ("*" and "?" allowed in its last
// component, ASCII case ignored). "." and ".." never count as matches.
// The part of a path after its last "/", cut at its last "." (a queue file's message id).
std::string FileBaseName(std::string_view path);

bool FileExists(const char* path);
// True when the first match exists and is not a folder.
bool IsRegularFile(const char* path);

// Moves the file position (origin SEEK_SET, SEEK_CUR or SEEK_END); the new position's low
// 32 bits, 0 on failure.
uint32_t SetFilePosition(int file, int64_t distance, int origin);

// Longest line ReadFileLine returns.
constexpr unsigned kMaxFileLineLength = 4095;
// Reads one line from the current position into line (size bytes, at most 4095 characters).
// The line ends at CR or LF; CR LF is one line end; a CR followed by another CR becomes a
// blank. A line longer than the limit is returned in pieces cut after their last blank
// (without a blank, the whole block). Leading 0x1A bytes are dropped. The position ends just
// after what was consumed. False with an empty text at the end of the file.
bool ReadFileLine(int file, char* line, size_t size);

// The next line of a zero-ended text at *cursor: at most maxChars characters copied into out
// (which holds maxChars + 1; the rest of a longer line is skipped), then the line end passed
// over: CR LF, CR CR LF, CR CR, CR and LF each end one line. False when the cursor stands at
// the text's end.
bool ReadLineFromBuffer(const char** cursor, char* out, size_t maxChars);

// Moves past a UTF-8 byte-order mark at the current position; true when there was one.
bool SkipUTF8BOM(int file);

// Copies from both current positions to the end of the source, then cuts the target there.
// Uses the largest block it can allocate (32768 bytes, halved down to 16). False when a read
// or write fails or is short, or no block can be had.
bool CopyFileContents(int source, int target);

// The whole file from its first byte, whatever the current position (which stays); false
// when a read fails (*bytes then holds what was read).
bool ReadWholeFileContents(int file, std::string* bytes);

// Writes all count bytes, again after a signal; false when a write fails or writes nothing.
bool WriteFully(int file, const char* buffer, size_t count);

// Moves to the start and cuts the file to 0 bytes.
bool TruncateFile(int file);
bool TruncateFileHandle(int file);

// Deletes every file and sub-folder in the folder, then the folder itself (trailing "/"
// removed first). Symbolic links are unlinked, never followed; a path that is itself a link
// only loses the link. Nothing for an empty path or "/". True when the folder is gone.
bool DeleteDirectoryTree(const char* folder);
