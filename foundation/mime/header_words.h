// Mail header texts with RFC 2047 encoded words ("=?charset?Q?...?=", "=?charset?B?...?=")
// turned into UTF-8, as the relay reads subjects and names of received mail.
//
// Subtle: a header from Japanese mailers may carry raw ISO-2022-JP shift sequences instead of
// encoded words; such a text is converted whole from Shift-JIS and its "=?" left alone.
#pragma once

#include <string>
#include <string_view>

// In place. Each encoded word is decoded and converted from its charset to UTF-8 (bytes of an
// unknown charset are kept as decoded); text outside the words, the blanks between two words
// included, stays. A malformed word (no "?" after its charset or encoding letter) and
// everything after it stay as written.
void DecodeMIMEHeaderWords(std::string* text);

// The text of a Q encoded word ("=?charset?Q?" + this + "?="): printable ASCII stays except
// "=", "?" and "_"; the blank becomes "_"; every other byte "=" and two upper-case hex digits.
// No blank or control byte is left, so the word is one word to every reader.
std::string EncodedWordQText(std::string_view text);
