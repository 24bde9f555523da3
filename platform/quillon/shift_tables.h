// QUILLON's national language shift tables of the GSM 7-bit alphabet (3GPP TS 23.038):
// the locking shift tables (a whole alphabet in place of the default one) and the single
// shift tables (what an escape 0x1B reaches in place of the default extension), languages
// 1 Turkish, 2 Spanish, 3 Portuguese, 4 Bengali, 5 Gujarati, 6 Hindi, 7 Kannada, 8 Malayalam,
// 9 Oriya, 10 Punjabi, 11 Tamil, 12 Telugu, 13 Urdu. A receiver learns the tables from the
// UDH elements 0x24 (single shift) and 0x25 (locking shift) carrying the language number.
//
// Subtle: a table may hold a character more than once (the Indic single shift tables repeat
// "*" and the inverted exclamation mark); encoding takes its first position, so decoding
// any position still gives the same character back.
#pragma once

constexpr unsigned kFirstNationalLanguage = 1;
constexpr unsigned kLastNationalLanguage = 13;

// Bits of UTF8ToShiftTableString's result.
constexpr int kShiftTableLockingUsed = 1;
constexpr int kShiftTableSingleUsed = 2;

// 128 characters by septet; 0 marks a reserved position and the escape 0x1B. Language 0 is
// the default alphabet and its extension. Null for an unknown language and for a language
// without a locking table (Spanish).
const char16_t* NationalLockingShiftTable(unsigned language);
const char16_t* NationalSingleShiftTable(unsigned language);

extern "C" {

// Expresses a UTF-8 text in septets with the tables of one national language (1 to 13),
// choosing among: default alphabet with the national single shift table, the national
// locking table with the default extension, and both national tables; the fewest septets
// win, and on a tie the fewest national tables. Characters of the single shift side take
// two septets (0x1B and the code). count: in the room in septets, out the septets written.
// Returns 0 when the language is unknown, the text cannot be expressed or does not fit
// (nothing is cut), else kShiftTableSingleUsed and/or kShiftTableLockingUsed.
int UTF8ToShiftTableString(int language, const char* text, unsigned char* septets,
                           unsigned* count);

// The way back: septets read with the locking table of lockingLanguage and the single shift
// table of singleLanguage (0, or a language without that table, = the default alphabet /
// extension) to UTF-8, always zero-terminated within size; a character that does not fit
// ends the text. An escaped code the single shift table lacks reads from the locking table;
// a reserved position reads as a blank. Returns the bytes written.
unsigned ShiftTableStringToUTF8(int lockingLanguage, int singleLanguage,
                                const unsigned char* septets, unsigned count, char* text,
                                unsigned size);

}  // extern "C"
