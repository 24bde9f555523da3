// MIME coding: Base64 and the program's quoted-printable form on texts, counted buffers and
// sections of files that end at a MIME boundary line.
//
// Subtle: the file-section readers leave the input positioned at the start of the boundary
// line that ended the section (not after it), so the caller reads that line next and can
// tell a closing boundary from the start of the next part.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// --- Boundary lines. boundary is the caller's text including its leading "--".

// True when the boundary is not empty and the line is the boundary (ASCII case ignored),
// optionally followed by "--", then only blanks and tabs.
bool IsMimeBoundaryLine(std::string_view line, std::string_view boundary);
// True when the boundary is not empty and the line begins with it (case ignored) directly
// followed by "--".
bool IsMimeClosingBoundary(std::string_view line, std::string_view boundary);

// --- Base64 (RFC 2045 alphabet, foundation/base64.h).

// 0 to 63, or 255 for "=" and every character outside the alphabet.
unsigned char Base64CharValue(char c);

// Decodes the text four characters at a time without skipping anything (a blank is an
// invalid character; a short last group counts its missing characters as invalid; a group
// whose second character is invalid gives nothing, and one invalid character ends its
// group's output). Writes at most outSize - 1 bytes and a zero after them; returns the
// number of bytes written. The text ends at its first zero byte.
size_t Base64DecodeString(std::string_view text, char* out, size_t outSize);
std::string Base64DecodeString(std::string_view text);

// As Base64DecodeString, but blanks and control characters are skipped before each of the
// four characters of a group; decoding stops at the end of the length or a zero byte.
// Writes at most outSize - 1 bytes and a zero after them; returns the bytes written.
size_t Base64DecodeBuffer(const char* text, size_t length, char* out, size_t outSize);
std::string Base64DecodeBuffer(std::string_view text);

// Text length (without the terminator) of Base64EncodeBuffer for count bytes.
size_t Base64EncodedLength(size_t count);
// Standard Base64 with "=" padding and CR LF after every 80 characters (also after a last
// group that completes a line of 80). Writes at most outSize - 1 characters (a buffer of
// Base64EncodedLength(count) + 1 holds all) and a zero; returns the characters written.
size_t Base64EncodeBuffer(const void* bytes, size_t count, char* out, size_t outSize);
std::string Base64EncodeBuffer(std::string_view bytes);
// Base64 of the bytes with "=" padding and no line breaks (Basic authorization, AUTH LOGIN).
// The buffer form writes at most outSize - 1 characters and a zero; returns their count.
size_t Base64EncodeString(std::string_view text, char* out, size_t outSize);
std::string Base64EncodeString(std::string_view text);
// Writes Base64EncodeBuffer's text of the bytes to the file; false when memory or the
// write fails.
bool Base64EncodeToFile(const void* bytes, size_t count, int file);

// --- Quoted-printable.

// In place: "=", every byte below a blank except ESC (0x1B), and every byte from 0x80 are
// written as "=" and two upper-case hex digits; no soft line breaks. The result is cut to
// size - 1 characters (a buffer of three times the text length plus one holds all); without
// working memory the text stays unchanged.
void QuotedPrintableEncode(char* text, size_t size);
std::string QuotedPrintableEncode(std::string_view text);
// In place: "=" and two hex digits (either case) become that byte; "=" followed by CR LF,
// a lone CR or LF is removed with them (soft line break); any other "=" stays. Returns the
// new length (the text may hold zero bytes that "=00" produced).
size_t QuotedPrintableDecode(char* text);
std::string QuotedPrintableDecode(std::string_view text);
// The relay's decoder of MIME bodies: walks length bytes (stopping at a zero byte); "=" and
// two hex digits (either case) give that byte; "=" before CR or LF is a soft line break that
// takes every CR and LF after it; any other "=" is dropped and the byte after it kept.
// output needs room for length + 1 bytes; it is zero-terminated. Returns the bytes written.
size_t QuotedPrintableDecodeToBuffer(const char* data, size_t length, char* output);

// The text of one Q-encoded header word (RFC 2047): "_" a blank, "=XX" that octet, anything
// else as written.
std::string DecodeQEncodedWord(std::string_view word);

// --- File sections. input and output are open descriptors; reading starts at the input's
// current position. Each returns false when it stopped at a boundary line (the input then
// stands at the start of that line) and true at the end of the input.

// Base64 lines of up to 250 characters; 0 to 3 characters left over are carried to the next
// line, and a short last group (unpadded text) is decoded at the end of the section.
bool Base64DecodeFilePart(int input, int output, std::string_view boundary);
// Quoted-printable lines of up to 549 characters: a line ending in "=" is joined to the
// next (soft break), a leading ".." loses one "."; each decoded line is written with CR LF
// unless soft-broken.
bool QuotedPrintableDecodeFilePart(int input, int output, std::string_view boundary);
// Copies lines (up to 2099 characters each), each followed by CR LF.
bool CopyFilePart(int input, int output, std::string_view boundary);
