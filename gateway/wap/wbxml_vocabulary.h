// Helpers the document compilers' vocabularies share: name tables and the attribute
// values whose beginning picks the attribute token.
#pragma once

#include <strings.h>

#include <span>
#include <string_view>

#include "gateway/wap/wbxml_document.h"

struct WbxmlNameToken {
  const char* name;
  unsigned char token;
};

// The token of a name (case ignored), 0 when the table lacks it.
inline unsigned FindNameToken(std::span<const WbxmlNameToken> table, const char* name) {
  for (const WbxmlNameToken& entry : table) {
    if (strcasecmp(entry.name, name) == 0) return entry.token;
  }
  return 0;
}

// A URL-like value: the token of the first prefix it begins with (case ignored) and the rest
// as text, else the plain token and the whole value as text.
inline void WriteValueWithPrefixTokens(const WbxmlCompileState& state, std::string_view value,
                                       std::span<const WbxmlNameToken> prefixes, unsigned char plainToken,
                                       WbxmlSink& attributes) {
  for (const WbxmlNameToken& prefix : prefixes) {
    const std::string_view word(prefix.name);
    if (value.size() >= word.size() && strncasecmp(value.data(), word.data(), word.size()) == 0) {
      attributes.Put(prefix.token);
      WBXMLEncodeAttributeText(state.TextOptions(), value.substr(word.size()), attributes);
      return;
    }
  }
  attributes.Put(plainToken);
  WBXMLEncodeAttributeText(state.TextOptions(), value, attributes);
}

// A date value as OPAQUE BCD after its token; nothing when it holds no digit.
inline void WriteOpaqueDate(char* value, unsigned char token, WbxmlSink& attributes) {
  const unsigned count = PackBCDDateTime(value);
  if (count == 0) return;
  attributes.Put(token);
  attributes.Put(kWbxmlOpaque);
  attributes.PutMultiByte(count);
  attributes.Append(value, count);
}
