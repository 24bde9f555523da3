// The OMA client provisioning compiler: the shared compile loop fed with the provisioning
// vocabulary, plus what it adds - the string-table pre-pass over attribute values, one code
// page shared by tags and attributes, and the attribute and value tokens of Provisioning
// Content 1.1 with the 1.2 additions.
//
// Subtle: the datatype and the 0x69-0x75 attributes are written on code page 0xC8, as
// deployed handsets and provisioning servers expect from this gateway.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/base/settings_source.h"
#include "foundation/state/gateway_state.h"
#include "gateway/wap/wap_settings.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_document.h"

namespace {

constexpr const char* kCompilerName = "OTAOMACompile";
constexpr unsigned kAttributePage = 0xC8;
constexpr size_t kPrePassTableMax = 16384;
constexpr size_t kSeenOnceMax = 8192;
constexpr size_t kPrePassValueMax = 8191;

// Which settings a row needs and which page it is on.
enum class Mark { kPage0, kSame, kPage1, kV12, kPage1V12 };

struct TokenRow {
  const char* text;
  unsigned char token;
  Mark mark;
};

constexpr TokenRow kTypeRows[] = {
    {"PXLOGICAL", 0x51, Mark::kPage0},      {"PXPHYSICAL", 0x52, Mark::kPage0},  {"PORT", 0x53, Mark::kSame},
    {"VALIDITY", 0x54, Mark::kPage0},       {"NAPDEF", 0x55, Mark::kPage0},      {"BOOTSTRAP", 0x56, Mark::kPage0},
    {"VENDORCONFIG", 0x57, Mark::kPage0},   {"CLIENTIDENTITY", 0x58, Mark::kSame}, {"PXAUTHINFO", 0x59, Mark::kPage0},
    {"NAPAUTHINFO", 0x5A, Mark::kPage0},    {"ACCESS", 0x5B, Mark::kPage0},      {"BEARERINFO", 0x5C, Mark::kV12},
    {"DNS-ADDRINFO", 0x5D, Mark::kV12},     {"APPLICATION", 0x55, Mark::kPage1}, {"APPADDR", 0x56, Mark::kPage1},
    {"APPAUTH", 0x57, Mark::kPage1},        {"RESOURCE", 0x59, Mark::kPage1},
};

constexpr TokenRow kNameRows[] = {
    {"NAME", 0x07, Mark::kSame},
    {"NAP-ADDRESS", 0x08, Mark::kPage0}, {"NAP-ADDRTYPE", 0x09, Mark::kPage0}, {"CALLTYPE", 0x0A, Mark::kPage0},
    {"VALIDUNTIL", 0x0B, Mark::kPage0},  {"AUTHTYPE", 0x0C, Mark::kPage0},     {"AUTHNAME", 0x0D, Mark::kPage0},
    {"AUTHSECRET", 0x0E, Mark::kPage0},  {"LINGER", 0x0F, Mark::kPage0},       {"BEARER", 0x10, Mark::kPage0},
    {"NAPID", 0x11, Mark::kPage0},       {"COUNTRY", 0x12, Mark::kPage0},      {"NETWORK", 0x13, Mark::kPage0},
    {"INTERNET", 0x14, Mark::kSame},
    {"PROXY-ID", 0x15, Mark::kPage0},    {"PROXY-PROVIDER-ID", 0x16, Mark::kPage0}, {"DOMAIN", 0x17, Mark::kPage0},
    {"PROVURL", 0x18, Mark::kPage0},     {"PXAUTH-TYPE", 0x19, Mark::kPage0},  {"PXAUTH-ID", 0x1A, Mark::kPage0},
    {"PXAUTH-PW", 0x1B, Mark::kPage0},
    {"STARTPAGE", 0x1C, Mark::kSame},
    {"BASAUTH-ID", 0x1D, Mark::kPage0},  {"BASAUTH-PW", 0x1E, Mark::kPage0},   {"PUSHENABLED", 0x1F, Mark::kPage0},
    {"PXADDR", 0x20, Mark::kPage0},      {"PXADDRTYPE", 0x21, Mark::kPage0},
    {"TO-NAPID", 0x22, Mark::kSame},     {"PORTNBR", 0x23, Mark::kSame},       {"SERVICE", 0x24, Mark::kSame},
    {"LINKSPEED", 0x25, Mark::kPage0},   {"DNLINKSPEED", 0x26, Mark::kPage0},  {"LOCAL-ADDR", 0x27, Mark::kPage0},
    {"LOCAL-ADDRTYPE", 0x28, Mark::kPage0}, {"CONTEXT-ALLOW", 0x29, Mark::kPage0}, {"TRUST", 0x2A, Mark::kPage0},
    {"MASTER", 0x2B, Mark::kPage0},      {"SID", 0x2C, Mark::kPage0},          {"SOC", 0x2D, Mark::kPage0},
    {"WSP-VERSION", 0x2E, Mark::kPage0}, {"PHYSICAL-PROXY-ID", 0x2F, Mark::kPage0}, {"CLIENT-ID", 0x30, Mark::kPage0},
    {"DELIVERY-ERR-SDU", 0x31, Mark::kPage0}, {"DELIVERY-ORDER", 0x32, Mark::kPage0},
    {"TRAFFIC-CLASS", 0x33, Mark::kPage0}, {"MAX-SDU-SIZE", 0x34, Mark::kPage0},
    {"MAX-BITRATE-UPLINK", 0x35, Mark::kPage0}, {"MAX-BITRATE-DNLINK", 0x36, Mark::kPage0},
    {"RESIDUAL-ERR", 0x37, Mark::kPage0}, {"SDU-ERROR-RATIO", 0x38, Mark::kPage0},
    {"TRAFFIC-HANDL-PRO", 0x39, Mark::kPage0}, {"TRANSFER-DELAY", 0x3A, Mark::kPage0},
    {"GUARANTEED-BITRATE-UPLINK", 0x3B, Mark::kPage0}, {"GUARANTEED-BITRATE-DNLINK", 0x3C, Mark::kPage0},
    {"PXADDR-FQDN", 0x3D, Mark::kPage0}, {"PROXY-PW", 0x3E, Mark::kPage0},     {"PPGAUTH-TYPE", 0x3F, Mark::kPage0},
    {"PULLENABLED", 0x47, Mark::kPage0}, {"DNS-ADDR", 0x48, Mark::kPage0},     {"MAX-NUM-RETRY", 0x49, Mark::kPage0},
    {"FIRST-RETRY-TIMEOUT", 0x4A, Mark::kPage0}, {"REREG-THRESHOLD", 0x4B, Mark::kPage0},
    {"T-BIT", 0x4C, Mark::kPage0},       {"AUTH-ENTITY", 0x4E, Mark::kPage0},  {"SPI", 0x4F, Mark::kPage0},
    {"DIRECTION", 0x60, Mark::kV12},     {"DNS-ADDRTYPE", 0x61, Mark::kV12},   {"DNS-PRIORITY", 0x62, Mark::kV12},
    {"SOURCE-STATISTICS-DESCRIPTOR", 0x63, Mark::kV12}, {"SIGNALLING-INDICATION", 0x64, Mark::kV12},
    {"DEFGW", 0x65, Mark::kV12},         {"NETWORKMASK", 0x66, Mark::kV12},    {"USECB", 0x67, Mark::kV12},
    {"CBNBR", 0x68, Mark::kV12},         {"PPPCOMP", 0x69, Mark::kV12},        {"USEPTXTLOG", 0x6A, Mark::kV12},
    {"GPRSPDP", 0x6B, Mark::kV12},       {"MODEMINIT", 0x6C, Mark::kV12},      {"IPADDRFROMSERVER", 0x6D, Mark::kV12},
    {"IPDNSADDRFROMSERVER", 0x6E, Mark::kV12}, {"IPV6ADDRFROMSERVER", 0x6F, Mark::kV12},
    {"IFNETWORKS", 0x70, Mark::kV12},
    {"AACCEPT", 0x2E, Mark::kPage1},     {"AAUTHDATA", 0x2F, Mark::kPage1},    {"AAUTHLEVEL", 0x30, Mark::kPage1},
    {"AAUTHNAME", 0x31, Mark::kPage1},   {"AAUTHSECRET", 0x32, Mark::kPage1},  {"AAUTHTYPE", 0x33, Mark::kPage1},
    {"ADDR", 0x34, Mark::kPage1},        {"ADDRTYPE", 0x35, Mark::kPage1},     {"APPID", 0x36, Mark::kPage1},
    {"APROTOCOL", 0x37, Mark::kPage1},   {"PROVIDER-ID", 0x38, Mark::kPage1},  {"TO-PROXY", 0x39, Mark::kPage1},
    {"URI", 0x3A, Mark::kPage1},         {"RULE", 0x3B, Mark::kPage1},
    {"APPREF", 0x3C, Mark::kPage1V12},   {"TO-APPREF", 0x3D, Mark::kPage1V12},
};

// IPV4 is special (page 0 only, never switched to) and handled before this table.
constexpr TokenRow kValueRows[] = {
    {"IPV6", 0x86, Mark::kSame},          {"E164", 0x87, Mark::kSame},          {"ALPHA", 0x88, Mark::kSame},
    {"APN", 0x89, Mark::kPage0},          {"SCODE", 0x8A, Mark::kPage0},        {"TETRA-ITSI", 0x8B, Mark::kPage0},
    {"MAN", 0x8C, Mark::kPage0},          {"APPSRV", 0x8D, Mark::kPage1},       {"OBEX", 0x8E, Mark::kPage1},
    {"PPP", 0x8F, Mark::kV12},
    {"ANALOG-MODEM", 0x90, Mark::kPage0}, {"V.120", 0x91, Mark::kPage0},        {"V.110", 0x92, Mark::kPage0},
    {"X.31", 0x93, Mark::kPage0},         {"BIT-TRANSPARENT", 0x94, Mark::kPage0},
    {"DIRECT-ASYNCHRONOUS-DATA-SERVICE", 0x95, Mark::kPage0},
    {"PAP", 0x9A, Mark::kPage0},          {"CHAP", 0x9B, Mark::kPage0},         {"HTTP-BASIC", 0x9C, Mark::kPage0},
    {"HTTP-DIGEST", 0x9D, Mark::kPage0},  {"WTLS-SS", 0x9E, Mark::kPage0},      {"MD5", 0x9F, Mark::kPage0},
    {"GSM-USSD", 0xA2, Mark::kPage0},     {"GSM-SMS", 0xA3, Mark::kPage0},      {"ANSI-136-GUTS", 0xA4, Mark::kPage0},
    {"IS-95-CDMA-SMS", 0xA5, Mark::kPage0}, {"IS95-CDMA-CSD", 0xA6, Mark::kPage0},
    {"IS95-CDMA-PACKET", 0xA7, Mark::kPage0}, {"ANSI-136-CSD", 0xA8, Mark::kPage0},
    {"ANSI-136-GPRS", 0xA9, Mark::kPage0}, {"GSM-CSD", 0xAA, Mark::kPage0},     {"GSM-GPRS", 0xAB, Mark::kPage0},
    {"AMPS-CDPD", 0xAC, Mark::kPage0},    {"PDC-CSD", 0xAD, Mark::kPage0},      {"PDC-PACKET", 0xAE, Mark::kPage0},
    {"IDEN-SMS", 0xAF, Mark::kPage0},     {"IDEN-CSD", 0xB0, Mark::kPage0},     {"IDEN-PACKET", 0xB1, Mark::kPage0},
    {"FLEX/REFLEX", 0xB2, Mark::kPage0},  {"PHS-SMS", 0xB3, Mark::kPage0},      {"PHS-CSD", 0xB4, Mark::kPage0},
    {"TETRA-SDS", 0xB5, Mark::kPage0},    {"TETRA-PACKET", 0xB6, Mark::kPage0}, {"ANSI-136-GHOST", 0xB7, Mark::kPage0},
    {"MOBITEX-MPAK", 0xB8, Mark::kPage0}, {"CDMA2000-1X-SIMPLE-IP", 0xB9, Mark::kPage0},
    {"CDMA2000-1X-MOBILE-IP", 0xBA, Mark::kPage0},
    {"3G-GSM", 0xBB, Mark::kV12},         {"WLAN", 0xBC, Mark::kV12},           {"AUTOBAUDING", 0xC5, Mark::kPage0},
    {"CL-WSP", 0xCA, Mark::kPage0},       {"CO-WSP", 0xCB, Mark::kPage0},       {"CL-SEC-WSP", 0xCC, Mark::kPage0},
    {"CO-SEC-WSP", 0xCD, Mark::kPage0},   {"CL-SEC-WTA", 0xCE, Mark::kPage0},   {"CO-SEC-WTA", 0xCF, Mark::kPage0},
    {"OTA-HTTP-TO", 0xD0, Mark::kPage0},  {"OTA-HTTP-TLS-TO", 0xD1, Mark::kPage0},
    {"OTA-HTTP-PO", 0xD2, Mark::kPage0},  {"OTA-HTTP-TLS-PO", 0xD3, Mark::kPage0},
    {"AAA", 0xE0, Mark::kPage0},          {"HA", 0xE1, Mark::kPage0},
    {"DOWNLINK", 0xE8, Mark::kV12},       {"UPLINK", 0xE9, Mark::kV12},
};

constexpr const char* kDataTypes[] = {"string", "float", "date", "time", "boolean", "binary", "multiplestring",
                                      "integer"};

struct PlainAttribute {
  const char* name;
  unsigned char token;
};
constexpr PlainAttribute kPlainAttributes[] = {
    {"maxvalue", 0x69},      {"minvalue", 0x6A}, {"maxlength", 0x6B},   {"options", 0x6C}, {"multiple", 0x6D},
    {"semantic-type", 0x6E}, {"rw-access", 0x6F}, {"nooverwrite", 0x70}, {"access-role", 0x71},
    {"label", 0x72},         {"desc", 0x73},     {"recursive", 0x74},   {"code", 0x75}};

// One call's settings and results.
struct ProvisioningCall {
  bool use12 = false;
  bool disablePageSwitch = false;
  bool useStringTable = true;
  bool literalsDisabled = false;
  int* codePageResult = nullptr;
};

ProvisioningCall& Call(WbxmlCompileState& state) { return *static_cast<ProvisioningCall*>(state.context); }

template <size_t N>
const TokenRow* FindRow(const TokenRow (&rows)[N], std::string_view text) {
  for (const TokenRow& row : rows) {
    if (strlen(row.text) == text.size() && strncasecmp(row.text, text.data(), text.size()) == 0) return &row;
  }
  return nullptr;
}

// The row when its marks allow it in this call.
template <size_t N>
const TokenRow* ActiveRow(const TokenRow (&rows)[N], std::string_view text, const ProvisioningCall& call) {
  const TokenRow* row = FindRow(rows, text);
  if (row == nullptr) return nullptr;
  const bool needs12 = row->mark == Mark::kV12 || row->mark == Mark::kPage1V12;
  const bool needsPage1 = row->mark == Mark::kPage1 || row->mark == Mark::kPage1V12;
  if (needs12 && !call.use12) return nullptr;
  if (needsPage1 && call.disablePageSwitch) return nullptr;
  return row;
}

unsigned RowPage(const TokenRow& row, unsigned currentPage) {
  switch (row.mark) {
    case Mark::kSame: return currentPage <= 1 ? currentPage : 0;
    case Mark::kPage1:
    case Mark::kPage1V12: return 1;
    default: return 0;
  }
}

void PutToken(WbxmlCompileState& state, WbxmlSink& out, unsigned page, unsigned char token) {
  WBXMLSwitchCodePage(state.currentPage, out, page);
  out.Put(token);
}

void ProvisioningCompilerPutText(WbxmlCompileState& state, WbxmlSink& out, std::string_view text) {
  WBXMLEncodeAttributeText(state.TextOptions(), text, out);
}

void WriteType(WbxmlCompileState& state, std::string_view value, WbxmlSink& out) {
  const ProvisioningCall& call = Call(state);
  if (call.use12 && strncasecmp(value.data(), "WLAN", 4) == 0 && value.size() == 4) {
    PutToken(state, out, 0, 0x50);
    out.Put(0xBC);
    return;
  }
  if (const TokenRow* row = ActiveRow(kTypeRows, value, call)) {
    PutToken(state, out, RowPage(*row, state.currentPage), row->token);
    return;
  }
  PutToken(state, out, 0, 0x50);
  ProvisioningCompilerPutText(state, out, value);
}

void WriteName(WbxmlCompileState& state, std::string_view value, WbxmlSink& out) {
  if (const TokenRow* row = ActiveRow(kNameRows, value, Call(state))) {
    PutToken(state, out, RowPage(*row, state.currentPage), row->token);
    return;
  }
  PutToken(state, out, 0, 0x05);
  ProvisioningCompilerPutText(state, out, value);
}

void WriteValue(WbxmlCompileState& state, std::string_view value, WbxmlSink& out) {
  if (value.size() == 4 && strncasecmp(value.data(), "IPV4", 4) == 0 && state.currentPage == 0) {
    out.Put(0x06);
    out.Put(0x85);
    return;
  }
  if (const TokenRow* row = ActiveRow(kValueRows, value, Call(state))) {
    PutToken(state, out, RowPage(*row, state.currentPage), 0x06);
    out.Put(row->token);
    return;
  }
  PutToken(state, out, 0, 0x06);
  ProvisioningCompilerPutText(state, out, value);
}

void WriteVersion(WbxmlCompileState& state, std::string_view value, bool hasValue, WbxmlSink& out) {
  if (hasValue && value == "1.0") {
    PutToken(state, out, 0, 0x46);
    return;
  }
  PutToken(state, out, 0, 0x45);
  if (!hasValue) return;
  ProvisioningCompilerPutText(state, out, value);
  if (value.size() >= 3 && value[0] == '1' && value[1] == '.' && value[2] >= '2' && value[2] <= '9') {
    Call(state).use12 = true;
  }
}

void WriteLiteralAttribute(WbxmlCompileState& state, std::string_view name, std::string_view value, WbxmlSink& out) {
  long offset = FindStringTableEntry(state.stringTable, name, false);
  if (offset < 0) {
    // The table grows as needed here: only the pre-pass keeps to the 16,384 octets.
    offset = static_cast<long>(state.stringTable.size());
    state.stringTable.append(name);
    state.stringTable.push_back('\0');
  }
  PutToken(state, out, 0, kWbxmlLiteral);
  out.PutMultiByte(static_cast<uint32_t>(offset));
  ProvisioningCompilerPutText(state, out, value);
}

bool EndsAttributeName(char c) {
  return c == 0 || c == '=' || c == '>' || c == '/' || c == '"' || c == '\'' || static_cast<unsigned char>(c) <= ' ';
}

const char* ReadProvisioningAttribute(WbxmlCompileState& state, const char* position, WbxmlSink& out) {
  if (EndsAttributeName(*position)) return nullptr;
  const char* end = position;
  while (!EndsAttributeName(*end)) ++end;
  const std::string name(position, static_cast<size_t>(end - position));
  std::string buffer(kWbxmlAttributeValueSize, '\0');
  bool hasValue = false;
  const char* next = ReadAttributeValueAfterName(end, buffer.data(), &hasValue);
  const std::string_view value(buffer.c_str());
  const ProvisioningCall& call = Call(state);

  if (strcasecmp(name.c_str(), "version") == 0) {
    WriteVersion(state, value, hasValue, out);
    return next;
  }
  bool known = false;
  if (strcasecmp(name.c_str(), "type") == 0 || strcasecmp(name.c_str(), "name") == 0 ||
      strcasecmp(name.c_str(), "value") == 0 || strcasecmp(name.c_str(), "datatype") == 0) {
    known = true;
  }
  for (const PlainAttribute& plain : kPlainAttributes) known = known || strcasecmp(name.c_str(), plain.name) == 0;
  if (!known) {
    if (!call.literalsDisabled) WriteLiteralAttribute(state, name, value, out);
    return next;
  }
  if (!hasValue) return next;
  if (strcasecmp(name.c_str(), "type") == 0) {
    WriteType(state, value, out);
  } else if (strcasecmp(name.c_str(), "name") == 0) {
    WriteName(state, value, out);
  } else if (strcasecmp(name.c_str(), "value") == 0) {
    WriteValue(state, value, out);
  } else if (strcasecmp(name.c_str(), "datatype") == 0) {
    WBXMLSwitchCodePage(state.currentPage, out, kAttributePage);
    for (size_t i = 0; i < std::size(kDataTypes); ++i) {
      if (value == kDataTypes[i]) {
        out.Put(static_cast<unsigned char>(0x61 + i));
        return next;
      }
    }
    out.Put(0x60);
    ProvisioningCompilerPutText(state, out, value);
  } else {
    for (const PlainAttribute& plain : kPlainAttributes) {
      if (strcasecmp(name.c_str(), plain.name) == 0) {
        PutToken(state, out, kAttributePage, plain.token);
        ProvisioningCompilerPutText(state, out, value);
        break;
      }
    }
  }
  return next;
}

// Whether the value has its own token for that attribute, whatever the settings.
bool HasOwnToken(char attribute, std::string_view value) {
  switch (attribute) {
    case 't':
      if (value.size() == 4 && strncasecmp(value.data(), "WLAN", 4) == 0) return false;
      return FindRow(kTypeRows, value) != nullptr;
    case 'n': return FindRow(kNameRows, value) != nullptr;
    default:
      return (value.size() == 4 && strncasecmp(value.data(), "IPV4", 4) == 0) || FindRow(kValueRows, value) != nullptr;
  }
}

bool IsCandidate(char attribute, std::string_view value) {
  if (value.size() < 3 || value.size() > kPrePassValueMax) return false;
  for (char c : value) {
    if (c == '$' || c == '&' || static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return !HasOwnToken(attribute, value);
}

// A value enters the string table at its second occurrence, in the order of second
// occurrences.
void PrepareProvisioning(WbxmlCompileState& state, const char* xml) {
  ProvisioningCall& call = Call(state);
  if (call.codePageResult != nullptr) {
    *call.codePageResult = state.inputIsUTF8 ? -1 : static_cast<int>(state.codePage);
  }
  if (!call.useStringTable) return;
  std::string seenOnce;
  const char* p = xml;
  while ((p = FindFirstParmAttribute(p)) != nullptr) {
    const char attribute = *p;  // 't', 'n' or 'v'
    p = strchr(p, '=') + 1;
    while (*p != 0 && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (*p != '"') continue;
    ++p;
    const char* close = strchr(p, '"');
    const size_t length = close != nullptr ? static_cast<size_t>(close - p) : strlen(p);
    const std::string_view value(p, length);
    p += length;
    if (!IsCandidate(attribute, value)) continue;
    if (FindStringTableEntry(state.stringTable, value, false) >= 0) continue;
    if (FindStringTableEntry(seenOnce, value, false) >= 0) {
      if (state.stringTable.size() + value.size() + 1 <= kPrePassTableMax) {
        state.stringTable.append(value);
        state.stringTable.push_back('\0');
      }
    } else if (seenOnce.size() + value.size() + 1 <= kSeenOnceMax) {
      seenOnce.append(value);
      seenOnce.push_back('\0');
    }
  }
}

}  // namespace

uint32_t OTAOMACompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8, int* codePageResult) {
  outputLength = 0;
  if (xml == nullptr) return 0;
  ProvisioningCall call;
  call.use12 = ReadGatewaySetting(kUseOmaProvCont12Setting).Yes();
  call.disablePageSwitch = ReadGatewaySetting(kDisableOmaCodePageSwitchSetting).Yes();
  call.useStringTable = ReadGatewaySetting(kOtaUseWbxmlStringTableSetting).Yes();
  call.literalsDisabled = GatewayOptionsSnapshot()->omaProvisioningContentDisableLiterals;
  call.codePageResult = codePageResult;

  const bool newRoot = strstr(xml, "<wap-provisioningdoc") != nullptr;
  WbxmlVocabulary vocabulary;
  vocabulary.compilerName = kCompilerName;
  vocabulary.rootStart = newRoot ? "<wap-provisioningdoc" : "<wap-provisioning";
  vocabulary.rootName = newRoot ? "wap-provisioningdoc" : "wap-provisioning";
  vocabulary.version = 0x03;
  vocabulary.publicId = 0x0B;
  vocabulary.charset = kWbxmlCharsetUTF8;
  vocabulary.switchPages = true;
  vocabulary.switchBackAtEnd = false;
  vocabulary.tagToken = GetOTAOMATagToken;
  vocabulary.literalAllowed = IsOMAProvLiteralAllowed;
  vocabulary.literalTableUnbounded = true;  // the pre-pass alone keeps to 16,384 octets
  vocabulary.readAttribute = ReadProvisioningAttribute;
  vocabulary.prepare = PrepareProvisioning;
  vocabulary.context = &call;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

uint32_t OTAOMACompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8) {
  return OTAOMACompile(xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8, nullptr);
}
