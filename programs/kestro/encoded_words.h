// RFC 2047 encoded words ("=?utf-8?Q?...?=", "=?iso-8859-1?B?...?=") in header values of the
// text form: the gateway writes a subject or sender with bytes from 0x80 up this way, and
// headers copied from mail arrive in it.
#pragma once

#include <string>
#include <string_view>

namespace kestro {

struct DecodedWords {
  std::string text;     // the value with every well-formed encoded word decoded
  std::string charset;  // the first encoded word's charset ("" when the value has none)
};

// Decodes the encoded words of a value; blanks between two adjacent encoded words are
// dropped (RFC 2047), anything that is not a well-formed word stays as written. A decoded
// zero byte ends the text, as it would end the WSP text it goes into.
DecodedWords DecodeEncodedWords(std::string_view value);

}  // namespace kestro
