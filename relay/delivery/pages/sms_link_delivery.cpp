// Delivery by SMS link and by pushed page.
#include "relay/delivery/pages/sms_link_delivery.h"

#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/markup_text.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/relay_codes.h"
#include "foundation/text/templates.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "relay/content/mms_decode.h"
#include "relay/delivery/accounting/handoff_bookkeeping.h"
#include "relay/delivery/notify/phone_notify.h"
#include "relay/delivery/pages/message_pages.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/store_steps.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kSmsLinkDeliveryTag[] = "DeliverMMSMessage";
constexpr size_t kRecipientMax = 511;
constexpr unsigned kCodeRedraws = 1000;
constexpr unsigned kShortLinkTries = 15;
constexpr size_t kSmsTextMax = 1023;
constexpr size_t kLinkSmsLength = 160;
constexpr char kDefaultSmsText[] =
    "Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number @@Code@@.";
constexpr char kShortLinkAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::mutex g_servicesLock;
PageDeliveryServices g_services;

PageDeliveryServices Services() {
  std::lock_guard<std::mutex> guard(g_servicesLock);
  return g_services;
}

bool SmsLinkDeliveryStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsSkipped(const MmsRecipientEntry& entry) { return entry.prefix == "D-TO" || entry.prefix == "D-CC"; }

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFileText(const std::string& path, const std::string& text) {
  SharedFile file;
  if (CreateAlwaysFile(path, &file) != FileStatus::kOk) return false;
  if (!WriteFully(file.Fd(), text.data(), text.size())) {
    file.Abandon();
    return false;
  }
  return file.Close() == FileStatus::kOk;
}

std::string RouteIni(const std::string& route, const char* section, const char* key, const char* fallback,
                     unsigned room) {
  const std::string file = GetVASPConfigDirectory() + "VASPOUT/" + route + "/VASP.INI";
  std::vector<char> buffer(room + 1);
  CachedIniGetProfileString(section, key, fallback, buffer.data(), static_cast<unsigned>(buffer.size()),
                            file.c_str());
  return buffer.data();
}

bool IsTrue(const std::string& value) {
  return strcasecmp(value.c_str(), "yes") == 0 || strcasecmp(value.c_str(), "true") == 0 || value == "1" ||
         strcasecmp(value.c_str(), "on") == 0;
}

std::string SenderText(const MmsDeliveryCall& call) {
  std::string party = SplitRecipientEntry(SenderOrSubmitter(call)).address;
  if (call.displayName.empty()) return party;
  return call.displayName + " (" + party + ")";
}

// "http://" + host + the relay's web port (":port" unless 80).
std::string PageBase(const MmsDeliveryCall& call) {
  char port[16] = {};
  ORLIXIniGetProfileString("ORLIX", "WebPort", "8080", port, sizeof port);
  std::string base = "http://" + call.hostName;
  if (strcmp(port, "80") != 0 && port[0] != '\0') base += std::string(":") + port;
  return base;
}

// Letters and digits kept, everything else "%xx" in lower case.
std::string IdParameter(std::string_view number) {
  std::string out;
  char hex[4];
  for (unsigned char c : number) {
    if (isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string TemplateFile(const std::string& path) { return path.empty() ? std::string() : ReadFileText(path); }

// The first existing file of the list; empty when none.
std::string FirstExisting(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!path.empty() && access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

std::string ProgramMmsSmsFolder() { return ProgramFilesFolder(ProgramFiles::kSmsLinkPages); }

void Bookkeeping(const MmsDeliveryCall& call, const std::string& address, const std::string& detail) {
  HandOffRecord record;
  record.address = address;
  record.detail = detail;
  record.accountingEvent = "MMSSend";
  record.toPhone = true;
  RecordHandOff(call, record);
}

// One SMS-link recipient.
void DeliverOneSmsLink(const MmsDeliveryCall& call, const MmsRecipientEntry& entry, const PageDeliveryServices& services,
                       const std::string& root, const std::string& wmlTemplate, const std::string& htmlTemplate) {
  const std::string route = entry.route.substr(5);
  if (!IsSafeNameComponent(route)) {
    WriteDebugLogF(kSmsLinkDeliveryTag, "SMS route name not usable: %s", EscapeLineValue(route).c_str());
    return;
  }
  const std::string number = entry.address.substr(0, kRecipientMax);
  std::string normalised = number;
  NormalizePhoneNumber(call.submitter, &normalised);
  const std::string base = number.size() > 6 ? number.substr(number.size() - 6) : number;
  if (!IsSafeNameComponent(base)) {
    WriteDebugLogF(kSmsLinkDeliveryTag, "Recipient not usable for an SMS link: %s", EscapeLineValue(number).c_str());
    return;
  }

  unsigned code = 0;
  std::string folder;
  std::string name;
  for (unsigned attempt = 0; attempt <= kCodeRedraws; ++attempt) {
    code = GenerateAuthCode();
    char parts[16];
    snprintf(parts, sizeof parts, "%02u/%02u/%02u/", code / 10000, code / 100 % 100, code % 100);
    folder = root + parts;
    name = std::string(parts) + base;
    if (access((folder + base + ".HDR").c_str(), F_OK) != 0) break;
  }
  if (!CreateDirectoryPath(folder)) {
    WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to create %s", EscapeLineValue(folder).c_str());
    return;
  }
  MmsDecodeRequest decode;
  decode.pdu = call.pdu.data();
  decode.length = call.pdu.size();
  decode.sender = call.sender;
  decode.textFilePath = folder + base + ".HDR";
  std::string subject;
  if (ParseMMSMessageToFile(decode)) {
    PageRequest request;
    request.headerFile = decode.textFilePath;
    request.wmlTemplate = wmlTemplate;
    request.htmlTemplate = htmlTemplate;
    request.wmlName = "MSGTEMPLATE.WML";
    request.htmlName = "MSGTEMPLATE.HTM";
    request.senderText = SenderText(call);
    request.smsLink = true;
    request.code = code;
    request.phoneNumber = normalised;
    request.excerptLimit = 50;
    request.removeEmptyFromLine = true;
    BuiltPages pages = BuildMessagePages(request);
    subject = pages.subject;
    if (pages.haveWml && !WriteFileText(folder + base + ".WML", pages.wml)) {
      WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to write %s.WML", EscapeLineValue(folder + base).c_str());
    }
    if (pages.haveHtml && !WriteFileText(folder + base + ".HTM", pages.html)) {
      WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to write %s.HTM", EscapeLineValue(folder + base).c_str());
    }
  } else {
    WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to write %s", EscapeLineValue(decode.textFilePath).c_str());
  }

  std::string shown(SplitRecipientEntry(SenderOrSubmitter(call)).address);
  const std::string text = BuildSmsLinkText(RouteIni(route, "MMSSMS", "SMSText", kDefaultSmsText, kSmsTextMax),
                                            shown, RouteIni(route, "MMSSMS", "ServerURL", "", 250), code);
  std::string smsSender;
  if (IsTrue(RouteIni(route, "MMSSMS", "UseMMSSender", "No", 10))) {
    smsSender = shown;
    if (!IsPhoneNumberAddress(smsSender) && !GatewayOptionsSnapshot()->allowAlphaRecip) smsSender.clear();
  }
  if (!services.sendTextSms) {
    SendTextSMS(smsSender, normalised, text);
  } else if (!services.sendTextSms(smsSender, normalised, text)) {
    WriteDebugLogF(kSmsLinkDeliveryTag, "SMS link to %s not sent", EscapeLineValue(normalised).c_str());
  }
  {
    SmsLinkStatus status;
    status.name = name;
    status.sender = std::string(SenderOrSubmitter(call));
    status.recipient = normalised;
    status.subject = subject;
    status.messageId = std::string(MessageIdOrStoreName(call));
    std::vector<unsigned char> field(64);
    size_t length = 0;
    status.deliveryReport = FindWSPHeaderField(call.pdu.data(), call.pdu.size(), 0x86, field.data(), length,
                                               field.size()) &&
                            length >= 2 && field[1] == 0x80;
    if (services.writeWebMessageStatus) {
      services.writeWebMessageStatus(status);
    } else {
      WebMessageStatus record;
      record.path = status.name;
      record.sender = status.sender;
      record.recipient = status.recipient;
      record.subject = status.subject;
      record.originalMessageId = status.messageId;
      record.deliveryNotification = status.deliveryReport;
      if (!WriteWebMessageStatus(record)) {
        WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to write the status of %s", EscapeLineValue(status.name).c_str());
      }
    }
  }
  Bookkeeping(call, normalised, name);
}

}  // namespace

void SetPageDeliveryServices(PageDeliveryServices services) {
  std::lock_guard<std::mutex> guard(g_servicesLock);
  g_services = std::move(services);
}

bool DeliverBySmsLink(const MmsDeliveryCall& call) {
  if (call.kind != MmsDeliveryKind::kMessage) return true;
  const PageDeliveryServices services = Services();
  char rootBuffer[kQuillonPathSize] = "";
  if (!GetMmsSmsDataDirectory(rootBuffer)) {
    WriteDebugLog(kSmsLinkDeliveryTag, "No MMS-by-SMS store folder");
    return false;
  }
  const std::string root = rootBuffer;
  const std::string program = ProgramMmsSmsFolder();
  const std::string wmlTemplate = TemplateFile(FirstExisting({root + "msgtemplate.wml", program + "msgtemplate.wml"}));
  std::string htmlTemplate = TemplateFile(FirstExisting({root + "msgtemplate.htm", program + "msgtemplate.htm"}));
  const std::string translated = GetTranslatedTextMultimediaMessage();
  if (translated != "Multimedia Message" && !htmlTemplate.empty()) {
    ReplaceAllNoCase(htmlTemplate, "Multimedia Message", translated);
  }
  for (const std::string& line : call.recipients) {
    MmsRecipientEntry entry = SplitRecipientEntry(line);
    if (IsSkipped(entry) || !entry.hasRoute || !SmsLinkDeliveryStartsNoCase(entry.route, "SMS::")) continue;
    DeliverOneSmsLink(call, entry, services, root, wmlTemplate, htmlTemplate);
  }
  return true;
}

bool DeliverPushedPages(const MmsDeliveryCall& call, std::vector<std::string>* pendingRecipients) {
  if (pendingRecipients != nullptr) pendingRecipients->clear();
  if (call.kind != MmsDeliveryKind::kMessage) return true;
  const PageDeliveryServices services = Services();
  char dataBuffer[kQuillonPathSize] = "";
  if (!GetORLIXDataDirectory(dataBuffer)) {
    WriteDebugLog(kSmsLinkDeliveryTag, "No data folder for pushed pages");
    return false;
  }
  const std::string data = dataBuffer;
  const std::string stem = data + call.storeName;
  if (!IsStoreName(call.storeName) || !CreateDirectoryPath(stem)) {
    WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to create the folder of %s", EscapeLineValue(stem).c_str());
    return false;
  }

  // Templates: the named push template, mmwap-template, then the SMS-link list.
  std::string named;
  if (!call.pushTemplate.empty() && IsSafeNameComponent(call.pushTemplate)) named = data + call.pushTemplate;
  const std::string root = [] {
    char folder[kQuillonPathSize] = "";
    return GetMmsSmsDataDirectory(folder) ? std::string(folder) : std::string();
  }();
  const std::string program = ProgramMmsSmsFolder();
  std::string wmlPath = FirstExisting({named, data + "mmwap-template.wml", root + "msgtemplate.wml",
                                       program + "msgtemplate.wml"});
  std::string htmlPath = FirstExisting({named, data + "mmwap-template.htm", root + "msgtemplate.htm",
                                        program + "msgtemplate.htm"});
  std::string extension = ".WML";
  if (!named.empty() && wmlPath == named) {
    const size_t dot = named.rfind('.');
    if (dot != std::string::npos && dot > named.rfind('/')) extension = named.substr(dot);
  }
  std::string wmlTemplate = TemplateFile(wmlPath);
  std::string htmlTemplate = TemplateFile(htmlPath);
  if (wmlTemplate.empty()) wmlTemplate = BuiltInWmlTemplate();
  if (htmlTemplate.empty()) htmlTemplate = BuiltInHtmlTemplate();
  for (const auto& [tokenName, value] : call.templateValues) {
    WriteDebugLogF(kSmsLinkDeliveryTag, "MMWAPTemplate-%s=%s", EscapeLineValue(tokenName).c_str(), EscapeLineValue(value).c_str());
    const std::string token = "@@" + tokenName + "@@";
    // Submitter values: escaped for the page they go into.
    ReplaceAllNoCase(wmlTemplate, token, XMLEscapedText(value, XmlMarkup::kEscapeAll));
    ReplaceAllNoCase(htmlTemplate, token, HTMLEscapeValue(value));
  }

  MmsDecodeRequest decode;
  decode.pdu = call.pdu.data();
  decode.length = call.pdu.size();
  decode.sender = call.sender;
  decode.textFilePath = stem + ".HDR";
  BuiltPages pages;
  if (ParseMMSMessageToFile(decode)) {
    PageRequest request;
    request.headerFile = decode.textFilePath;
    request.wmlTemplate = wmlTemplate;
    request.htmlTemplate = htmlTemplate;
    request.wmlName = "MMWAP-TEMPLATE.WML";
    request.htmlName = "MMWAP-TEMPLATE.HTM";
    request.senderText = SenderText(call);
    request.storeName = call.storeName;
    request.excerptLimit = 150;
    pages = BuildMessagePages(request);
    if (pages.haveWml) WriteFileText(stem + extension, pages.wml);
    if (pages.haveHtml) WriteFileText(stem + ".HTM", pages.html);
  } else {
    WriteDebugLogF(kSmsLinkDeliveryTag, "Unable to write %s", EscapeLineValue(decode.textFilePath).c_str());
    pages.subject = GetTranslatedTextMultimediaMessage();
  }
  if (call.urlOnly) return true;

  const std::string translated = GetTranslatedTextMultimediaMessage();
  const RelayOptionsPtr options = RelaySettings();
  unsigned position = 0;
  for (const std::string& line : call.recipients) {
    ++position;
    MmsRecipientEntry entry = SplitRecipientEntry(line);
    if (IsSkipped(entry) || !entry.hasRoute) continue;
    const bool wapPush = SmsLinkDeliveryStartsNoCase(entry.route, "WAPP");
    const bool smsPush = SmsLinkDeliveryStartsNoCase(entry.route, "SMSP");
    if (!wapPush && !smsPush) continue;
    const std::string address = entry.address.substr(0, kRecipientMax);
    std::string normalised = address;
    NormalizePhoneNumber(call.submitter, &normalised);
    if (pendingRecipients != nullptr) pendingRecipients->push_back(normalised);

    const std::string base = PageBase(call);
    const std::string path = "/" + call.storeName + extension + "?id=" + IdParameter(address);
    const std::string party(SplitRecipientEntry(SenderOrSubmitter(call)).address);
    if (wapPush) {
      std::string text = call.displayName;
      if (text.empty() && !SmsLinkDeliveryStartsNoCase(call.submitter, "VASP:")) text = party;
      if (!text.empty()) text += " - ";
      text += pages.subject;
      const uint8_t transactionId = GetNextMessageRef();
      const std::string hex = BuildServiceIndicationHex(transactionId, base + path, text);
      if (!services.sendServiceIndication) {
        PushWritten written;
        if (!SendPushToPhone(call, normalised, address, position, hex, call.storeName, transactionId, nullptr,
                             &written)) {
          WriteDebugLogF(kSmsLinkDeliveryTag, "Push to %s not sent", EscapeLineValue(normalised).c_str());
        }
      } else if (!services.sendServiceIndication(normalised, hex, call.storeName)) {
        WriteDebugLogF(kSmsLinkDeliveryTag, "Push to %s not sent", EscapeLineValue(normalised).c_str());
      }
    } else {
      std::string url = options->mmsSmsServerUrl.empty() ? base + path : options->mmsSmsServerUrl + path;
      std::string shortLink;
      if (CreateShortLink(path, &shortLink)) {
        url = (options->mmsSmsServerUrl.empty() ? base : options->mmsSmsServerUrl) + shortLink;
      }
      LinkSmsParts parts;
      const bool useSender = options->mmsSmsUseSender && IsPhoneNumberAddress(party);
      if (!useSender && !SmsLinkDeliveryStartsNoCase(call.submitter, "VASP:")) parts.sender = party;
      parts.subject = pages.subject == translated ? std::string() : pages.subject;
      parts.excerpt = pages.excerpt;
      parts.url = url;
      const std::string text = BuildLinkSmsText(parts);
      const std::string smsSender = useSender ? party.substr(0, 99) : call.smsSender;
      if (!services.sendTextSms) {
        SendTextSMS(smsSender, normalised, text);
      } else if (!services.sendTextSms(smsSender, normalised, text)) {
        WriteDebugLogF(kSmsLinkDeliveryTag, "Link SMS to %s not sent", EscapeLineValue(normalised).c_str());
      }
    }
    Bookkeeping(call, normalised, call.storeName);
  }
  return true;
}

std::string BuildSmsLinkText(std::string_view textTemplate, std::string_view phoneNumber, std::string_view server,
                             unsigned code) {
  std::string text(textTemplate);
  char digits[16];
  snprintf(digits, sizeof digits, "%06u", code);
  ReplaceAllNoCase(text, "@@PhoneNumber@@", phoneNumber);
  ReplaceAllNoCase(text, "@@Server@@", server);
  ReplaceAllNoCase(text, "@@Code@@", digits);
  if (text.size() > kSmsTextMax) text.resize(kSmsTextMax);
  return text;
}

std::string BuildLinkSmsText(const LinkSmsParts& parts) {
  const RelayOptionsPtr options = RelaySettings();
  std::string text = parts.sender;
  if (!text.empty()) text += " - ";
  text += options->mmsSmsPrefix;
  bool added = false;
  if (!parts.subject.empty()) {
    text += parts.subject;
    added = true;
  }
  if (!parts.excerpt.empty()) {
    if (added) text += " ";
    text += parts.excerpt;
    added = true;
  }
  if (!added) text += options->mmsSmsBlankText.empty() ? GetTranslatedTextMultimediaMessage() : options->mmsSmsBlankText;
  const std::string& postfix = options->mmsSmsPostfix;
  if (text.size() + parts.url.size() + postfix.size() + 1 > kLinkSmsLength &&
      parts.url.size() + postfix.size() < kLinkSmsLength - 1) {
    text = TruncateAtWordBoundary(text, kLinkSmsLength - 1 - parts.url.size() - postfix.size());
  }
  text += postfix + " " + parts.url;
  std::vector<char> buffer(text.size() * 2 + 16);
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  if (TranslateGreekCharacters(buffer.data(), static_cast<unsigned>(buffer.size()))) text = buffer.data();
  return text;
}

std::string BuildServiceIndicationHex(unsigned transactionId, std::string_view url, std::string_view text) {
  auto hexOf = [](std::string_view bytes) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
      snprintf(pair, sizeof pair, "%02X", c);
      out += pair;
    }
    return out;
  };
  char id[3];
  snprintf(id, sizeof id, "%02X", transactionId & 0xFF);
  std::string hex = std::string(id) + "06";
  AppendPushHeaders(&hex, "AE");
  hex += "02056A0045C6";
  struct Start {
    const char* prefix;
    const char* token;
  };
  static constexpr Start kStarts[] = {
      {"http://www.", "0D"}, {"http://", "0C"}, {"https://www.", "0F"}, {"https://", "0E"}};
  std::string_view rest = url;
  const char* token = "0C";
  for (const Start& start : kStarts) {
    if (SmsLinkDeliveryStartsNoCase(url, start.prefix)) {
      token = start.token;
      rest = url.substr(strlen(start.prefix));
      break;
    }
  }
  hex += token;
  hex += "03" + hexOf(rest) + "00" + "01" + "03" + hexOf(text) + "000101";
  return hex;
}

bool CreateShortLink(std::string_view longPath, std::string* link) {
  link->clear();
  using GetFunction = int (*)(const char*, char*);
  using AddFunction = int (*)(const char*, const char*);
  if (BindSqlLibrary() == nullptr) return false;
  const auto get = ModuleEntryAs<GetFunction>(BoundModule::kVeldra, "sqlShortURLGet");
  const auto add = ModuleEntryAs<AddFunction>(BoundModule::kVeldra, "sqlShortURLAdd");
  if (get == nullptr || add == nullptr) return false;
  const std::string path(longPath);
  for (unsigned attempt = 0; attempt < kShortLinkTries; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    uint64_t value = 0;
    for (unsigned char byte : random) value = (value << 8) | byte;
    char id[9];
    for (int digit = 7; digit >= 0; --digit) {
      id[digit] = kShortLinkAlphabet[value & 63];
      value >>= 6;
    }
    id[8] = '\0';
    std::vector<char> existing(4096, '\0');
    if (get(id, existing.data()) != 0) continue;  // taken
    if (add(id, path.c_str()) == 0) return false;
    *link = std::string("/MZ/") + id;
    return true;
  }
  return false;
}

std::string TruncateAtWordBoundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  for (size_t i = limit + 1; i-- > 0;) {
    if (static_cast<unsigned char>(text[i]) <= ' ') return std::string(text.substr(0, i));
  }
  return std::string(text);
}

void AppendPushHeaders(std::string* hex, std::string_view contentTypeHex) {
  char uri[250] = {};
  char flag[50] = {};
  SMSIniGetProfileString("TOLLAN", "WAPPushInitiatorURI", "", uri, sizeof uri);
  SMSIniGetProfileString("TOLLAN", "WAPPushFlag", "", flag, sizeof flag);
  std::string_view initiator(uri);
  std::string_view pushFlag(flag);
  size_t length = contentTypeHex.size() / 2;
  if (!initiator.empty()) length += initiator.size() + 2;
  if (!pushFlag.empty()) length += 2;
  char byte[3];
  snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(length & 0xFF));
  hex->append(byte);
  hex->append(contentTypeHex);
  if (!initiator.empty()) {
    hex->append("B1");
    for (unsigned char c : initiator) {
      snprintf(byte, sizeof byte, "%02X", c);
      hex->append(byte);
    }
    hex->append("00");
  }
  if (!pushFlag.empty()) {
    hex->append("B3");
    auto isHex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (pushFlag.size() == 1) {
      hex->push_back('0');
      hex->push_back(static_cast<char>(toupper(static_cast<unsigned char>(pushFlag[0]))));
    } else if (pushFlag.size() == 2 && isHex(pushFlag[0]) && isHex(pushFlag[1])) {
      hex->push_back(static_cast<char>(toupper(static_cast<unsigned char>(pushFlag[0]))));
      hex->push_back(static_cast<char>(toupper(static_cast<unsigned char>(pushFlag[1]))));
    } else {
      hex->append("00");
    }
  }
}
