// Text into and out of markup: XML and WML escaping of UTF-8 text for the pages and documents
// the relay builds from messages, and HTML reduced to plain text for mail bodies that become
// SMS or MMS text.
//
// Subtle: an operator's template may carry markup of its own between "[[[" and "]]]", which
// arrives as the element itself; a message's own text must never be given that power, so
// every caller says which kind of text it escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether "[[[" and "]]]" open and close raw markup ("<" and ">", nothing escaped between).
enum class XmlMarkup {
  kEscapeAll,          // text from a message or any other outside source
  kOperatorTemplate,   // an operator's own template text
};

// The XML/WML form of a UTF-8 text: "&" "&amp;", '"' "&quot;", "<" "&lt;", ">" "&gt;", "'"
// "&apos;", "$" "$$" (the WML variable escape), a tab a blank, every character from U+0080
// "&#<code point>;"; other characters unchanged.
std::string XMLEscapedText(std::string_view text, XmlMarkup markup);
// Writes XMLEscapedText with one write; the bytes written, 0 when the write failed.
size_t WriteXMLEscapedToFile(int file, std::string_view text, XmlMarkup markup);

// In place in a buffer of size bytes: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;";
// a character whose entity would no longer let the text and its terminator fit becomes "-".
void EncodeXMLEntities(char* text, size_t size);

// Removes every element `name` (case ignored) with its content: "<name .../>" with the
// blanks and line ends after it, "<name ...>...</name>" with the blanks after it. An opening
// tag without ">" or without its closing tag cuts the text there.
void RemoveHTMLElement(std::string* text, std::string_view name);
// HTML to text: only the body, without CDATA sections, comments, style, script, object and
// noscript elements; "<p>", "</p>" and "<br" become a line break (CR LF) in place of the blanks
// before them; other tags are dropped and entities decoded.
void ConvertHTMLToText(std::string* text);
