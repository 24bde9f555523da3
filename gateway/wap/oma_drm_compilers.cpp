// Compilers of the OMA content-protection and notification documents: DRM 1.0 rights
// objects (the REL 1.0 WBXML tokens), ROAP triggers of DRM 2 and e-mail notifications
// (EMN 1.0).
//
// Subtle: ROAP tells "id" from "Id" and "algorithm" from "Algorithm" (different tokens), so
// those two are matched with exact case first and every other case of them afterwards.
#include <cstring>
#include <string>

#include "foundation/mime/mime.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_vocabulary.h"

namespace {

constexpr const char* kOdrlExNamespace = "http://odrl.net/1.1/ODRL-EX";
constexpr const char* kOdrlDdNamespace = "http://odrl.net/1.1/ODRL-DD";

// ---- Rights ------------------------------------------------------------------------------
constexpr WbxmlNameToken kRightsTags[] = {
    {"o-ex:rights", 0x05},     {"o-ex:context", 0x06},   {"o-dd:version", 0x07},  {"o-dd:uid", 0x08},
    {"o-ex:agreement", 0x09},  {"o-ex:asset", 0x0A},     {"ds:KeyInfo", 0x0B},    {"ds:KeyValue", 0x0C},
    {"o-ex:permission", 0x0D}, {"o-dd:play", 0x0E},      {"o-dd:display", 0x0F},  {"o-dd:execute", 0x10},
    {"o-dd:print", 0x11},      {"o-ex:constraint", 0x12}, {"o-dd:count", 0x13},   {"o-dd:datetime", 0x14},
    {"o-dd:start", 0x15},      {"o-dd:end", 0x16},       {"o-dd:interval", 0x17}};
constexpr unsigned kKeyValueToken = 0x0C;

struct NamespaceAttribute {
  const char* name;
  unsigned char token;
  const char* uri;
  unsigned char valueToken;
};
constexpr NamespaceAttribute kRightsAttributes[] = {
    {"xmlns:o-ex", 0x05, kOdrlExNamespace, 0x85},
    {"xmlns:o-dd", 0x06, kOdrlDdNamespace, 0x86},
    {"xmlns:ds", 0x07, "http://www.w3.org/2000/09/xmldsig#/", 0x87}};

unsigned RightsTagToken(const char* name, unsigned, unsigned*) { return FindNameToken(kRightsTags, name); }

const char* ReadRightsAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) {
  for (const NamespaceAttribute& attribute : kRightsAttributes) {
    const char* after = MatchAttributeName(position, attribute.name);
    if (after == nullptr) continue;
    attributes.Put(attribute.token);
    std::string value(kWbxmlAttributeValueSize, '\0');
    bool hasValue = false;
    const char* next = ReadAttributeValueAfterName(after, value.data(), &hasValue);
    if (hasValue) {
      if (strcasecmp(value.c_str(), attribute.uri) == 0) {
        attributes.Put(attribute.valueToken);
      } else {
        WBXMLEncodeAttributeText(state.TextOptions(), value.c_str(), attributes);
      }
    }
    return next;
  }
  return nullptr;
}

// The key of ds:KeyValue travels as its decoded bytes; other content as text.
void WriteRightsContent(WbxmlCompileState& state, std::string_view run, bool cdata, WbxmlSink& out) {
  if (!cdata && state.afterStartTag && state.startToken == kKeyValueToken) {
    const std::string key = Base64DecodeBuffer(run);
    if (key.empty()) return;
    out.Put(kWbxmlOpaque);
    out.PutMultiByte(static_cast<uint32_t>(key.size()));
    out.Append(key);
    return;
  }
  if (!run.empty()) WBXMLEncodeContentText(state.TextOptions(), run, out);
}

// ---- ROAP trigger ------------------------------------------------------------------------
constexpr WbxmlNameToken kRoapTags[] = {
    {"roap:roapTrigger", 0x05},  {"roapTrigger", 0x05},        {"registrationRequest", 0x06},
    {"roAcquisition", 0x07},     {"joinDomain", 0x08},         {"leaveDomain", 0x09},
    {"signature", 0x0A},         {"encKey", 0x0B},             {"riID", 0x0C},
    {"riAlias", 0x0D},           {"nonce", 0x0E},              {"roapURL", 0x0F},
    {"domainID", 0x10},          {"domainAlias", 0x11},        {"roap:domainID", 0x12},
    {"roID", 0x13},              {"roAlias", 0x14},            {"contentID", 0x15},
    {"roap:X509SPKIHash", 0x16}, {"X509SPKIHash", 0x16},       {"keyIdentifier", 0x17},
    {"hash", 0x18},              {"ds:SignedInfo", 0x19},      {"ds:SignatureValue", 0x1A},
    {"ds:KeyInfo", 0x1B},        {"ds:CanonicalisationMethod", 0x1C}, {"ds:CanonicalizationMethod", 0x1C},
    {"ds:SignatureMethod", 0x1D}, {"ds:Reference", 0x1E},      {"ds:RetrievalMethod", 0x1F},
    {"ds:Transforms", 0x20},     {"ds:DigestMethod", 0x21},    {"ds:DigestValue", 0x22},
    {"ds:Transform", 0x23},      {"xenc:EncryptionMethod", 0x24}, {"xenc:CipherData", 0x25},
    {"xenc:CipherValue", 0x26},  {"extendedTrigger", 0x27},    {"trgLeaveDomain", 0x28},
    {"deviceID", 0x29}};

enum class NameCase { kAny, kExact };
struct RoapAttribute {
  const char* name;
  unsigned char token;
  NameCase match;
};
// In this order: the exact-case "id" and "algorithm" before their other cases.
constexpr RoapAttribute kRoapAttributes[] = {
    {"xsi:type", 0x05, NameCase::kAny},    {"xmlns:roap", 0x06, NameCase::kAny},
    {"xmlns:xsi", 0x07, NameCase::kAny},   {"xmlns:xenc", 0x08, NameCase::kAny},
    {"xmlns:ds", 0x09, NameCase::kAny},    {"xmlns:o-ex", 0x0A, NameCase::kAny},
    {"xmlns:o-dd", 0x0B, NameCase::kAny},  {"xmlns:oma-dd", 0x0C, NameCase::kAny},
    {"version", 0x0D, NameCase::kAny},     {"proxy", 0x0E, NameCase::kAny},
    {"id", 0x0F, NameCase::kExact},        {"id", 0x10, NameCase::kAny},
    {"algorithm", 0x11, NameCase::kExact}, {"algorithm", 0x12, NameCase::kAny},
    {"URI", 0x13, NameCase::kAny},         {"type", 0x14, NameCase::kAny}};

constexpr WbxmlNameToken kRoapValues[] = {
    {"urn:oma:bac:dldrm:roap-1.0", 0x85},
    {kOdrlExNamespace, 0x86},
    {kOdrlDdNamespace, 0x87},
    {"http://www.openmobilealliance.com/oma-dd", 0x88},
    {"http://www.w3.org/2000/09/xmldsig#", 0x89},
    {"http://www.w3.org/2001/04/xmlenc#", 0x8A},
    {"http://www.w3.org/2001/XMLSchema", 0x8B},
    {"http://www.w3.org/2001/XMLSchema-instance", 0x8B},
    {"roap:X509SPKIHash", 0x8C},
    {"http://www.w3.org/2000/09/xmldsig#sha1", 0x8D},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", 0x8E},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", 0x8F},
    {"1.0", 0x90},
    {"1.1", 0x90},
    {"2.0", 0x91},
    {"2.1", 0x92},
    {"identificationRequest", 0x93},
    {"roUploadRequest", 0x94},
    {"meteringReport", 0x95},
    {"leaveDomain", 0x96}};

unsigned RoapTagToken(const char* name, unsigned, unsigned*) { return FindNameToken(kRoapTags, name); }

const char* ReadRoapAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) {
  for (const RoapAttribute& attribute : kRoapAttributes) {
    const size_t length = strlen(attribute.name);
    const bool found = attribute.match == NameCase::kExact ? strncmp(position, attribute.name, length) == 0
                                                           : strncasecmp(position, attribute.name, length) == 0;
    if (!found) continue;
    attributes.Put(attribute.token);
    std::string value(kWbxmlAttributeValueSize, '\0');
    bool hasValue = false;
    const char* next = ReadAttributeValueAfterName(position + length, value.data(), &hasValue);
    if (hasValue) {
      const unsigned token = FindNameToken(kRoapValues, value.c_str());
      if (token != 0) {
        attributes.Put(static_cast<unsigned char>(token));
      } else {
        WBXMLEncodeAttributeText(state.TextOptions(), value.c_str(), attributes);
      }
    }
    return next;
  }
  return nullptr;
}

// ---- E-mail notification -----------------------------------------------------------------
constexpr WbxmlNameToken kEmnTags[] = {{"emn", 0x05}};
constexpr WbxmlNameToken kMailboxPrefixes[] = {
    {"http://www.", 0x0B}, {"http://", 0x0A}, {"https://www.", 0x0D}, {"https://", 0x0C},
    {"mailat:", 0x07},     {"pop://", 0x08},  {"imap://", 0x09}};

unsigned EmnTagToken(const char* name, unsigned, unsigned*) { return FindNameToken(kEmnTags, name); }

const char* ReadEmnAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) {
  const char* afterTimestamp = MatchAttributeName(position, "timestamp");
  const char* afterMailbox = afterTimestamp == nullptr ? MatchAttributeName(position, "mailbox") : nullptr;
  if (afterTimestamp == nullptr && afterMailbox == nullptr) return nullptr;
  std::string value(kWbxmlAttributeValueSize, '\0');
  bool hasValue = false;
  const char* next =
      ReadAttributeValueAfterName(afterTimestamp != nullptr ? afterTimestamp : afterMailbox, value.data(), &hasValue);
  if (!hasValue) return next;
  if (afterTimestamp != nullptr) {
    WriteOpaqueDate(value.data(), 0x05, attributes);
  } else {
    WriteValueWithPrefixTokens(state, value.c_str(), kMailboxPrefixes, 0x06, attributes);
  }
  return next;
}

// The OMA documents are WBXML 1.3 in UTF-8.
WbxmlVocabulary OmaVocabulary(const char* compilerName, const char* rootStart, const char* rootName,
                              unsigned char publicId, unsigned (*tagToken)(const char*, unsigned, unsigned*),
                              const char* (*readAttribute)(WbxmlCompileState&, const char*, WbxmlSink&)) {
  WbxmlVocabulary vocabulary =
      NamedWbxmlVocabulary(compilerName, rootStart, rootName, publicId, tagToken, readAttribute);
  vocabulary.version = 0x03;
  vocabulary.charset = kWbxmlCharsetUTF8;
  return vocabulary;
}

}  // namespace

uint32_t OMADRMCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8) {
  WbxmlVocabulary vocabulary =
      OmaVocabulary("OMADRMCompile", "<o-ex:rights", "o-ex:rights", 0x0E, RightsTagToken, ReadRightsAttribute);
  vocabulary.writeContent = WriteRightsContent;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t OMAROAPCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                        bool inputIsUTF8, bool outputUTF8) {
  WbxmlVocabulary vocabulary = OmaVocabulary("OMAROAPCompile", "<roap:roapTrigger", "roap:roapTrigger", 0x13,
                                             RoapTagToken, ReadRoapAttribute);
  vocabulary.foldEmptyPairs = true;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t OMAEMNCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8) {
  return CompileWbxmlDocument(OmaVocabulary("OMAEMNCompile", "<emn", "emn", 0x0D, EmnTagToken, ReadEmnAttribute),
                              xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}
