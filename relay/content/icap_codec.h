// The bytes of an ICAP (RFC 3507) REQMOD exchange for header enrichment: the request the
// relay sends, when an answer (ICAP or plain HTTP) has fully arrived, and what the answer
// does to the phone's request. No sockets and no settings here, so a fuzzer drives it.
//
// Subtle: every reader expects the buffer zero-terminated at the byte count it is given
// (one byte of room after the data), as the response reader keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when the text begins, after blanks and tabs, with "ICAP/" (any case).
bool IsICAPMessage(const char* text);

// The status of an ICAP status line "ICAP/1.0 204 ...": blanks and tabs skipped, the version
// token skipped, digits read no further than end. 0 when the text is no ICAP status line.
// Codes above 65535 read as 65535.
unsigned GetICAPStatusCode(const char* text, const char* end);

// The length of the header block (through its first empty line) plus, for an ICAP message,
// the number after "-body=" in its Encapsulated header (the encapsulated header part).
// 0 while the header block, or that many bytes after it, have not all arrived.
unsigned GetICAPMessageLength(const char* buffer, unsigned held);

// The end of a chunked body starting at GetICAPMessageLength: the message length once the
// zero chunk and the empty line after it are in; 0 while incomplete. Malformed framing sets
// *error and returns held, so a reader stops waiting. note (may be null) receives the debug
// text of what was found.
unsigned HttpChunkComplete1(const char* buffer, unsigned held, bool* error, std::string* note = nullptr);

// The length of the complete message (ICAP with or without a chunked body, or HTTP with a
// Content-Length or chunked body), or 0 while incomplete. Writes the terminator at held.
unsigned IsIcapResponseComplete(char* buffer, unsigned held, std::string* note = nullptr);

// The host and port part of the server setting (before a "/service" path).
std::string_view IcapServerAuthority(std::string_view server);
// The REQMOD request for the phone's header block (sent alone, no body): the request line
// names "icap://<server>/" (or "icap://<server>" when the setting holds a service path).
std::string BuildIcapRequest(std::string_view server, std::string_view httpDate, std::string_view headerBlock,
                             std::string_view clientAddress);

// What a complete ICAP answer means for the phone's request.
struct IcapOutcome {
  enum Kind { kNoStatus, kModified, kUnmodified, kRefused, kUnusable } kind = kNoStatus;
  unsigned status = 0;       // the ICAP status code (0 with kNoStatus)
  std::string headerBlock;   // kModified: the new HTTP header block, through its empty line
};
// Reads an answer: 204 is kUnmodified; 200 whose Encapsulated header holds "req-hdr=0" and
// whose ICAP and HTTP header blocks both end is kModified (a returned body is ignored); any
// other 200 is kUnusable; other codes kRefused; no ICAP status line kNoStatus.
IcapOutcome ReadIcapAnswer(const char* answer, unsigned length);

// Removes every header line called name (case ignored; with its folded continuation lines)
// from the header block at the front of buffer (never the request line); the bytes after the
// block move down. Both lengths shrink by what was removed and buffer[*total] becomes zero.
// Returns the number of lines removed.
unsigned RemoveHeaderLines(char* buffer, unsigned* headerLength, unsigned* total, std::string_view name);
