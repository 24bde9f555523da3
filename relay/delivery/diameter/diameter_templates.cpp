// Templates to AVPs: the cache of the two files, the token replacement and the walk over
// `avp` elements (grouped ones recursively).
#include "relay/delivery/diameter/diameter_templates.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/diameter/diameter_codec.h"
#include "relay/delivery/diameter/diameter_peers.h"

namespace {

constexpr int64_t kRecheckSeconds = 16;
constexpr size_t kValueLimit = 8192;
// Groups nest only as deep as an operator writes them; this bound keeps a broken template
// (an unclosed group in a loop of its own) from exhausting the stack.
constexpr int kMaxGroupDepth = 32;

std::mutex& g_folderLock = *new std::mutex;
std::string& g_folderForTest = *new std::string;

struct TemplateCache {
  const char* fileName;
  std::mutex lock;
  std::shared_ptr<const std::string> text;
  // The file as last read: its write time, and (since write times are coarse) its size and
  // inode, so a file replaced within one clock tick is still seen as new.
  struct timespec writeTime {};
  off_t size = 0;
  ino_t inode = 0;
  int64_t lastCheck = 0;

  bool SameFile(const struct stat& info) const {
    return info.st_mtim.tv_sec == writeTime.tv_sec && info.st_mtim.tv_nsec == writeTime.tv_nsec &&
           info.st_size == size && info.st_ino == inode;
  }
};
// Never destroyed: connection threads may still read them while the program exits.
TemplateCache& g_capabilities = *new TemplateCache{kCapabilitiesTemplateName, {}, {}, {}, 0, 0, 0};
TemplateCache& g_creditControl = *new TemplateCache{kCreditControlTemplateName, {}, {}, {}, 0, 0, 0};

std::shared_ptr<const std::string> LoadTemplate(TemplateCache& cache) {
  std::lock_guard<std::mutex> hold(cache.lock);
  const int64_t now = static_cast<int64_t>(CurrentPosixTime());
  if (cache.text != nullptr && now - cache.lastCheck < kRecheckSeconds && now >= cache.lastCheck) return cache.text;
  cache.lastCheck = now;
  const std::string path = DiameterTemplateFolder() + cache.fileName;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return cache.text;
  if (cache.text != nullptr && cache.SameFile(info)) return cache.text;
  std::ifstream file(path, std::ios::binary);
  if (!file) return cache.text;
  std::ostringstream contents;
  contents << file.rdbuf();
  cache.writeTime = info.st_mtim;
  cache.size = info.st_size;
  cache.inode = info.st_ino;
  cache.text = std::make_shared<const std::string>(contents.str());
  return cache.text;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = CharToLower(c);
  return out;
}
std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = CharToUpper(c);
  return out;
}

void ReplaceExact(std::string* text, std::string_view token, std::string_view value) {
  for (size_t at = text->find(token); at != std::string::npos; at = text->find(token, at + value.size())) {
    text->replace(at, token.size(), value);
  }
}

// A token as written, all lower case or all upper case.
void ReplaceToken(std::string* text, std::string_view token, std::string_view value) {
  ReplaceExact(text, token, value);
  ReplaceExact(text, ToLower(token), value);
  ReplaceExact(text, ToUpper(token), value);
}

bool HasToken(const std::string& text, std::string_view token) {
  return text.find(token) != std::string::npos || text.find(ToLower(token)) != std::string::npos ||
         text.find(ToUpper(token)) != std::string::npos;
}

void ReplaceSettingTokens(DiameterConnection* connection, std::string* text, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const std::string token = std::string("@@Config-") + key + "@@";
    if (!HasToken(*text, token)) continue;
    std::string value = GetDiameterSetting(connection, key, std::string_view(key) == "Product-Name" ? "ORLIX" : "");
    if (value.empty() && std::string_view(key) == "Host-IP-Address") value = HostNameAddress();
    if (value.empty() && std::string_view(key) == "Service-Context-Id") value = "32270@3gpp.org";
    ReplaceToken(text, token, value);
  }
}

std::string_view Member(const DiameterChargeContext* context, std::string DiameterChargeContext::*member) {
  return context != nullptr ? std::string_view(context->*member) : std::string_view();
}

bool AttributeIsTrue(std::string_view text, size_t tag, std::string_view name) {
  std::string value;
  return GetTemplateAttribute(text, tag, name, &value) && IsTrueSetting(value);
}

uint32_t AttributeNumber(std::string_view text, size_t tag, std::string_view name) {
  std::string value;
  GetTemplateAttribute(text, tag, name, &value);
  return DiameterTextToUnsigned32(value);
}

// Walks the `avp` elements from position to the first end tag; depth counts the groups.
size_t BuildAVPs(DiameterConnection* connection, std::string_view text, size_t position, std::string* avps,
                 const DiameterChargeContext* context, bool insideRepeatedGroup, size_t recipientIndex, int depth) {
  const std::string supported = GetDiameterSetting(connection, "SupportedExtensionSets", "");
  for (;;) {
    std::string name;
    const size_t tag = NextXMLTag(text, position, &name);
    if (tag == std::string::npos) return text.size();
    if (!name.empty() && name[0] == '/') return tag + name.size();
    position = tag + (name.empty() ? 1 : name.size());
    if (!EqualsNoCase(name, "avp")) continue;

    std::string type;
    GetTemplateAttribute(text, tag, "type", &type);
    const bool grouped = EqualsNoCase(type, "grouped");
    const uint32_t code = AttributeNumber(text, tag, "code");
    const uint32_t vendor = AttributeNumber(text, tag, "vendor");
    const bool mandatory = AttributeIsTrue(text, tag, "mandatory");
    const bool omitIfBlank = AttributeIsTrue(text, tag, "omitifblank");
    const bool repeat = !insideRepeatedGroup && AttributeIsTrue(text, tag, "multiplereciprepeat");
    const bool multiply = AttributeIsTrue(text, tag, "multiplerecipmultiply");
    std::string extensionSet;
    bool omitted = GetTemplateAttribute(text, tag, "extensionset", &extensionSet) && !extensionSet.empty() &&
                   !IsAnyNameInCommaList(extensionSet, supported);
    std::string valueTemplate;
    GetTemplateAttribute(text, tag, "value", &valueTemplate);
    if (valueTemplate.size() > kValueLimit) valueTemplate.resize(kValueLimit);

    size_t repetitions = 1;
    if (context != nullptr && repeat) repetitions = context->recipients.size();
    if (repetitions == 0) omitted = true;
    size_t after = position;
    for (size_t i = 0; i < repetitions || (repetitions == 0 && i == 0); ++i) {
      const size_t index = repeat ? i : recipientIndex;
      bool omitThis = omitted;
      std::string value = valueTemplate;
      if (!omitThis) {
        ReplaceDiameterTemplateTokens(connection, &value, context, index);
        if (context != nullptr && multiply) {
          value = std::to_string(DiameterTextToUnsigned64(value) * context->recipients.size());
        }
        if (omitIfBlank && value.empty()) omitThis = true;
      }
      if (grouped) {
        std::string children;
        if (depth >= kMaxGroupDepth) return text.size();
        after = BuildAVPs(connection, text, position, &children, context, insideRepeatedGroup || repeat, index, depth + 1);
        if (!omitThis && !children.empty()) AddDiameterAVPBuffer(avps, code, mandatory, vendor, children);
      } else if (!omitThis) {
        AddDiameterAVPTyped(avps, code, mandatory, vendor, type, value);
      }
    }
    position = after;
  }
}

}  // namespace

std::string DiameterTemplateFolder() {
  {
    std::lock_guard<std::mutex> hold(g_folderLock);
    if (!g_folderForTest.empty()) return g_folderForTest;
  }
  return ProgramFilesFolder(ProgramFiles::kDiameterTemplates);
}

void SetDiameterTemplateFolderForTest(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_folderLock);
  g_folderForTest = folder;
  if (!g_folderForTest.empty() && g_folderForTest.back() != '/') g_folderForTest += '/';
  for (TemplateCache* cache : {&g_capabilities, &g_creditControl}) {
    std::lock_guard<std::mutex> holdCache(cache->lock);
    cache->text.reset();
    cache->writeTime = {};
    cache->size = 0;
    cache->inode = 0;
    cache->lastCheck = 0;
  }
}

std::shared_ptr<const std::string> LoadCapabilitiesExchangeTemplate() { return LoadTemplate(g_capabilities); }
std::shared_ptr<const std::string> LoadCreditControlTemplate() { return LoadTemplate(g_creditControl); }

std::vector<DiameterTemplateElement> ListDiameterElements(std::string_view text, uint32_t defaultCommand,
                                                          uint32_t defaultApplication) {
  std::vector<DiameterTemplateElement> elements;
  size_t position = 0;
  for (;;) {
    std::string name;
    const size_t tag = NextXMLTag(text, position, &name);
    if (tag == std::string::npos) break;
    position = tag + (name.empty() ? 1 : name.size());
    if (!EqualsNoCase(name, "diameter")) continue;
    DiameterTemplateElement element;
    element.commandCode = AttributeNumber(text, tag, "command-code");
    if (element.commandCode == 0) element.commandCode = defaultCommand;
    element.applicationId = AttributeNumber(text, tag, "application-id");
    if (element.applicationId == 0) element.applicationId = defaultApplication;
    if (!GetTemplateAttribute(text, tag, "result-code-ok", &element.resultCodeOk) || element.resultCodeOk.empty()) {
      element.resultCodeOk = "2001";
    }
    element.avpPosition = position;
    elements.push_back(std::move(element));
  }
  return elements;
}

bool GetTemplateAttribute(std::string_view text, size_t tagPosition, std::string_view name, std::string* value) {
  value->clear();
  std::string attribute;
  std::string found;
  for (unsigned n = 1; GetXMLAttributeN(text, tagPosition, n, &attribute, &found); ++n) {
    if (EqualsNoCase(attribute, name)) {
      *value = found;
      return true;
    }
  }
  return false;
}

namespace {
// The entries of a comma list: blanks around each entry dropped.
std::vector<std::string_view> CommaEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) entries.push_back(entry);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return entries;
}
}  // namespace

bool IsAnyNameInCommaList(std::string_view names, std::string_view list) {
  const std::vector<std::string_view> wanted = CommaEntries(list);
  for (std::string_view name : CommaEntries(names)) {
    for (std::string_view entry : wanted) {
      if (EqualsNoCase(name, entry)) return true;
    }
  }
  return false;
}

bool IsDiameterCodeInList(uint32_t code, std::string_view list) {
  for (std::string_view entry : CommaEntries(list)) {
    if (DiameterTextToUnsigned32(entry) == code && !entry.empty()) return true;
  }
  return false;
}

void ReplaceDiameterTemplateTokens(DiameterConnection* connection, std::string* text,
                                   const DiameterChargeContext* context, size_t recipientIndex) {
  if (text->size() > kValueLimit) text->resize(kValueLimit);
  if (text->find("@@") == std::string::npos) return;
  ReplaceSettingTokens(connection, text,
                       {"Origin-Host", "Origin-Realm", "Host-IP-Address", "Product-Name", "Destination-Realm",
                        "Service-Context-Id", "Service-Identifier", "CC-Service-Specific-Units"});
  if (HasToken(*text, "@@Config-CC-Money")) {
    const std::string money = GetDiameterSetting(connection, "CC-Money", "");
    uint32_t value = 0;
    uint32_t exponent = 0;
    bool fraction = false;
    for (char c : money) {
      if (c == '.') {
        fraction = true;
      } else if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (fraction) exponent -= 1;
      }
    }
    ReplaceToken(text, "@@Config-CC-Money@@", money);
    ReplaceToken(text, "@@Config-CC-Money-Value-Digits@@", std::to_string(value));
    ReplaceToken(text, "@@Config-CC-Money-Exponent@@", std::to_string(exponent));
  }
  ReplaceSettingTokens(connection, text, {"Currency-Code", "Service-Provider-Id", "Subscription-Id-Location"});
  ReplaceToken(text, "@@Session-Id@@", Member(context, &DiameterChargeContext::sessionId));
  ReplaceToken(text, "@@TimeStamp@@", Member(context, &DiameterChargeContext::timeStamp));
  ReplaceToken(text, "@@TimeZone@@", Member(context, &DiameterChargeContext::timeZone));
  ReplaceToken(text, "@@Sender-Address-Type@@", Member(context, &DiameterChargeContext::senderAddressType));
  std::string sender(Member(context, &DiameterChargeContext::sender));
  if (!sender.empty() && sender.front() == '+') sender.erase(0, 1);
  ReplaceToken(text, "@@Sender@@", sender);
  if (HasToken(*text, "@@Recip")) {
    std::string recipient;
    if (context != nullptr && recipientIndex < context->recipients.size()) {
      recipient = context->recipients[recipientIndex].substr(0, 150);
    }
    if (!recipient.empty() && recipient.front() == '+') recipient.erase(0, 1);
    const bool email = recipient.find('@') != std::string::npos;
    std::string value = recipient;
    if (email) {
      const std::string number = GetDiameterSetting(connection, "EmailAddressNumber", "");
      if (!number.empty()) value = number;
    }
    const std::string type = recipient.empty() ? "" : value.find('@') == std::string::npos ? "1" : "0";
    ReplaceToken(text, "@@Recip-Address-Type@@", type);
    ReplaceToken(text, "@@RecipNumber@@", email ? "" : recipient);
    ReplaceToken(text, "@@RecipEMail@@", email ? recipient : "");
    ReplaceToken(text, "@@Recip@@", value);
  }
  ReplaceToken(text, "@@SGSNMCCMNC@@", Member(context, &DiameterChargeContext::sgsnMccMnc));
  ReplaceToken(text, "@@SGSNADDRESS@@", Member(context, &DiameterChargeContext::sgsnAddress));
  ReplaceToken(text, "@@MsgSize@@", Member(context, &DiameterChargeContext::messageSize));
  if (text->find("@@ServerStartTime@@") != std::string::npos) {
    ReplaceExact(text, "@@ServerStartTime@@",
                 std::to_string(connection != nullptr ? connection->serverStartTime.load() : 0));
  }
  if (text->find("@@RequestCounter@@") != std::string::npos) {
    ReplaceExact(text, "@@RequestCounter@@",
                 std::to_string(connection != nullptr ? connection->requestCounter.fetch_add(1) + 1 : 0));
  }
}

size_t BuildDiameterAVPsFromTemplate(DiameterConnection* connection, std::string_view text, size_t position,
                                     std::string* avps, const DiameterChargeContext* context, bool insideRepeatedGroup,
                                     size_t recipientIndex) {
  return BuildAVPs(connection, text, position, avps, context, insideRepeatedGroup, recipientIndex, 0);
}

std::string DiameterTimeZoneText(int minutesWest) {
  const unsigned sign = minutesWest >= 0 ? 0x80 : 0;
  const unsigned quarters = static_cast<unsigned>(minutesWest >= 0 ? minutesWest : -minutesWest) / 15;
  const unsigned first = (sign | ((quarters % 16) * 16) | (quarters / 16)) & 0xFF;
  char text[8];
  snprintf(text, sizeof text, "%02X%02X", first, 0u);
  return text;
}

std::string LocalDiameterTimeZone() {
  tzset();
  return DiameterTimeZoneText(static_cast<int>(timezone / 60));
}

std::string HostNameAddress() {
  char hostName[256] = "";
  if (gethostname(hostName, sizeof hostName - 1) != 0 || hostName[0] == '\0') return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName, nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}
