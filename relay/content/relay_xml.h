// The relay's XML element finder for MM7 SOAP documents: the shared reader with the relay's
// rule for namespace prefixes (a tag that begins with the name is judged on that alone).
#pragma once

#include <string_view>

// The content of the element on the "/"-separated path (names compared ignoring case);
// index counts matches of the last name from 0. Trailing blanks and control bytes are cut;
// a self-closing element gives an empty span. False when not found.
bool RelayFindXMLElement(std::string_view path, unsigned index, std::string_view text, std::string_view* content);
// The element RelayFindXMLElement would give for the next index, given the span it (or this)
// gave for the one before; walking n elements reads the text once.
bool RelayFindNextXMLElement(std::string_view path, std::string_view text, std::string_view previous,
                             std::string_view* content);
