// WAP push content compilers: Service Indication, Service Loading and Cache Operation, with
// the token tables of SI 1.0, SL 1.0 and CO 1.0.
//
// Subtle: an action attribute is written at once with its default (signal-medium,
// execute-high) and only then replaced by its value, so a bare "action" or an unknown value
// still tells the handset something sensible.
#include <cstdlib>
#include <string>

#include "foundation/base/settings_source.h"
#include "gateway/wap/wap_settings.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_vocabulary.h"

namespace {

// ---- Service Indication ------------------------------------------------------------------
constexpr WbxmlNameToken kSITags[] = {{"si", 0x05}, {"indication", 0x06}, {"info", 0x07}, {"item", 0x08}};
constexpr WbxmlNameToken kSIActions[] = {
    {"signal-none", 0x05}, {"signal-low", 0x06}, {"signal-medium", 0x07}, {"signal-high", 0x08}, {"delete", 0x09}};
constexpr unsigned char kSIActionDefault = 0x07;
constexpr WbxmlNameToken kSIHrefPrefixes[] = {
    {"http://www.", 0x0D}, {"http://", 0x0C}, {"https://www.", 0x0F}, {"https://", 0x0E}};

// ---- Service Loading ---------------------------------------------------------------------
constexpr WbxmlNameToken kSLTags[] = {{"sl", 0x05}};
constexpr WbxmlNameToken kSLActions[] = {{"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}};
constexpr unsigned char kSLActionDefault = 0x06;
constexpr WbxmlNameToken kSLHrefPrefixes[] = {
    {"http://www.", 0x0A}, {"http://", 0x09}, {"https://www.", 0x0C}, {"https://", 0x0B}};

// ---- Cache Operation ---------------------------------------------------------------------
constexpr WbxmlNameToken kCOTags[] = {{"co", 0x05}, {"invalidate-object", 0x06}, {"invalidate-service", 0x07}};
constexpr WbxmlNameToken kCOUriPrefixes[] = {
    {"http://www.", 0x07}, {"http://", 0x06}, {"https://www.", 0x09}, {"https://", 0x08}};

unsigned SITagToken(const char* name, unsigned, unsigned*) { return FindNameToken(kSITags, name); }
unsigned SLTagToken(const char* name, unsigned, unsigned*) { return FindNameToken(kSLTags, name); }
unsigned COTagToken(const char* name, unsigned, unsigned*) { return FindNameToken(kCOTags, name); }

// action: the default token at once, replaced by the token of a known value.
const char* ReadAction(const char* afterName, std::span<const WbxmlNameToken> actions, unsigned char defaultToken,
                       WbxmlSink& attributes) {
  const uint32_t at = attributes.size();
  attributes.Put(defaultToken);
  std::string value(kWbxmlAttributeValueSize, '\0');
  bool hasValue = false;
  const char* next = ReadAttributeValueAfterName(afterName, value.data(), &hasValue);
  if (hasValue) {
    const unsigned token = FindNameToken(actions, value.c_str());
    if (token != 0) attributes.Replace(at, static_cast<unsigned char>(token));
  }
  return next;
}

// An attribute whose value is written by `write` when there is one.
template <typename Write>
const char* ReadValued(const char* afterName, Write write) {
  std::string value(kWbxmlAttributeValueSize, '\0');
  bool hasValue = false;
  const char* next = ReadAttributeValueAfterName(afterName, value.data(), &hasValue);
  if (hasValue) write(value.data());
  return next;
}

const char* ReadSIAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) {
  if (const char* after = MatchAttributeName(position, "action")) {
    return ReadAction(after, kSIActions, kSIActionDefault, attributes);
  }
  if (const char* after = MatchAttributeName(position, "created")) {
    return ReadValued(after, [&](char* value) { WriteOpaqueDate(value, 0x0A, attributes); });
  }
  if (const char* after = MatchAttributeName(position, "si-expires")) {
    return ReadValued(after, [&](char* value) { WriteOpaqueDate(value, 0x10, attributes); });
  }
  if (const char* after = MatchAttributeName(position, "si-id")) {
    return ReadValued(after, [&](char* value) {
      attributes.Put(0x11);
      WBXMLEncodeAttributeText(state.TextOptions(), value, attributes);
    });
  }
  if (const char* after = MatchAttributeName(position, "class")) {
    return ReadValued(after, [&](char* value) {
      attributes.Put(0x12);
      WBXMLEncodeAttributeText(state.TextOptions(), value, attributes);
    });
  }
  if (const char* after = MatchAttributeName(position, "href")) {
    return ReadValued(after, [&](char* value) {
      WriteValueWithPrefixTokens(state, value, kSIHrefPrefixes, 0x0B, attributes);
    });
  }
  return nullptr;
}

const char* ReadSLAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) {
  if (const char* after = MatchAttributeName(position, "action")) {
    return ReadAction(after, kSLActions, kSLActionDefault, attributes);
  }
  if (const char* after = MatchAttributeName(position, "href")) {
    return ReadValued(after, [&](char* value) {
      WriteValueWithPrefixTokens(state, value, kSLHrefPrefixes, 0x08, attributes);
    });
  }
  return nullptr;
}

const char* ReadCOAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) {
  if (const char* after = MatchAttributeName(position, "uri")) {
    return ReadValued(after, [&](char* value) {
      WriteValueWithPrefixTokens(state, value, kCOUriPrefixes, 0x05, attributes);
    });
  }
  return nullptr;
}

uint32_t CompilePush(WbxmlVocabulary vocabulary, const char* xml, unsigned char* output, uint32_t outputSize,
                     uint32_t& outputLength, bool inputIsUTF8, bool outputUTF8) {
  vocabulary.version = WapPushWbxmlVersionOctet();
  if (ReadGatewaySetting(kWapPushUseUtf8Setting).Yes()) {
    vocabulary.charset = kWbxmlCharsetUTF8;
  } else {
    vocabulary.charset = kWbxmlCharsetLatin1;
    outputUTF8 = false;
  }
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

}  // namespace

unsigned char WapPushWbxmlVersionOctet() {
  const std::string setting = ReadGatewaySetting(kWapPushWbxmlVersionSetting).text;
  if (setting.empty()) return 0x02;
  char* end = nullptr;
  const unsigned long major = strtoul(setting.c_str(), &end, 10);
  if (end == setting.c_str() || major == 0) return 0x02;
  unsigned long minor = 0;
  const size_t dot = setting.find('.');
  if (dot != std::string::npos) minor = strtoul(setting.c_str() + dot + 1, nullptr, 10);
  return static_cast<unsigned char>((major - 1) * 16 + minor);
}

uint32_t PushSICompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8) {
  return CompilePush(NamedWbxmlVocabulary("PushSICompile", "<si", "si", 0x05, SITagToken, ReadSIAttribute), xml,
                     output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t PushSLCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8) {
  return CompilePush(NamedWbxmlVocabulary("PushSLCompile", "<sl", "sl", 0x06, SLTagToken, ReadSLAttribute), xml,
                     output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t PushCOCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8) {
  return CompilePush(NamedWbxmlVocabulary("PushCOCompile", "<co", "co", 0x07, COTagToken, ReadCOAttribute), xml,
                     output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}
