// Page and URL templates: every occurrence of a place-holder token ("@@Sender@@") in a text
// is replaced by a value inserted as it is, URL-encoded, JSON-escaped or HTML-escaped (the
// last with an optional column width written after the token: "@@Name@@:10", "@@Name@@:-10").
// URLEncodeValue is the one URL encoder of the code base.
//
// Subtle: the search goes on after each inserted value, so a value that holds the token
// itself is inserted once and never expanded again; and tokens are matched at the last two
// "@" of a run of at-signs, so a token written right after another token's "@@" is found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/text/markup_text.h"

// Buffer forms. text is a zero-terminated text in a buffer of size bytes; the result is cut
// to size - 1 characters. token is the whole token with both "@@" pairs; an empty token
// changes nothing. When working memory runs out the occurrences not yet replaced stay.
//
// Token found ignoring case; the value inserted unchanged.
void ReplaceToken(char* text, std::string_view token, std::string_view value, size_t size);
// Token found ignoring case; the value URL-encoded (URLEncodeValue).
void ReplaceTokenURLEncoded(char* text, std::string_view token, std::string_view value,
                            size_t size);
// Token found ignoring case; the value JSON-escaped (JSONEscapeValue).
void ReplaceTokenJSONEscaped(char* text, std::string_view token, std::string_view value,
                             size_t size);
// The token is found as given, in all lower case or in all upper case (exact comparison
// each, mixed spellings other than the given one are not found); the value HTML-escaped
// (HTMLEscapeValue). A width may follow the token: ":" then an optional "-" then decimal
// digits, removed with the token (a lone ":" or ":-" too). With a width n > 0 at most n
// value characters are written (an entity counts as one, a UTF-8 sequence as one) and the
// rest is filled with blanks: after the value, or with "-" in front of it.
void ReplaceTokenHTMLEscaped(char* text, std::string_view token, std::string_view value,
                             size_t size);

// The same on a std::string, without a length limit.
void ReplaceToken(std::string& text, std::string_view token, std::string_view value);
void ReplaceTokenURLEncoded(std::string& text, std::string_view token, std::string_view value);
void ReplaceTokenJSONEscaped(std::string& text, std::string_view token, std::string_view value);
void ReplaceTokenHTMLEscaped(std::string& text, std::string_view token, std::string_view value);

// Every occurrence of the pattern, found as given, else in all lower case, else in all
// upper case (each search resumes after the last inserted replacement, so a replacement that
// holds the pattern is inserted once), replaced; the text is kept within limit characters.
// An empty pattern changes nothing.
void ReplaceAllNoCase(std::string& text, std::string_view pattern, std::string_view replacement,
                      size_t limit = std::string::npos);
// Buffer form: text in a buffer of size bytes, cut to size - 1 characters.
void ReplaceAllNoCase(char* text, std::string_view pattern, std::string_view replacement,
                      size_t size);

// The token found as ReplaceAllNoCase finds patterns, with an optional width after it (":"
// then an optional "-" then decimal digits, removed with the token); the UTF-8 value XML-
// escaped ('"', "&", "'", "<", ">" as entities, every character from U+0080 as "&#n;"). With a
// width n > 0 at most n characters are used and blanks make up the rest, after the value or,
// with "-", before it. With kOperatorTemplate, "[[[" and "]]]" in the value become "<" and ">"
// with nothing escaped between them; a message's text is never given that (kEscapeAll).
void ReplaceTokenXMLEscaped(std::string& text, std::string_view token, std::string_view value,
                            XmlMarkup markup, size_t limit = std::string::npos);

// URL encoding of a value: "$", "'", "(", ")", "-", ".", "/", digits, "=", "@", letters,
// "[", "]", "^", "_", "`", "{", "|", "}", "~" and 0x7F stay; every other byte (blank
// included, which becomes "%20") is written as "%" and two upper-case hex digits.
std::string URLEncodeValue(std::string_view value);
// Appends the URL-encoded value to out.
void AppendURLEncoded(std::string& out, std::string_view value);

// JSON escaping: backspace, tab, LF, form feed and CR become "\b", "\t", "\n", "\f", "\r";
// the double quote and the backslash get a backslash in front; other bytes 0x01-0x1F become
// a blank; everything else (bytes from 0x80 included) is copied.
std::string JSONEscapeValue(std::string_view value);

// HTML escaping: '"', "&", "<", ">" and "'" become "&quot;", "&amp;", "&lt;", "&gt;" and
// "&#39;"; everything else is copied.
std::string HTMLEscapeValue(std::string_view value);
