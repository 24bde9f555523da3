// The WAP push PDU builder.
//
// Subtle: the parameter area and the working buffers grow as needed, so nothing is cut
// silently; the one size rule is the caller's PDU limit, checked before the headers and
// body are written. The MAC key (IMSI octets and PIN) only ever lives in a local string.
#include "gateway/wap/push_pdu.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wsp_push_headers.h"
#include "platform/hestle/hestle.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kDefaultPduLimit = 1000;
constexpr size_t kContentTypeMax = 499;
constexpr size_t kParameterValueMax = 250;
constexpr size_t kImsiDigitsMax = 15;
constexpr const char* kPushPduTag = "CreateWAPPushBinary";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

void AppendText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void AppendUintvar(Bytes& out, uint32_t value) {
  unsigned char bytes[8];
  uint32_t length = 0;
  WSPEncodeUintvar(value, bytes, length);
  out.insert(out.end(), bytes, bytes + length);
}

// Separators of any kind may stand between and inside the pairs; an unpaired last digit
// is dropped.
Bytes HexBody(std::string_view text) {
  Bytes body;
  size_t i = 0;
  while (true) {
    while (i < text.size() && !IsHex(text[i])) ++i;
    if (i >= text.size()) break;
    const unsigned high = HexValue(text[i++]);
    while (i < text.size() && !IsHex(text[i])) ++i;
    if (i >= text.size()) break;
    body.push_back(static_cast<unsigned char>(high << 4 | HexValue(text[i++])));
  }
  return body;
}

struct XmlKind {
  const char* texts[4];
  WbxmlCompiler compiler;
  const char* xmlTypes[2];
  const char* binaryType;
};

uint32_t CompileProvisioning(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                             bool inputIsUTF8, bool outputUTF8) {
  return OTAOMACompile(xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8, nullptr);
}

const XmlKind kXmlKinds[] = {
    {{"<si>"}, PushSICompile, {"text/vnd.wap.si"}, "application/vnd.wap.sic"},
    {{"<sl>", "<sl "}, PushSLCompile, {"text/vnd.wap.sl"}, "application/vnd.wap.slc"},
    {{"<co>", "<co "}, PushCOCompile, {"text/vnd.wap.co"}, "application/vnd.wap.coc"},
    {{"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "},
     CompileProvisioning,
     {"text/vnd.wap.connectivity-xml"},
     "application/vnd.wap.connectivity-wbxml"},
    {{"<o-ex:rights>", "<o-ex:rights"}, OMADRMCompile, {"application/vnd.oma.drm.rights+xml"},
     "application/vnd.oma.drm.rights+wbxml"},
    {{"<roap:roapTrigger>", "<roap:roapTrigger"}, OMAROAPCompile, {"application/vnd.oma.drm.roap-trigger+xml"},
     "application/vnd.oma.drm.roap-trigger+wbxml"},
    {{"<emn>", "<emn"}, OMAEMNCompile, {"application/vnd.wap.emn+xml", "text/vnd.wap.emn+xml"},
     "application/vnd.wap.emn+wbxml"},
    {{"<SyncML>", "<SyncML "}, SyncMLCompile, {"application/vnd.syncml+xml"}, "application/vnd.syncml+wbxml"},
};

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  }
  return false;
}

const XmlKind* FindXmlKind(std::string_view content) {
  for (const XmlKind& kind : kXmlKinds) {
    for (const char* text : kind.texts) {
      if (text != nullptr && ContainsNoCase(content, text)) return &kind;
    }
  }
  return nullptr;
}

// Reads a parameter value at i (after blanks): quoted with " or ', or bare up to ';' or a
// blank. At most 250 characters are kept; the closing quote and blanks after it are passed.
std::string ReadParameterValue(std::string_view text, size_t& i) {
  while (i < text.size() && IsBlankOrControl(text[i])) ++i;
  char quote = 0;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) quote = text[i++];
  std::string value;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' && quote != '\'') break;
    if (c == '\'' && quote != '"') break;
    if (quote == 0 && (c == ';' || IsBlankOrControl(c))) break;
    if (value.size() < kParameterValueMax) value.push_back(c);
    ++i;
  }
  if (quote != 0 && i < text.size() && text[i] == quote) ++i;
  while (i < text.size() && IsBlankOrControl(text[i])) ++i;
  return value;
}

void Echo(const char* name, const std::string& value) {
  if (!ConsoleIsTerminal()) return;
  printf("%s=%s\r\n", name, EscapeLineValue(value).c_str());
  fflush(stdout);
}

Bytes EncodeParameters(std::string_view text) {
  Bytes area;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != ';') break;
    ++i;
    while (i < text.size() && IsBlankOrControl(text[i])) ++i;
    const std::string_view rest = text.substr(i);
    auto starts = [&](const char* name) { return rest.size() >= strlen(name) && strncasecmp(rest.data(), name, strlen(name)) == 0; };
    if (starts("charset=")) {
      i += 8;
      const std::string value = ReadParameterValue(text, i);
      const uint32_t mib = value.empty() ? 0 : GetCharsetMIBenum(value.c_str());
      if (mib != 0) {
        area.push_back(0x81);
        unsigned char bytes[8];
        uint32_t length = 0;
        WSPEncodeHeaderInteger(mib, bytes, length);
        area.insert(area.end(), bytes, bytes + length);
        Echo("charset", value);
      }
    } else if (starts("type=")) {
      i += 5;
      const std::string value = ReadParameterValue(text, i);
      if (value.empty()) continue;
      area.push_back(0x89);
      const uint32_t code = GetWSPContentTypeCode(value.c_str());
      if (code != 0xFF) {
        area.push_back(static_cast<unsigned char>(code | 0x80));
      } else {
        AppendText(area, value);
      }
      Echo("type", value);
    } else if (starts("name=") || starts("filename=") || starts("start=")) {
      const bool name = starts("name=");
      const bool filename = starts("filename=");
      i += name ? 5 : filename ? 9 : 6;
      const std::string value = ReadParameterValue(text, i);
      if (value.empty()) continue;
      area.push_back(name ? 0x85 : filename ? 0x86 : 0x8A);
      AppendText(area, value);
      if (!filename) Echo(name ? "name" : "start", value);
    } else {
      std::string token;
      while (i < text.size() && text[i] != ';' && text[i] != '=') {
        if (token.size() < kParameterValueMax) token.push_back(text[i]);
        ++i;
      }
      while (!token.empty() && IsBlankOrControl(token.back())) token.pop_back();
      if (i >= text.size() || text[i] != '=') continue;  // no '=': skipped
      ++i;
      const std::string value = ReadParameterValue(text, i);
      if (token.empty() || value.empty()) continue;
      AppendText(area, token);
      AppendText(area, value);
      printf("%s=%s\r\n", EscapeLineValue(token).c_str(), EscapeLineValue(value).c_str());
      fflush(stdout);
    }
  }
  return area;
}

// The IMSI in the mobile identity form of the provisioning bootstrap: type nibble 9 (odd
// length) or 1 (even), the digits in semi-octets, 0xF filling the last high nibble.
std::string ImsiKey(std::string_view imsi) {
  const size_t used = imsi.size() < kImsiDigitsMax ? imsi.size() : kImsiDigitsMax;
  std::string key;
  unsigned nibbles[kImsiDigitsMax + 2];
  size_t count = 0;
  nibbles[count++] = (used % 2 == 1) ? 0x9 : 0x1;
  for (size_t i = 0; i < used; ++i) nibbles[count++] = static_cast<unsigned>(imsi[i] - '0') & 0x0F;
  if (count % 2 == 1) nibbles[count++] = 0xF;
  for (size_t i = 0; i < count; i += 2) key.push_back(static_cast<char>(nibbles[i] | nibbles[i + 1] << 4));
  return key;
}

bool AppendMac(std::string_view material, const char* method, const Bytes& body, Bytes& area) {
  PushSecurityValues values;
  if (!BuildPushSecurityValues(material, method != nullptr ? method : "", body.data(), body.size(), kPushPduTag, &values)) {
    return false;
  }
  area.push_back(0x91);
  area.push_back(values.sec);
  area.push_back(0x92);
  area.insert(area.end(), values.mac.begin(), values.mac.end());
  area.push_back(0);
  return true;
}

int Fail(std::string& errorText, const std::string& text) {
  errorText = text;
  return 0;
}

}  // namespace

bool BuildPushSecurityValues(std::string_view pin, std::string_view pinType, const unsigned char* document,
                             size_t length, const char* logTag, PushSecurityValues* out) {
  auto is = [pinType](std::string_view word) {
    return pinType.size() == word.size() && strncasecmp(pinType.data(), word.data(), word.size()) == 0;
  };
  const size_t colon = pin.find(':');
  std::string key;
  if (is("NETWPIN") || is("USERNETWPIN")) {
    out->sec = colon != std::string_view::npos ? 0x82 : 0x80;
    key = ImsiKey(pin.substr(0, colon));
    if (colon != std::string_view::npos) {
      key.append(pin.substr(colon + 1));
      WriteDebugLogF(logTag, "IMSI encoded for the MAC key, user PIN appended");
    } else {
      WriteDebugLogF(logTag, "IMSI encoded for the MAC key");
    }
  } else {
    out->sec = 0x81;
    key.assign(pin);
  }
  char mac[41];
  if (!GenerateHMAC(reinterpret_cast<const unsigned char*>(key.data()), key.size(), document, length, mac)) {
    out->mac.clear();
    return false;
  }
  out->mac.assign(mac, 40);
  return true;
}

int CreateWAPPushBinary(const char* contentType, const char* content, int contentEncoding, const char* applicationId,
                        const char* headers, const char* macKeyMaterial, const char* macMethod, std::string& errorText,
                        std::vector<unsigned char>& output, uint32_t& length) {
  const uint32_t limit = length == 0 ? kDefaultPduLimit : length;
  length = 0;
  output.clear();
  try {
    std::string type(contentType != nullptr ? contentType : "");
    if (type.size() > kContentTypeMax) type.resize(kContentTypeMax);
    std::string parameters;
    const size_t semicolon = type.find(';');
    if (semicolon != std::string::npos) {
      parameters = type.substr(semicolon);
      type.resize(semicolon);
      while (!type.empty() && IsBlankOrControl(type.back())) type.pop_back();
    }

    const std::string_view text = content != nullptr ? content : "";
    Bytes body;
    if (contentEncoding == kPushContentHex) {
      body = HexBody(text);
    } else if (contentEncoding == kPushContentXml) {
      const XmlKind* kind = FindXmlKind(text);
      if (kind == nullptr) return Fail(errorText, "XML Content Not Recognised");
      const std::string xml(text);
      body.resize(WbxmlOutputSizeFor(xml.size()));
      uint32_t bodyLength = 0;
      kind->compiler(xml.c_str(), body.data(), static_cast<uint32_t>(body.size()), bodyLength, true, true);
      body.resize(bodyLength);
      for (const char* xmlType : kind->xmlTypes) {
        if (xmlType != nullptr && strcasecmp(type.c_str(), xmlType) == 0) {
          type = kind->binaryType;
          break;
        }
      }
    } else {
      body.assign(text.begin(), text.end());
    }

    Bytes encodedHeaders;
    if (headers != nullptr && *headers != '\0') WSPEncodeHeaders(headers, strlen(headers), encodedHeaders, 3);
    if (applicationId != nullptr && *applicationId != '\0') {
      const std::string line = std::string("X-WAP-Application-ID: ") + applicationId;
      WSPEncodeHeaders(line.c_str(), line.size(), encodedHeaders, 3);
    }

    const uint32_t code = GetWSPContentTypeCode(type.c_str());
    Bytes area = EncodeParameters(parameters);
    if (macKeyMaterial != nullptr && *macKeyMaterial != '\0') {
      if (!AppendMac(macKeyMaterial, macMethod, body, area)) return Fail(errorText, "The push MAC could not be computed");
    }

    const size_t typeLength = (code != 0xFF ? 1 : type.size() + 1) + area.size();
    Bytes valueLength;
    if (!area.empty()) {
      if (typeLength <= 30) {
        valueLength.push_back(static_cast<unsigned char>(typeLength));
      } else {
        valueLength.push_back(0x1F);
        AppendUintvar(valueLength, static_cast<uint32_t>(typeLength));
      }
    }
    const size_t headersLength = valueLength.size() + typeLength + encodedHeaders.size();

    output.push_back(GetNextMessageRef());
    output.push_back(0x06);
    AppendUintvar(output, static_cast<uint32_t>(headersLength));
    output.insert(output.end(), valueLength.begin(), valueLength.end());
    if (code != 0xFF) {
      output.push_back(static_cast<unsigned char>(code | 0x80));
    } else {
      AppendText(output, type);
    }
    output.insert(output.end(), area.begin(), area.end());

    if (static_cast<uint64_t>(output.size()) + encodedHeaders.size() + body.size() > limit) {
      char message[160];
      snprintf(message, sizeof message, "Push data is too large (%u + %u + %u > %u)",
               static_cast<unsigned>(output.size()), static_cast<unsigned>(encodedHeaders.size()),
               static_cast<unsigned>(body.size()), limit);
      output.clear();
      return Fail(errorText, message);
    }
    output.insert(output.end(), encodedHeaders.begin(), encodedHeaders.end());
    output.insert(output.end(), body.begin(), body.end());
    length = static_cast<uint32_t>(output.size());
    return 1;
  } catch (const std::bad_alloc&) {
    output.clear();
    return Fail(errorText, "Insufficient Memory to process request");
  }
}
