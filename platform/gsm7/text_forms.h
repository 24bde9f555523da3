// Text codings of short messages, shared by every protocol engine: UTF-8 to and from the GSM
// 7-bit default alphabet
// (unpacked septets, extension characters behind 0x1B), UCS-2 big-endian and Latin-1;
// septet packing with the fill bits a user data header needs; hex helpers; and which
// alphabet a data_coding value stands for.
//
// Subtle: the protocols carry GSM text unpacked (one septet per octet), while the gateway keeps GSM
// data behind a UDH packed after the header's fill bits, so both forms meet here. Seven
// spare bits at the end of packed data cannot be told from one more character: the packer
// (platform/gsm7) fills them with a blank, and the unpacker drops a final blank or CR on
// that boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gsm7 {

// ---- Hex ------------------------------------------------------------------------------------
// Upper-case digit pairs.
std::string HexEncode(std::string_view octets);
// Either case; false (output emptied) on an odd count or a character that is not a digit.
bool HexDecode(std::string_view hex, std::string* octets);

// ---- UTF-8 ----------------------------------------------------------------------------------
// Code points of a UTF-8 text. Lenient: a byte that does not start a well-formed sequence
// (overlong, surrogate, above U+10FFFF, cut short) stands for its own Latin-1 code point, so
// legacy 8-bit text still codes instead of failing.
std::u32string DecodeUtf8(std::string_view text);
void AppendUtf8(std::string* out, char32_t codePoint);

// ---- GSM 03.38 default alphabet (unpacked: one septet per octet) --------------------------
// False when a character has no GSM form (output holds what was coded before it).
// Extension characters ("€", "[", "{" ...) become 0x1B and their second septet.
bool Utf8ToGsm7(std::string_view text, std::string* septets);
// Septets above 0x7F are read without their high bit; an escape before a septet the
// extension table does not know gives that septet's main-table character.
std::string Gsm7ToUtf8(std::string_view septets);
// Septets the text needs (an extension character counts two); -1 when one has no GSM form.
long Gsm7Length(std::string_view text);

// ---- UCS-2 big-endian -----------------------------------------------------------------------
// Characters outside the basic plane become surrogate pairs (so this is UTF-16BE).
void Utf8ToUcs2(std::string_view text, std::string* ucs2);
// Surrogate pairs joined; a lone surrogate or an odd last octet gives U+FFFD.
std::string Ucs2ToUtf8(std::string_view ucs2);

// ---- Latin-1 --------------------------------------------------------------------------------
// False when a character is above U+00FF.
bool Utf8ToLatin1(std::string_view text, std::string* latin1);
std::string Latin1ToUtf8(std::string_view latin1);

// ---- Septet packing (packing.h packs; this is the engines' reading of the result) -------
// Unpacks every whole septet behind a header of headerOctets octets. When the header and
// data end on a seven-octet boundary a final padding septet is dropped: a blank or CR, or
// "@" (0x00) without a header (seven zero bits).
std::string UnpackSeptets(std::string_view packed, size_t headerOctets);

// ---- Data coding ----------------------------------------------------------------------------
enum class Alphabet {
  kGsm7,     // GSM 03.38 default alphabet
  kAscii,    // IA5 (SMPP data_coding 0x01): 7-bit ASCII octets
  kLatin1,   // ISO-8859-1 (SMPP data_coding 0x03)
  kEightBit, // 8-bit data classes (text is sent as Latin-1, received data stays octets)
  kUcs2,     // UCS-2 / UTF-16 big-endian
  kOther,    // compressed, reserved, or a national SMPP coding the engines do not convert
};
// 0x00-0x0F as SMPP 3.4 defines them (the SMS centre reads data_coding that way); 0x10 and
// above by the GSM 03.38 coding groups (general and automatic-deletion groups by their
// alphabet bits, reserved alphabet as default like the rest of the gateway; message waiting
// groups; the 0xF0 data coding / message class group).
Alphabet AlphabetOfDataCoding(uint8_t dataCoding);

}  // namespace gsm7
