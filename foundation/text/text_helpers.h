// Small text helpers every part of both programs calls: the yes/no rule of settings, blank
// and control cutters, case-insensitive search, hex digits and comma-list membership.
//
// Subtle: "blank" and "control" compare bytes as unsigned, so UTF-8 bytes (0x80 and up) are
// ordinary characters, never cut or skipped; and FindNoCase treats a pattern beginning with
// "@@" as a template token, matched at the last two "@" of a run of at-signs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Cuts a UTF-8 text to at most limit bytes without splitting a character.
void CutUtf8(std::string* text, size_t limit);

// True when the text begins with "Y", "y" or "1", or equals "TRUE" or "On" ignoring case.
// Null and the empty text are false.
bool IsTrueSetting(const char* text);
bool IsTrueSetting(std::string_view text);

// First character that is not a blank or tab (null stays null).
const char* SkipBlanks(const char* text);
char* SkipBlanks(char* text);
// First character above 0x20 (null stays null). Both behave the same.
const char* SkipControlAndBlanks(const char* text);
char* SkipControlAndBlanks(char* text);
const char* SkipLeadingBlanks(const char* text);
char* SkipLeadingBlanks(char* text);

// In place: removes trailing characters up to 0x20.
void TrimTrailingSpace(char* text);
// In place: ends the text at its first blank.
void CutAtSpace(char* text);
// In place: ends the text at its first character up to 0x20.
void CutAtBlank(char* text);
// In place: ends the text at its first character below 0x20.
void CutAtControlChar(char* text);

// Position just after the first occurrence of the pattern (ASCII case ignored), or null.
// ASCII case ignored: whole texts equal / text begins with prefix.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
const char* FindAfterNoCase(const char* text, const char* pattern);
char* FindAfterNoCase(char* text, const char* pattern);
// Position of the first occurrence (ASCII case ignored), or null. A pattern beginning with
// "@@" is a template token: it is compared only where a "@@" stands, at the last two "@" of
// a run, so "@@A@@@@B@@" finds "@@B@@" right after the first token.
const char* FindNoCase(const char* text, const char* pattern);
char* FindNoCase(char* text, const char* pattern);

// ASCII case conversion; other bytes unchanged. Inline: the case-blind comparisons below
// call them for every byte of every request they look through.
inline char CharToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char CharToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 0 to 15 for "0"-"9", "a"-"f", "A"-"F", else 0.
unsigned HexDigitValue(char c);
// The value of a hexadecimal digit, -1 for any other character. Inline: readers that stand
// on the standard library alone use it too.
inline int HexDigitOrNone(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
unsigned HexCharValue(char c);
// "0"-"9" or "A"-"F" for 0 to 15, "0" for anything else.
char HexDigitChar(unsigned value);
// Value of the leading hex digits (32-bit, wrapping); 0 when there are none.
uint32_t ParseHexNumber(const char* text);

// True when the value equals an item of the comma-separated list ignoring case. Blanks and
// tabs before an item are skipped; trailing blanks are part of the item. An empty or null
// value is never in a list.
bool IsInCommaList(const char* value, const char* list);
bool IsInCommaList(std::string_view value, std::string_view list);

// qsort comparator over an array of `const char*`: case-insensitive order after leading
// blanks and tabs.
int CompareStringPointersTrimmed(const void* first, const void* second);

// Hooks with empty bodies: the connection thread calls DoNothing with each queue file it
// opened; the message-file loader calls ReturnFalse.
void DoNothing(int file);
bool ReturnFalse(const void* argument);
