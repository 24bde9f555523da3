// Character sets the message paths share: the GSM 7-bit default alphabet and its escape
// extension, UTF-8 and UTF-16 code units, Windows code pages (through iconv), septet packing
// into hex-written octets with header fill bits, the Greek capital translation and the
// decision whether a text must go out as UCS-2.
//
// Subtle: output limits are the caller's. Every function that writes text takes the size of
// its output (or a maximum count) and stops inside it; `UTF8ToGSM7` checks its limit before
// each character, so an escape pair started one below the limit ends one above it: its
// output holds the limit plus one character.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// ---- Tables (constant data, from the one GSM alphabet of platform/gsm7) ------------------
// GSM default alphabet to Latin-1; the ten Greek capitals and 0x1B itself give "-".
extern const std::array<unsigned char, 128> GsmToLatin1Table;
// Second byte of an escape pair to Latin-1 (0x65 gives the euro sign 0x80); others "-".
extern const std::array<unsigned char, 128> GsmEscapeTable;
// Latin-1 byte to GSM code; 0x1B means an escape pair whose second byte is in the next table.
extern const std::array<unsigned char, 256> Latin1ToGsmTable;
extern const std::array<unsigned char, 256> Latin1ToGsmEscapeTable;

// Working arrays of the converters (texts longer than these are cut).
constexpr unsigned kCharsetWorkUnits = 8192;
constexpr unsigned kCodePageWorkUnits = 16384;
// Largest count GetGSM7Length reports.
constexpr unsigned kMaxGSM7Length = 16383;
// Output buffer of UTF8ToGSM7 with no limit (8192 units, each at most an escape pair).
constexpr unsigned kGSM7UnlimitedOutputSize = 2 * kCharsetWorkUnits;

// ---- UTF-8 and UTF-16 -------------------------------------------------------------------
// Lenient decoding: a byte below 0xC0 is the code point of its value, continuation bytes
// are not checked, a form cut by the end of the text, or one above 0x10FFFF, gives "-".
// Writes at most maxUnits - 1 units and the terminator; returns the units written.
unsigned UTF8ToUCS2(const char* text, uint16_t* units, unsigned maxUnits);
// Surrogate pairs joined, lone surrogates "-". Stops while fewer than 8 bytes of room remain;
// always zero-terminated (size > 0). Returns the bytes written.
unsigned UCS2ToUTF8(const uint16_t* units, char* text, unsigned size);

// ---- GSM 7-bit (counted strings: one byte per character, not zero-terminated) ----------
// count: in the maximum characters (0 = no limit), out the characters written. The output
// holds the maximum + 1 characters (kGSM7UnlimitedOutputSize without a limit).
// Returns the characters written (as *count).
unsigned UTF8ToGSM7(const char* text, unsigned char* gsm, unsigned* count);
// Characters UTF8ToGSM7 would write, at most kMaxGSM7Length.
unsigned GetGSM7Length(const char* text);
// Count GSM characters to UTF-8 (Greek capitals, escape pairs, the euro sign); always
// zero-terminated within size (a character that does not fit ends the text). Returns bytes.
unsigned GSM7ToUTF8(const unsigned char* gsm, unsigned count, char* text, unsigned size);
// The same with one Latin-1 byte per character: the euro sign 0x80, the Greek codes "-".
unsigned GSM7ToLatin1(const unsigned char* gsm, unsigned count, char* text, unsigned size);

// ---- Septet packing ---------------------------------------------------------------------
// headerOctets: the octets before the text in the user data (the UDH with its length octet;
// 0 without one). The output is emptied first and written as "%02X" pairs; it stops at
// whole octets that fit in size. Returns the hex digits written.
unsigned PackSeptetsToHex(const unsigned char* gsm, unsigned count, char* hex, unsigned size,
                          unsigned headerOctets);
// Most-significant-bit-first packing (CDMA 7-bit text).
unsigned PackSeptetsToHexReversed(const unsigned char* gsm, unsigned count, char* hex,
                                  unsigned size, unsigned headerOctets);
// count: in the maximum characters, out the characters produced; the output holds the
// maximum + 1 bytes (zero-terminated). Returns the characters produced.
unsigned UnpackSeptetsFromHex(const char* hex, unsigned char* gsm, unsigned* count,
                              unsigned headerOctets);
// Alphanumeric address: unpacks up to 8192 characters and converts them with GSM7ToLatin1.
void UnpackSeptetsAddress(const char* hex, char* text, unsigned size, unsigned headerOctets);

// ---- Small helpers ----------------------------------------------------------------------
// Value of the next two hex digits (either case; a non-hex digit counts 0); the position
// moves over each digit that is not the end of the text.
unsigned char HexPairToByte(const char** position);
unsigned char HexPairToByte(char** position);
// True when any byte is 0x80 or above.
bool HasNonASCII(const char* text);

// [TOLLAN] "TranslateGreekCharacters" (default Yes), read at every call: Greek capitals that
// look like Latin letters and the no-break space become their Latin forms. Returns true when
// something was replaced (the text is then rewritten within size).
bool TranslateGreekCharacters(char* text, unsigned size);

// ---- Windows code pages (in place, within size) -----------------------------------------
// The iconv name of a Windows code page number, or null when the number is unknown.
const char* CodePageToIconvName(unsigned codePage);
// Characters without a counterpart become "?" one by one. False when the conversion failed
// (unknown code page, no room): the debug line "Error %u from WideCharToMultiByte" under
// "UTF8ToLocalString", and the text is left unchanged.
bool UTF8ToWindows1252(char* text, unsigned size);
// For 1256 the Arabic-Indic digits U+0660 to U+0669 first become "0" to "9".
bool UTF8ToCodePage(char* text, unsigned size, unsigned codePage);
// To UTF-8; stops while fewer than 8 bytes of room remain. False (text unchanged) when the
// code page is unknown.
bool Windows1252ToUTF8(char* text, unsigned size);
bool CodePageToUTF8(char* text, unsigned size, unsigned codePage);

// Single characters, for encoders that convert character by character (code page 0 is the
// system ANSI code page, CP1252). True when the byte starts a two-byte character of the
// double-byte code pages 932, 936, 949 and 950; false for every other code page.
bool IsDBCSLeadByte(unsigned codePage, unsigned char byte);
// One character of a code page (one byte, or a lead byte and its trail byte) as a UTF-16
// unit. False when the code page is unknown or the bytes are no character of it.
bool CodePageCharToUnit(unsigned codePage, const unsigned char* bytes, unsigned length, uint16_t* unit);
// One UTF-16 unit in a code page (1 or 2 bytes into out); a unit the code page lacks is "?".
// Returns the bytes written, 0 when the code page is unknown.
unsigned UnitToCodePageChar(unsigned codePage, uint16_t unit, unsigned char out[4]);

// Groups of up to four hex digits, one unit each (at most 8000 units), to UTF-8 within
// min(size, 8000) bytes. Returns the bytes written.
unsigned HexUCS2ToUTF8(const char* hex, char* text, unsigned size);

// True when the text must be sent as UCS-2 (GSM round trip, then the optional Windows-1252
// tests "TestUnicodeSMSForASCII" / "TestUnicodeSMSForISO88591"; "DisableHttpUnicodeSMS"
// forces false).
bool UTF8StringRequiresUnicodeEncoding(const char* text);

// ---- The relay's forms of the same converters ----------------------------------------------
// UTF8ToUCS2 into units of room maxUnits + 2: at most maxUnits units, except that a surrogate
// pair may complete the last character; zero-terminated. Returns the units written.
unsigned DecodeUTF8ToUnicode(const char* text, uint16_t* units, unsigned maxUnits);
// UTF8ToGSM7 (count: in the maximum, 0 for none; out the septets written).
void ConvertUTF8ToGSM(const char* text, unsigned char* gsm, unsigned* count);
// GSM7ToUTF8 without a limit of the caller's.
std::string ConvertGSMToUTF8(const unsigned char* gsm, unsigned count);
// GSM 03.38 packing as "%02X" pairs (out emptied first); the start phase (modulo 7) is where
// in a group of eight septets the first one falls: 7 - phase fill bits (none for phase 0) lie
// before it, as after a user data header of that many octets.
void PackGSMSeptetsHex(const unsigned char* gsm, unsigned count, std::string* out, unsigned phase);
// True when the text does not come back byte for byte from GSM (at most 16,384 septets);
// then three debug lines under "UTF8StringRequiresUnicodeEncoding" say what was lost. No
// settings are read: the relay chooses between GSM and UCS-2 by the round trip alone.
bool RelayUTF8StringRequiresUnicodeEncoding(const char* text);
