// The older over-the-air settings formats: browser and connection settings
// (CHARACTERISTIC-LIST), SyncML client settings, Wireless Village settings and push-to-talk
// settings. All four are WBXML 1.1 with the unknown public id and no string table.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_document.h"

namespace {

struct NamedToken {
  const char* name;
  unsigned char token;
};

template <size_t N>
unsigned TokenOf(const NamedToken (&table)[N], const char* name) {
  for (const NamedToken& row : table) {
    if (strcasecmp(row.name, name) == 0) return row.token;
  }
  return 0;
}

constexpr NamedToken kOtaTags[] = {{"CHARACTERISTIC-LIST", 0x05}, {"CHARACTERISTIC", 0x06}, {"PARM", 0x07}};

constexpr NamedToken kSyncMLSettingsTags[] = {
    {"Addr", 0x05},     {"AddrType", 0x06}, {"Auth", 0x07},         {"AuthLevel", 0x08}, {"AuthScheme", 0x09},
    {"Bearer", 0x0A},   {"ConRef", 0x0B},   {"ConType", 0x0C},      {"Cred", 0x0D},      {"CTType", 0x0E},
    {"CTVer", 0x0F},    {"HostAddr", 0x10}, {"Name", 0x11},         {"Port", 0x12},      {"RefID", 0x13},
    {"RemoteDB", 0x14}, {"SyncSettings", 0x15}, {"URI", 0x16},      {"Username", 0x17},  {"Version", 0x18}};

constexpr NamedToken kWvTags[] = {
    {"WVCommon", 0x05},       {"WVHTTP", 0x06},          {"WVOTAVersion", 0x07},
    {"WVPassword", 0x08},     {"WVPreferredProtocol", 0x09}, {"WVProxy", 0x0A},
    {"WVProxyAddress", 0x0B}, {"WVProxyPassword", 0x0C}, {"WVProxyPort", 0x0D},
    {"WVProxyUser", 0x0E},    {"WVRefName", 0x0F},       {"WVSAPFourWaySupported", 0x10},
    {"WVSAPMobileNumber", 0x11}, {"WVSAPURI", 0x12},     {"WVSettings", 0x13},
    {"WVSettingsName", 0x14}, {"WVSMS", 0x15},           {"WVSMSCMobileNumber", 0x16},
    {"WVSupportedVersion", 0x17}, {"WVUserID", 0x18}};

constexpr NamedToken kPoCTags[] = {{"parm", 0x0E}, {"characteristic", 0x0F}};

constexpr NamedToken kOtaTypeValues[] = {{"ADDRESS", 0x06}, {"URL", 0x07}, {"NAME", 0x08},
                                         {"MMSURL", 0x7C},  {"ID", 0x7D},  {"BOOKMARK", 0x7F}};

constexpr NamedToken kOtaNameValues[] = {
    {"BEARER", 0x12},           {"PROXY", 0x13},          {"PORT", 0x14},
    {"NAME", 0x15},             {"PROXY_TYPE", 0x16},     {"URL", 0x17},
    {"PROXY_AUTHNAME", 0x18},   {"PROXY_AUTHSECRET", 0x19}, {"SMS_SMSC_ADDRESS", 0x1A},
    {"USSD_SERVICE_CODE", 0x1B}, {"GPRS_ACCESSPOINTNAME", 0x1C}, {"PPP_LOGINTYPE", 0x1D},
    {"PROXY_LOGINTYPE", 0x1E},  {"CSD_DIALSTRING", 0x21}, {"PPP_AUTHTYPE", 0x22},
    {"PPP_AUTHNAME", 0x23},     {"PPP_AUTHSECRET", 0x24}, {"CSD_CALLTYPE", 0x28},
    {"CSD_CALLSPEED", 0x29},    {"ISP_NAME", 0x7E},
    // The CSD authentication names share the PPP tokens.
    {"CSD_AUTHTYPE", 0x22},     {"CSD_AUTHNAME", 0x23},   {"CSD_AUTHSECRET", 0x24}};

constexpr NamedToken kOtaValueValues[] = {
    {"GSM/CSD", 0x45}, {"GSM/SMS", 0x46}, {"GSM/USSD", 0x47}, {"IS-136/CSD", 0x48}, {"GPRS", 0x49},
    {"9200", 0x60},    {"9201", 0x61},    {"9202", 0x62},     {"9203", 0x63},       {"AUTOMATIC", 0x64},
    {"MANUAL", 0x65},  {"AUTO", 0x6A},    {"9600", 0x6B},     {"14400", 0x6C},      {"19200", 0x6D},
    {"28800", 0x6E},   {"38400", 0x6F},   {"PAP", 0x70},      {"CHAP", 0x71},       {"ANALOGUE", 0x72},
    {"ISDN", 0x73},    {"43200", 0x74},   {"57600", 0x75},    {"MSISDN_NO", 0x76},  {"IPV4", 0x77},
    {"MS_CHAP", 0x78}};

// Attribute bytes after which a VALUE is looked up.
constexpr unsigned char kValueLookupAfter[] = {0x12, 0x14, 0x16, 0x1D, 0x1E, 0x22, 0x28, 0x29};

unsigned OtaTagToken(const char* name, unsigned, unsigned* page) {
  *page = 0;
  return TokenOf(kOtaTags, name);
}
unsigned SyncMLSettingsTagToken(const char* name, unsigned, unsigned* page) {
  *page = 0;
  return TokenOf(kSyncMLSettingsTags, name);
}
unsigned WvTagToken(const char* name, unsigned, unsigned* page) {
  *page = 0;
  return TokenOf(kWvTags, name);
}
unsigned PoCTagToken(const char* name, unsigned, unsigned* page) {
  *page = 0;
  return TokenOf(kPoCTags, name);
}

void PutText(WbxmlCompileState& state, std::string_view text, WbxmlSink& out) {
  WBXMLEncodeAttributeText(state.TextOptions(), text, out);
}

const char* ReadOtaAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& out) {
  std::string value(kWbxmlAttributeValueSize, '\0');
  bool hasValue = false;
  if (const char* after = MatchAttributeName(position, "TYPE")) {
    const char* next = ReadAttributeValueAfterName(after, value.data(), &hasValue);
    const unsigned token = hasValue ? TokenOf(kOtaTypeValues, value.c_str()) : 0;
    out.Put(static_cast<unsigned char>(token != 0 ? token : 0x06));
    return next;
  }
  if (const char* after = MatchAttributeName(position, "NAME")) {
    const char* next = ReadAttributeValueAfterName(after, value.data(), &hasValue);
    if (!hasValue) return next;
    if (const unsigned token = TokenOf(kOtaNameValues, value.c_str())) {
      out.Put(static_cast<unsigned char>(token));
    } else {
      out.Put(0x10);
      PutText(state, value.c_str(), out);
    }
    return next;
  }
  if (const char* after = MatchAttributeName(position, "VALUE")) {
    const char* next = ReadAttributeValueAfterName(after, value.data(), &hasValue);
    if (!hasValue) return next;
    bool lookUp = false;
    if (out.size() > 0) {
      const unsigned char last = out.data()[out.size() - 1];
      for (unsigned char byte : kValueLookupAfter) lookUp = lookUp || last == byte;
    }
    const unsigned token = lookUp ? TokenOf(kOtaValueValues, value.c_str()) : 0;
    if (token != 0) {
      out.Put(static_cast<unsigned char>(token));
    } else {
      out.Put(0x11);
      PutText(state, value.c_str(), out);
    }
    return next;
  }
  return nullptr;
}

const char* ReadPoCAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& out) {
  static constexpr NamedToken kNames[] = {{"name", 0x0F}, {"type", 0x10}, {"value", 0x11}};
  for (const NamedToken& row : kNames) {
    const char* after = MatchAttributeName(position, row.name);
    if (after == nullptr) continue;
    std::string value(kWbxmlAttributeValueSize, '\0');
    bool hasValue = false;
    const char* next = ReadAttributeValueAfterName(after, value.data(), &hasValue);
    if (hasValue) {
      out.Put(row.token);
      PutText(state, value.c_str(), out);
    }
    return next;
  }
  return nullptr;
}

WbxmlVocabulary OtaVocabulary(const char* compilerName, const char* rootStart, const char* rootName,
                              unsigned (*tagToken)(const char*, unsigned, unsigned*)) {
  WbxmlVocabulary vocabulary;
  vocabulary.compilerName = compilerName;
  vocabulary.rootStart = rootStart;
  vocabulary.rootName = rootName;
  vocabulary.version = 0x01;
  vocabulary.publicId = 0x01;
  vocabulary.charset = kWbxmlCharsetUTF8;
  vocabulary.tagToken = tagToken;
  return vocabulary;
}

}  // namespace

uint32_t OTACompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                    bool inputIsUTF8, bool outputUTF8) {
  WbxmlVocabulary vocabulary = OtaVocabulary("OTACompile", "<CHARACTERISTIC-LIST", "CHARACTERISTIC-LIST", OtaTagToken);
  vocabulary.readAttribute = ReadOtaAttribute;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t OTASyncMLCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                          bool inputIsUTF8, bool outputUTF8) {
  const WbxmlVocabulary vocabulary =
      OtaVocabulary("OTASyncMLCompile", "<SyncSettings", "SyncSettings", SyncMLSettingsTagToken);
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t OTAWVCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                      bool inputIsUTF8, bool outputUTF8) {
  const WbxmlVocabulary vocabulary = OtaVocabulary("OTAWVCompile", "<WVSettings", "WVSettings", WvTagToken);
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t NokiaPoCCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                         bool inputIsUTF8, bool outputUTF8) {
  WbxmlVocabulary vocabulary = OtaVocabulary("NokiaPoCCompile", "<characteristic", "", PoCTagToken);
  vocabulary.stopAtRootEnd = false;
  vocabulary.readAttribute = ReadPoCAttribute;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}
