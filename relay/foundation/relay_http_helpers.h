// The relay's small HTTP helpers for its page and MM1 handlers: form fields with its match
// rule, folded header values, IPv4 literals and patterns, and stored MMS sent fitted to the
// client's MMS version.
//
// Subtle: the form-field reader takes the first "name=" anywhere in the body, also the tail
// of a longer name ("UserPassword=" answers "Password"); callers depend on that order, so
// pages list the field they mean first. Password and access-code values never reach the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/wire/http_wire.h"

// Longest value the form readers give.
inline constexpr size_t kPostValueMax = 1000;

// The value of the n-th (from 1) "name=" (case ignored) of the request's body: "%XX" a byte,
// "+" a blank, up to the end, a blank, "?" or "&", at most maxChars (capped at 1,000)
// characters, trailing bytes of 0x20 and below removed. False (empty) when absent or empty.
bool ParsePostValueMulti(std::string_view request, std::string_view name, unsigned n,
                         std::string* value, size_t maxChars = kPostValueMax);
bool ParsePostValue(std::string_view request, std::string_view name, std::string* value,
                    size_t maxChars = kPostValueMax);

// The value of the first header line of the block that starts with name (with its colon,
// case ignored), blanks after it skipped, control bytes left out; one folded continuation
// line is joined with one blank. "" when absent.
std::string GetHeaderValueEx(std::string_view headers, std::string_view name);

// True when the host text (optionally ":port") is a dotted IPv4 address or pattern ("*"
// parts, missing parts 0, each part 0-255, the first not 0); *text is then rewritten as the
// four parts (and ":port" when not 0).
bool IsIPAddressPattern(std::string* text);

// The client's MMS version byte (0x90 1.0 ... 0x93 1.3; 0 unknown) as text; "1.0" for others.
const char* MMSVersionText(uint8_t version);
// In place on the first block of a stored retrieve PDU: removes the well-known headers before
// Content-Type that a retrieved message must not carry or that are newer than the client's
// version (1.0: above 0x98, 1.1: above 0xA1, 1.2: above 0xB3) and sets the MMS-Version value
// to the client's byte. Returns the bytes removed. Nothing changes for version 0.
size_t FitMMSHeadersToVersion(std::vector<unsigned char>* block, uint8_t version);
// Sends the response header and the stored MMS file fitted to the client's version; when
// headers were removed, the header's "Content-Length:" line (which callers put last) is
// rewritten to the bytes actually sent. False on a send or read error.
bool SendMMSFileSetVersion(int socket, void* tls, int file, std::string_view header, uint8_t version);

// The relay's access lists ([ORLIX] AdminIPAddressList, SMTPIPAddressList, ORLIXIPRestrict):
// true when the list is empty or one of its patterns matches the peer's dotted address.
bool IsPeerInRelayList(const std::vector<std::string>& list, std::string_view peer);
bool IsAdminIPAllowed(std::string_view peer);
bool IsSMTPIPAllowed(std::string_view peer);
bool IsRelayClientIPAllowed(std::string_view peer);

// A hex dump of the bytes into the debug log, only with both "Debug" and "DebugFull" on
// (the foundation's layout: 16 bytes a line, two groups of eight, the characters from column
// 60). An "Authorization:" line's value is masked in the dump.
void DumpPacketHex(const char* tag, const void* bytes, size_t count);
// True when DumpPacketHex writes anything: callers that prepare a copy to dump ask first.
bool PacketDumpsOn();

// The relay's idle limit of a request read: 180 s from the last byte received, at any point.
inline constexpr int64_t kRelayRequestIdleMs = 180000;
// The relay's time limits of a request read: the idle limit, and the whole request's time
// from its first byte ([ORLIX] "WebRequestTimeout" and "WebMinimumBodyRate").
HttpReadLimits RelayRequestReadLimits();
// One whole request (ProcessRead: pipelined bytes carried in *carry, chunk framing removed,
// [TOLLAN] HttpMaxBodySize as the size cap) under the relay's time limits. False with no
// buffer on time-out, close, error, shutdown or a message over the cap (*tooLarge set).
bool RelayProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry,
                      unsigned* carryLength, bool* tooLarge = nullptr);

// Reads and drops what the peer has already sent: 1 when nothing more is waiting, 0 when
// the peer closed or an error occurred.
int DrainSocket(int socket);
