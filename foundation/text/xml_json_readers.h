// Small readers of XML and JSON texts: they find an element or a value by a "/"-separated
// path (names compared ignoring case, at most 1023 characters) directly in the text and
// give back a span of it, or a decoded copy. They build no tree and validate nothing:
// namespace prefixes, quoted attributes, CDATA and broken documents are taken in their stride.
//
// Subtle: every reader works on the bounded view it is given and never reads past its end
// or writes into it, so a text that is not zero-terminated (a request body inside a larger
// buffer) is read safely and by many threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The content of the element on the path; index counts matching elements of the last
// component (0 for the first). An empty element ("<a/>") gives an empty span at its ">";
// comments and CDATA sections inside are stepped over whole; content whose end tag is
// missing runs to the end of the text.
bool FindXMLElement(std::string_view path, unsigned index, std::string_view text, std::string_view* span);
// How an element name is recognised after "<". kBareOrPrefixed: the name itself, or after a
// namespace prefix of letters and digits. kBareNameDecides (the relay's MM7 reader): a tag
// that begins with the name is judged on that alone and skipped when the name goes on with a
// letter or digit, so a prefix that itself begins with the name ("<Tox:To>" for "To") hides it.
enum class XmlNameRule { kBareOrPrefixed, kBareNameDecides };
bool FindXMLElement(std::string_view path, unsigned index, std::string_view text, std::string_view* span,
                    XmlNameRule rule);
// The element FindXMLElement would give for the next index, given the span it (or this) gave
// for the one before: found from there, so walking n elements reads the text once, not n times.
// (A "<" inside the previous element's quoted attribute values is not taken for a tag here.)
bool FindNextXMLElement(std::string_view path, std::string_view text, std::string_view previous,
                        std::string_view* span);
bool FindNextXMLElement(std::string_view path, std::string_view text, std::string_view previous,
                        std::string_view* span, XmlNameRule rule);
// A copy of the content of the first element on the path, at most size - 1 characters (a
// UTF-8 character is never split); with stripMarkup every tag inside is removed with the
// blanks and control characters after it. Entities stay as written (DecodeXMLEntities).
bool GetXMLElementText(std::string_view path, bool stripMarkup, std::string_view text, std::string* out,
                       size_t size);

// The value of the key on the path (a quoted name followed by ":"): a string's characters
// inside its quotes, escapes still written; an unquoted scalar up to ",", "}", "]", a blank
// or a control character; for an object, or an array of objects where index picks the
// object, the members between its braces. A document cut short fails or ends at its end.
bool FindJSONValue(std::string_view path, unsigned index, std::string_view text, std::string_view* span);
// The value FindJSONValue would give for index, given the span of index - 1: for a path of one
// name the next object of the array is found from there (a longer path is searched again).
bool FindNextJSONValue(std::string_view path, unsigned index, std::string_view text, std::string_view previous,
                       std::string_view* span);
// The value of index 0, unescaped, at most size - 1 bytes (a UTF-8 character is never
// split); "null" gives "" and false.
bool GetJSONString(std::string_view path, std::string_view text, std::string* out, size_t size);
// JSON string escapes decoded in place: "\u" escapes to UTF-8, a surrogate pair to one
// character, a lone surrogate to "-", "\u0000" to nothing.
void JSONUnescape(std::string* text);

// The position in text of the next tag's name at or after from ("/name" for an end tag,
// "![CDATA[" for a CDATA section), the name (at most 100 characters) in name; npos for none.
size_t NextXMLTag(std::string_view text, size_t from, std::string* name);
// The n-th attribute (1 for the first) of the tag whose name starts at tagPosition.
bool GetXMLAttributeN(std::string_view text, size_t tagPosition, unsigned n, std::string* name, std::string* value);
// The decoded value of the named attribute of the first tag of that name that has it.
bool GetXMLAttribute(std::string_view text, std::string_view tagName, std::string_view attributeName,
                     std::string* value);
// Character references and the named entities decoded in place, in one pass ("&amp;lt;"
// gives "&lt;"); a reference to no character gives "-", "&#0;" nothing.
void DecodeXMLEntities(std::string* text);
