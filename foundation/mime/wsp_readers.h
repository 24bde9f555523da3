// Readers of the binary WSP value forms (also used by MMS encapsulation) and the two
// well-known tables they need: charset names by MIBenum and content-type names by code,
// both ways. The writers of the same forms are in wsp_writers.h.
// Used on WAP push and MMS notification PDUs that arrive from modems, SMS centres and UDP.
//
// Subtle: the input comes from the network, so no reader ever looks at or past `end`. A
// length that reaches past the end is cut to what is left, and an item that runs off the
// end is taken to end there. A decoder's cursor must be below `end` when it is called
// (callers check that before they read an item); the skipper and the field finder accept
// any position.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for any name GetCharsetName or GetWSPContentTypeName gives, zero octet included.
inline constexpr std::size_t kWSPNameSize = 64;

// A Long-integer: a length octet n (not checked), then up to n octets while below `end`,
// most significant first, shifted into 32 bits (octets beyond the fourth push the first out).
uint32_t WSPDecodeLongInteger(const unsigned char*& cursor, const unsigned char* end);

// An Integer-value: a Short-integer (high bit set: the low 7 bits, one octet) or a
// Long-integer as above. The cursor stands after the value.
uint32_t WSPDecodeInteger(const unsigned char*& cursor, const unsigned char* end);

// A uintvar: 7-bit groups, most significant first, high bit set on all but the last
// octet; no limit on the octets, the result keeps the low 32 bits. Stops at `end`.
uint32_t WSPDecodeUintvar(const unsigned char*& cursor, const unsigned char* end);

// The uintvar after a 0x1F octet (the caller steps over the 0x1F), reduced to the octets
// left between the cursor after it and `end`. The cursor stands at the value's first octet.
uint32_t WSPDecodeValueLength(const unsigned char*& cursor, const unsigned char* end);

// The end of a value-length form at `cursor` (a short length octet 0x00..0x1E, or 0x1F and a
// uintvar), never beyond `end`; the cursor moves to the value's first octet. A cursor at or
// past `end` gives `end`.
const unsigned char* WSPValueLengthEnd(const unsigned char*& cursor, const unsigned char* end);

// The position after one encoded item starting at `cursor`: one octet for 0x80..0xFF;
// 0x1F, a uintvar length and that many octets; 0x00..0x1E and that many octets; a text up
// to and including its zero octet. Never beyond `end`; a cursor at or past `end` gives `end`.
const unsigned char* SkipWSPFieldValue(const unsigned char* cursor, const unsigned char* end);

// Looks in a block of encoded header fields for the first field whose first octet is
// `code` (a well-known field with the high bit set, e.g. 0x8C X-Mms-Message-Type). The
// search ends after the Content-Type field (0x84), which is the last header of an MMS PDU.
// On a match that fits in `outputCapacity`, copies the whole field (code octet first) to
// `output`, stores its length in `outputLength` and returns true. A field at the end of the
// block is cut there like any item, so a code octet that is the block's last octet gives a
// field of length 1: callers check the length before they read the value. Returns false
// (nothing copied) when the field is absent, follows the Content-Type field or is too long;
// a later field with the same code is never looked at.
bool FindWSPHeaderField(const unsigned char* data, std::size_t length, unsigned char code,
                        unsigned char* output, std::size_t& outputLength,
                        std::size_t outputCapacity);

// The IANA name of a charset MIBenum ("us-ascii", "iso-8859-1".."iso-8859-9", "shift_JIS",
// "utf-8", "iso-10646-ucs-2", "gb2312", "big5"), else "unknown"; copied into `output`
// (`outputSize` bytes, cut and always zero-terminated when outputSize > 0).
void GetCharsetName(uint32_t mibenum, char* output, std::size_t outputSize);

// The well-known content-type text of `code`'s low 7 bits (0x03 and 0x83 both give
// "text/plain"); a code whose low 7 bits are above 0x46 gives "application/unknown".
// Copied into `output` as GetCharsetName does.
void GetWSPContentTypeName(uint32_t code, char* output, std::size_t outputSize);

// The registry name of a code from 0x47 to 0x4E (those GetWSPContentTypeName does not give),
// else null.
const char* GetLaterWSPContentTypeName(uint32_t code);

// The MIBenum of a charset name of the GetCharsetName table, compared ignoring case; 0 when
// unknown ("UTF-8" is 106, "utf8" is 0).
uint32_t GetCharsetMIBenum(const char* name);

// The well-known code (0x00 to 0x4E) of a bare content type (no parameters), compared
// ignoring case; 0xFF when it has none. Knows the GetWSPContentTypeName texts and eight
// later registry entries (0x47 "application/vnd.oma.dd+xml" to 0x4E).
uint32_t GetWSPContentTypeCode(const char* text);
