// Building MMS and WSP octets in tests: octet lists and zero-ended texts appended to a PDU.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

using MmsOctets = std::vector<unsigned char>;

// Appends the octets (each taken as its low 8 bits).
void AppendOctets(MmsOctets* out, std::initializer_list<int> octets);
// Appends the text and its zero octet.
void AppendZeroText(MmsOctets* out, const std::string& text);
