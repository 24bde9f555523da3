// The push access protocol: the request checks, the control document, the content part's
// headers, the push PDU, the account checks, the per-recipient files or datagrams, and the
// PAP answers.
//
// Subtle: the body is read as bytes bounded by the closing delimiter, never as a
// zero-terminated string (a binary push may hold zero octets), and only a copy of it goes to
// a compiler. Every value of the answer is escaped for XML, so a push-id holding "&" or "<"
// still gives a well-formed answer.
#include "gateway/web/push/pap_push.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/quotas.h"
#include "foundation/accounting/statistics.h"
#include "foundation/accounting/user_state.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/secret_mask.h"
#include "foundation/files/file_names.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/string_list.h"
#include "foundation/text/templates.h"
#include "foundation/text/xml_json_readers.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/messaging/routing/route_choice.h"
#include "foundation/mms/push_routes.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/web/submit/bulk_submit.h"
#include "gateway/web/push/push_delivery.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ParsePushRequest";
constexpr char kProcessorTag[] = "ThreadProcessConnection ";
constexpr char kPapKind[] = "WAPPPG";
constexpr size_t kPapUdpLimit = 64000;
constexpr size_t kPapRouteLength = 100;
constexpr size_t kPushIdLength = 499;
constexpr size_t kAddressLength = 1023;
constexpr size_t kBoundaryLength = 150;

constexpr char kMissingContentType[] =
    "Unsupported or invalid Push Access Protocol (PAP) request - missing content type";
constexpr char kNotMultipart[] = "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart";
constexpr char kBoundaryMissing[] = "Multipart MIME boundary invalid or missing";
constexpr char kInvalidBoundary[] = "Invalid MIME boundary";
constexpr char kClosingNotFound[] = "Closing MIME boundary not found";
constexpr char kContentPartNotFound[] = "Push MIME content part not found";
constexpr char kContentClosingNotFound[] = "Closing MIME boundary for push content part not found";
constexpr char kNoRecipients[] = "No valid push recipients";
constexpr char kInvalidContent[] = "Invalid push content";
constexpr char kUnableToQueue[] = "Please try again later.  Unable to queue message.";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

size_t FindNoCaseIn(std::string_view text, std::string_view word, size_t from = 0) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), word)) return i;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// A header value: blanks skipped, then one double and one single quote, then up to a control
// byte, blank, semicolon or quote; at most maxLength characters kept.
std::string HeaderValue(std::string_view text, size_t maxLength) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '"') ++i;
  if (i < text.size() && text[i] == '\'') ++i;
  const size_t start = i;
  while (i < text.size() && !IsControl(text[i]) && !IsBlank(text[i]) && text[i] != ';' && text[i] != '"' &&
         text[i] != '\'') {
    ++i;
  }
  std::string value(text.substr(start, i - start));
  if (value.size() > maxLength) value.resize(maxLength);
  return value;
}

unsigned long DecimalAfterBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  unsigned long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (value < 100000000UL) value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    ++i;
  }
  return value;
}

// The boundary parameter's value (quoted or not), at most kBoundaryLength characters.
std::string BoundaryValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  char quote = 0;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) quote = text[i++];
  const size_t start = i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsControl(c)) break;
    if (quote == 0 && (IsBlank(c) || c == ';' || c == '"' || c == '\'')) break;
    if (quote != 0 && c == quote) break;
  }
  std::string value(text.substr(start, i - start));
  if (value.size() > kBoundaryLength) value.resize(kBoundaryLength);
  return value;
}

// Steps over one CR and then one LF.
size_t SkipLineEnd(std::string_view text, size_t position) {
  if (position < text.size() && text[position] == '\r') ++position;
  if (position < text.size() && text[position] == '\n') ++position;
  return position;
}

// The recipient of an address-value, or "" when nothing is left.
std::string RecipientOfAddress(std::string value) {
  if (value.size() > kAddressLength) value.resize(kAddressLength);
  if (StartsWithNoCase(value, "wappush=")) value.erase(0, 8);
  const size_t at = value.find('@');
  if (at != std::string::npos) value.erase(at);
  const size_t type = FindNoCaseIn(value, "/TYPE=");
  if (type != std::string::npos) value.erase(type);
  // A control byte has no place in an address and would end up in a queue file's name.
  for (const char c : value) {
    if (IsControl(c)) return "";
  }
  if (!value.empty()) ApplyGlobalRecipPrefixConvert(&value);
  return value;
}

void ReadControlDocument(std::string_view document, PapPushRequest* push) {
  std::string name;
  for (size_t position = NextXMLTag(document, 0, &name); position != std::string_view::npos;
       position = NextXMLTag(document, position + 1, &name)) {
    const bool pushMessage = EqualsNoCase(name, "push-message");
    const bool address = EqualsNoCase(name, "address");
    if (!pushMessage && !address) continue;
    std::string attribute;
    std::string value;
    for (unsigned n = 1; GetXMLAttributeN(document, position, n, &attribute, &value); ++n) {
      DecodeXMLEntities(&value);
      if (pushMessage && EqualsNoCase(attribute, "push-id")) {
        push->pushId = value.substr(0, kPushIdLength);
        break;
      }
      if (address && EqualsNoCase(attribute, "address-value")) {
        std::string recipient = RecipientOfAddress(value);
        if (!recipient.empty()) push->recipients.push_back(recipient);
        break;
      }
    }
  }
}

// The content part's header lines up to its first empty line; returns where the body starts.
size_t ReadContentHeaders(std::string_view part, PapPushRequest* push) {
  size_t position = 0;
  while (position < part.size()) {
    size_t end = part.find('\n', position);
    if (end == std::string_view::npos) end = part.size();
    std::string_view line = part.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position = end < part.size() ? end + 1 : part.size();
    if (line.empty()) break;
    if (StartsWithNoCase(line, "Content-Type:")) {
      const std::string_view rest = line.substr(13);
      push->contentType = HeaderValue(rest, 499);
      struct Parameter {
        std::string_view word;
        std::string* value;
      };
      for (const Parameter& p : {Parameter{"charset=", &push->charset}, Parameter{"SEC=", &push->sec},
                                 Parameter{"MAC=", &push->mac}}) {
        const size_t at = FindNoCaseIn(rest, p.word);
        if (at != std::string_view::npos) *p.value = HeaderValue(rest.substr(at + p.word.size()), 99);
      }
    } else if (StartsWithNoCase(line, "Content-length:")) {
      push->contentLength = DecimalAfterBlanks(line.substr(15));
    } else if (StartsWithNoCase(line, "X-Wap-Application-ID:")) {
      push->applicationId = NormalisePushApplicationId(HeaderValue(line.substr(21), 99));
    } else if (StartsWithNoCase(line, "X-Wap-Initiator-URI:")) {
      push->initiatorUri = HeaderValue(line.substr(20), 249);
    } else if (StartsWithNoCase(line, "Push-flag:")) {
      push->pushFlag = static_cast<uint8_t>(DecimalAfterBlanks(line.substr(10)) & 0xFF);
    }
  }
  return position;
}

// How a content type is carried and what makes its body.
struct ContentRoute {
  unsigned code = 0xFF;    // well-known code, 0xFF: as text
  std::string text;        // the text when code is 0xFF
  WbxmlCompiler compiler = nullptr;
};

ContentRoute RouteContent(const std::string& type) {
  struct Row {
    const char* type;
    unsigned code;
    const char* text;
    WbxmlCompiler compiler;
  };
  static const Row kRows[] = {
      {"text/vnd.wap.si", 0x2E, nullptr, PushSICompile},
      {"text/vnd.wap.sl", 0x30, nullptr, PushSLCompile},
      {"text/vnd.wap.co", 0x32, nullptr, PushCOCompile},
      {"text/vnd.wap.connectivity-xml", 0x36, nullptr, static_cast<WbxmlCompiler>(OTAOMACompile)},
      {"application/vnd.oma.drm.rights+xml", 0x4B, nullptr, OMADRMCompile},
      {"application/vnd.oma.drm.rights+wbxml", 0x4B, nullptr, nullptr},
      {"application/vnd.wap.emn+xml", 0xFF, "application/vnd.wap.emn+wbxml", OMAEMNCompile},
      {"text/vnd.wap.emn+xml", 0xFF, "application/vnd.wap.emn+wbxml", OMAEMNCompile},
      {"application/vnd.syncml+xml", 0xFF, "application/vnd.syncml+wbxml", SyncMLCompile},
      {"application/vnd.wap.mms-message", 0xFF, nullptr, nullptr},
      {"application/vnd.wv.csp.cir", 0xFF, nullptr, nullptr},
  };
  ContentRoute route;
  for (const Row& row : kRows) {
    if (!EqualsNoCase(type, row.type)) continue;
    route.code = row.code;
    route.text = row.text != nullptr ? row.text : type;
    route.compiler = row.compiler;
    return route;
  }
  route.code = GetWSPContentTypeCode(type.c_str());
  route.text = type;
  return route;
}

void AppendText(std::vector<unsigned char>* out, std::string_view text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

void AppendInteger(std::vector<unsigned char>* out, uint32_t value) {
  unsigned char buffer[8];
  uint32_t length = 0;
  WSPEncodeInteger(value, buffer, length);
  out->insert(out->end(), buffer, buffer + length);
}

void AppendUintvar(std::vector<unsigned char>* out, uint32_t value) {
  unsigned char buffer[8];
  uint32_t length = 0;
  WSPEncodeUintvar(value, buffer, length);
  out->insert(out->end(), buffer, buffer + length);
}

std::string HexOf(const std::vector<unsigned char>& octets) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * octets.size());
  for (const unsigned char octet : octets) {
    hex += kDigits[octet >> 4];
    hex += kDigits[octet & 0x0F];
  }
  return hex;
}

// ---- Answers --------------------------------------------------------------------------------

// Escaped for an XML attribute; control bytes become blanks so the answer stays well-formed.
std::string XmlAttribute(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (IsControl(c)) c = ' ';
  }
  return HTMLEscapeValue(clean);
}

void SendPapAnswer(const WebConnection& connection, UrlSubmission& submission, const char* status,
                   const std::string& body) {
  char header[256];
  std::snprintf(header, sizeof(header), "%s %s\r\nContent-Type: application/xml\r\n%sContent-length: %u\r\n\r\n",
                ResponseProtocol(submission), status, ConnectionLine(submission),
                static_cast<unsigned>(body.size()));
  WriteDebugLog(kTag, header);
  WriteDebugLog(kTag, EscapeLineValue(body).c_str());
  if (SendData(connection.socket, connection.tls, header, static_cast<unsigned>(std::strlen(header)))) {
    SendData(connection.socket, connection.tls, body.data(), static_cast<unsigned>(body.size()));
  }
  submission.handled = true;
}

void SendAccepted(const WebConnection& connection, UrlSubmission& submission, const std::string& pushId) {
  std::string body = "<?xml version=\"1.0\"?>\r\n";
  body += "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" \"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n";
  body += "<pap>\r\n";
  body += "<push-response push-id=\"" + XmlAttribute(pushId.empty() ? "unknown" : pushId) + "\">\r\n";
  body += "<response-result code=\"1001\"/>\r\n";
  body += "</push-response>\r\n";
  body += "</pap>\r\n";
  SendPapAnswer(connection, submission, "202 Accepted", body);
}

void SendBadMessage(const WebConnection& connection, UrlSubmission& submission, const std::string& errorText) {
  const std::string body =
      "<pap>\r\n<badmessage-response code=\"2000\" desc=\"" + XmlAttribute(errorText) + "\"/>\r\n</pap>\r\n";
  SendPapAnswer(connection, submission, "200 OK", body);
}

// ---- Account checks and delivery ------------------------------------------------------------

// Quota, pre-authorisation, credit and queue limit for every recipient and segment; the
// refusal text, "" when admitted.
std::string CheckAccount(UrlSubmission& submission, const SmsSegmentPlan& plan, const std::string& pduHex) {
  const unsigned messages = static_cast<unsigned>(StringListCount(submission.recipients)) * plan.admissionSegments;
  std::string refusal;
  bool refused = !CheckUserMessageQuota(submission.submitUser, nullptr, messages, true);
  if (!refused) {
    std::string sender;
    const AccountingMessage message{.event = "SMSSend",
                                    .account = submission.submitUser,
                                    .submitIP = submission.peerAddress,
                                    .sender = &sender,
                                    .binary = true,
                                    .pid = plan.pid,
                                    .dcs = plan.dcs,
                                    .udh = kWapPushPorts.singleUdh,
                                    .data = pduHex};
    refused = SMSAccountingPreAuthRecipients(message, submission.recipients, messages, submission.smscRoute,
                                             &submission.recipientRoutes, &submission.recipientCharges,
                                             &submission.recipientUserData, &refusal) != 0;
  }
  if (!refused) {
    const int64_t total =
        ComputeTotalCharge(submission.recipients, submission.recipientCharges, plan.admissionSegments);
    refused = DebitUserCredit(submission.submitUser, nullptr, total, kCreditCheck) < 0;
  }
  if (!refused) refused = CheckOutboundQueueLimit(submission.userState, &refusal) != 0;
  if (!refused) return "";
  if (refusal.empty()) refusal = "User account over quota:  " + submission.submitUser;
  WriteDebugLog(kProcessorTag, EscapeLineValue(refusal).c_str());
  return refusal;
}

// Writes one file of the recipient; false when it could not be made.
bool WritePushFile(UrlSubmission& submission, const SmsSegmentPlan& plan, const SmsSegment& segment, int index,
                   const std::string& recipient, const std::string& route, const char* folder, uint32_t group,
                   unsigned number) {
  const unsigned count = static_cast<unsigned>(plan.segments.size());
  char path[kQuillonPathSize] = "";
  SharedFile file;
  const bool created = count == 1 ? CreateUniqueQueueFile(path, folder, "req", &file)
                                  : CreateOwnSARSegmentFile(path, folder, recipient.c_str(), group, count,
                                                            number, "req", &file) == FileStatus::kOk;
  if (!created) {
    WriteDebugLogF(kTag, "Unable to create message file in %s for %s", folder, EscapeLineValue(recipient).c_str());
    return false;
  }
  std::vector<char> messageId(std::strlen(path) + 1);
  GetBaseFileName(path, messageId.data());

  const std::string charge = RecipientListEntry(submission.recipientCharges, index);
  std::string userData = RecipientListEntry(submission.recipientUserData, index);
  QueuedFileReport report;
  report.messageId = messageId.data();
  report.kind = kPapKind;
  report.binary = true;
  report.segment = &segment;
  report.recipient = recipient.c_str();
  report.route = route.c_str();
  report.charge = charge.c_str();
  ReportQueuedFile(submission, plan, report, &userData);
  const std::string fileRoute = submission.routeOverride.empty() ? route : submission.routeOverride;
  const char* account = submission.submitUser.c_str();
  // Recorded while the file is still hidden: a woken connection finds it complete.
  MessageRoutesAdd(path, fileRoute.c_str(), account, "", recipient.c_str(), true, "");
  IncrementStatCounter(SMSQSIZE);

  MessageFileText text;
  text.AddSection(MessageSection::kSms);
  if (!submission.submitUser.empty()) text.AddKey(kKeySubmitUser, submission.submitUser);
  if (!fileRoute.empty()) text.AddKey(kKeySmscRoute, fileRoute);
  text.AddKey(kKeySubmittedBy, submission.peerAddress);
  text.AddKey(kKeyPhoneNumber, recipient);
  text.AddKey(kKeyData, segment.data);
  text.AddKey(kKeyUdh, segment.udh);
  text.AddKeyHexByte(kKeyDcs, plan.dcs);
  text.AddKeyHexByte(kKeyPid, plan.pid);
  text.AddKey(kKeyBinary, "1");
  if (!WriteMessageFile(file, text)) {
    const int error = errno;
    MessageRoutesRemoveFile(path);
    DecrementStatCounter(SMSQSIZE);
    WriteDebugLogF(kTag, "Error %d writing message file %s for %s", error, path, EscapeLineValue(recipient).c_str());
    return false;
  }
  IncrementStatCounter(SMSSUBMIT);
  if (!submission.submitUser.empty()) {
    DebitUserCredit(submission.submitUser, nullptr, GetRecipientCharge(submission.recipientCharges, index),
                    kCreditDebit);
    CheckUserMessageQuota(submission.submitUser, nullptr, 1, false);
  }
  return true;
}

// Returns how many recipients got their datagram or at least one file.
unsigned DeliverToRecipients(UrlSubmission& submission, const SmsSegmentPlan& plan, const std::string& pduHex,
                             bool separateUserQueues) {
  unsigned served = 0;
  const int recipients = StringListCount(submission.recipients);
  RouteWakeBatch wakes;
  for (int k = 0; k < recipients; ++k) {
    if (GetShutdownFlag() != 0) break;
    const std::string recipient = StringListGet(submission.recipients, k);
    std::string route = RecipientListEntry(submission.recipientRoutes, k);
    if (route.empty()) route = submission.smscRoute;
    submission.routeOverride.clear();
    unsigned sequence = static_cast<unsigned>(k);
    const bool ownQueue = separateUserQueues && !submission.submitUser.empty();
    if (separateUserQueues && submission.userState != nullptr) {
      sequence = submission.userState->messageCounter.fetch_add(1);
    }
    if (ParseIPv4Address(recipient)) {
      WriteSMSWebLog(submission.peerAddress.c_str(), submission.submitUser.c_str(), recipient.c_str(), kPapKind,
                     recipient.c_str(), false, 0, 0, "", "", "");
      SendWAPPushDatagram(recipient.c_str(), pduHex, kPapUdpLimit);
      ++served;
      continue;
    }
    char folder[kQuillonPathSize] = "";
    if (!GetOutboundQueueDirectory(folder, route.c_str(), ownQueue ? submission.submitUser.c_str() : nullptr,
                                   sequence, nullptr)) {
      WriteDebugLogF(kTag, "No queue folder for %s", EscapeLineValue(recipient).c_str());
      continue;
    }
    const uint32_t group = plan.segments.size() > 1 ? GetNextUniqueId() : 0;
    bool written = false;
    for (size_t j = 0; j < plan.segments.size(); ++j) {
      written |= WritePushFile(submission, plan, plan.segments[j], k, recipient, route, folder, group,
                               static_cast<unsigned>(j + 1));
    }
    if (written) ++served;
  }
  return served;
}

}  // namespace

std::string NormalisePushApplicationId(std::string_view value) {
  static constexpr const char* kNames[] = {
      "x-wap-application:push.sia", "x-wap-application:wml.ua",      "x-wap-application:wta.ua",
      "x-wap-application:mms.ua",   "x-wap-application:push.syncml", "x-wap-application:loc.ua",
      "x-wap-application:syncml.dm", "x-wap-application:drm.ua",     "x-wap-application:emn.ua",
      "x-wap-application:wv.ua"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (EqualsNoCase(value, kNames[i])) return std::to_string(i + 1);
  }
  if (StartsWithNoCase(value, "0x")) {
    unsigned long number = 0;
    for (size_t i = 2; i < value.size(); ++i) {
      const char c = Lower(value[i]);
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else {
        break;
      }
      if (number < 0x10000000UL) number = number * 16 + digit;
    }
    return number == 0 ? "" : std::to_string(number);
  }
  return std::string(value);
}

PapPushRequest ReadPapPushRequest(std::string_view request, unsigned headerLength, bool isPost) {
  PapPushRequest push;
  const std::string_view header = request.substr(0, headerLength < request.size() ? headerLength : request.size());
  const size_t typeAt = FindNoCaseIn(header, "Content-Type:");
  if (!isPost || typeAt == std::string_view::npos) {
    push.errorText = kMissingContentType;
    return push;
  }
  size_t value = typeAt + 13;
  while (value < header.size() && IsBlank(header[value])) ++value;
  if (!StartsWithNoCase(header.substr(value), "multipart/")) {
    push.errorText = kNotMultipart;
    return push;
  }
  const size_t boundaryAt = FindNoCaseIn(request, "boundary=");
  if (boundaryAt == std::string_view::npos) {
    push.errorText = kBoundaryMissing;
    return push;
  }
  const std::string boundary = BoundaryValue(request.substr(boundaryAt + 9));
  if (boundary.empty()) {
    push.errorText = kBoundaryMissing;
    return push;
  }
  const std::string delimiter = "--" + boundary;
  const size_t first = request.find(delimiter, boundaryAt + 9);
  if (first == std::string_view::npos) {
    push.errorText = kInvalidBoundary;
    return push;
  }
  const size_t control = SkipLineEnd(request, first + delimiter.size());
  const size_t second = request.find(delimiter, control);
  if (second == std::string_view::npos) {
    push.errorText = kClosingNotFound;
    return push;
  }
  const size_t content = SkipLineEnd(request, second + delimiter.size());
  if (content >= request.size()) {
    push.errorText = kContentPartNotFound;
    return push;
  }
  const size_t third = request.find(delimiter, content);
  if (third == std::string_view::npos) {
    push.errorText = kContentClosingNotFound;
    return push;
  }

  ReadControlDocument(request.substr(control, second - control), &push);
  if (push.recipients.empty()) {
    push.errorText = kNoRecipients;
    WriteDebugLog(kProcessorTag, kNoRecipients);
    return push;
  }
  const std::string_view part = request.substr(content, third - content);
  const size_t bodyStart = ReadContentHeaders(part, &push);
  std::string_view body = part.substr(bodyStart);
  if (push.contentLength != 0) {
    if (push.contentLength < body.size()) body = body.substr(0, push.contentLength);
  } else {
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  }
  push.body = body;
  if (body.empty() || push.contentType.empty()) push.errorText = kInvalidContent;
  return push;
}

std::string BuildPapPushPdu(const PapPushRequest& push, uint8_t transactionId, std::string* errorText) {
  const ContentRoute route = RouteContent(push.contentType);
  const uint32_t charset = push.charset.empty() ? 0 : GetCharsetMIBenum(push.charset.c_str());

  std::vector<unsigned char> body;
  if (route.compiler != nullptr) {
    // The compilers read a zero-terminated text and need room for their worst case.
    const std::string text(push.body);
    body.resize(WbxmlOutputSizeFor(text.size()));
    uint32_t length = 0;
    const bool inputUtf8 = charset == 0 || charset == 106;
    route.compiler(text.c_str(), body.data(), static_cast<uint32_t>(body.size()), length, inputUtf8, true);
    body.resize(length <= body.size() ? length : 0);
  } else {
    body.assign(push.body.begin(), push.body.end());
  }

  std::vector<unsigned char> pdu{transactionId, 0x06};
  const bool known = route.code != 0xFF;
  if (known && charset == 0 && push.sec.empty() && push.mac.empty() && push.initiatorUri.empty() &&
      push.applicationId.empty() && push.pushFlag == 0) {
    pdu.push_back(0x01);
    pdu.push_back(static_cast<unsigned char>(route.code | 0x80));
  } else {
    std::vector<unsigned char> value;
    if (known) {
      value.push_back(static_cast<unsigned char>(route.code | 0x80));
    } else {
      AppendText(&value, route.text);
    }
    bool parameters = false;
    if (charset != 0) {
      value.push_back(0x81);
      AppendInteger(&value, charset);
      parameters = true;
    }
    if (!push.sec.empty()) {
      static constexpr const char* kMethods[] = {"NETWPIN", "USERPIN", "USERNETWPIN", "USERPINMAC"};
      for (unsigned i = 0; i < std::size(kMethods); ++i) {
        if (!EqualsNoCase(push.sec, kMethods[i])) continue;
        value.push_back(0x91);
        value.push_back(static_cast<unsigned char>(0x80 + i));
        parameters = true;
      }
    }
    if (!push.mac.empty()) {
      value.push_back(0x92);
      AppendText(&value, push.mac);
      parameters = true;
    }
    std::vector<unsigned char> headers;
    if (parameters) {
      if (value.size() <= 30) {
        headers.push_back(static_cast<unsigned char>(value.size()));
      } else {
        headers.push_back(0x1F);
        AppendUintvar(&headers, static_cast<uint32_t>(value.size()));
      }
    }
    headers.insert(headers.end(), value.begin(), value.end());
    if (!push.applicationId.empty()) {
      headers.push_back(0xAF);
      const unsigned long number =
          push.applicationId[0] >= '0' && push.applicationId[0] <= '9' ? std::strtoul(push.applicationId.c_str(), nullptr, 10) : 0;
      if (number != 0 && number <= 0xFFFFFFFFUL) {
        AppendInteger(&headers, static_cast<uint32_t>(number));
      } else {
        AppendText(&headers, push.applicationId);
      }
    }
    if (!push.initiatorUri.empty()) {
      headers.push_back(0xB1);
      AppendText(&headers, push.initiatorUri);
    }
    if (push.pushFlag != 0) {
      headers.push_back(0xB4);
      headers.push_back(static_cast<unsigned char>(push.pushFlag | 0x80));
    }
    AppendUintvar(&pdu, static_cast<uint32_t>(headers.size()));
    pdu.insert(pdu.end(), headers.begin(), headers.end());
  }
  pdu.insert(pdu.end(), body.begin(), body.end());
  if (errorText != nullptr) errorText->clear();
  return HexOf(pdu);
}

void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission) {
  // Passwords of the query and the Authorization header never reach the dump.
  const std::string shown = MaskSecrets(std::string_view(submission.request, submission.requestLength));
  DebugLogHexDump(kTag, shown.data(), shown.size());
  GetRequestParameter(submission.request, "SMSCRoute", &submission.smscRoute, kPapRouteLength);
  if (!submission.smscRoute.empty() && !ValidateSMSCRoute(submission.smscRoute.c_str())) {
    WriteDebugLogF(kTag, "Unknown smscRoute=%s", EscapeLineValue(submission.smscRoute).c_str());
  }
  const std::string_view request(submission.request, submission.requestLength);
  const unsigned headerLength =
      submission.headerLength != 0 ? submission.headerLength : GetHeaderBlockLength(submission.request);
  PapPushRequest push = ReadPapPushRequest(request, headerLength, submission.isPost);
  if (!push.errorText.empty()) {
    SendBadMessage(connection, submission, push.errorText);
    return;
  }

  std::string pdu;
  try {
    pdu = BuildPapPushPdu(push, GetNextMessageRef(), nullptr);
  } catch (const std::bad_alloc&) {
    // No memory for the PDU: nothing is sent, and the initiator is not told it was accepted.
    WriteDebugLog(kTag, kUnableToQueue);
    SendBadMessage(connection, submission, kUnableToQueue);
    return;
  }
  WriteDebugLogF(kTag, "PDU %s", pdu.c_str());
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const SmsEncodingSettings settings = SmsEncodingSettingsNow(*options);
  const PushSegmentation segmentation =
      PushSegmentsFor(pdu.size(), settings.maxSegmentLengthBinary, settings.concatRef16Bit, false);
  if (segmentation.count > kMaxPushSegments) {
    WriteDebugLogF(kTag, "%s: %zu hex digits", kInvalidContent, pdu.size());
    SendBadMessage(connection, submission, kInvalidContent);
    return;
  }
  SmsSegmentPlan plan;
  plan.kind = kPapKind;
  plan.binary = true;
  plan.admissionBinary = true;
  plan.pid = options->pushPID;
  plan.dcs = options->pushDCS;
  plan.admissionSegments = segmentation.count;
  if (segmentation.count == 1) {
    plan.segments.push_back(SmsSegment{kWapPushPorts.singleUdh, pdu});
  } else {
    const unsigned reference = GetNextMessageRef();
    for (unsigned j = 1; j <= segmentation.count; ++j) {
      char udh[64];
      std::snprintf(udh, sizeof(udh), settings.concatRef16Bit ? kWapPushPorts.segmentUdh16 : kWapPushPorts.segmentUdh8,
                    reference, segmentation.count, j);
      plan.segments.push_back(SmsSegment{udh, pdu.substr((j - 1) * segmentation.perSegment, segmentation.perSegment)});
    }
  }

  StringListFree(&submission.recipients);
  for (const std::string& recipient : push.recipients) StringListAdd(&submission.recipients, recipient.c_str());
  if (!submission.submitUser.empty()) {
    const std::string refusal = CheckAccount(submission, plan, pdu);
    if (!refusal.empty()) {
      SendBadMessage(connection, submission, refusal);
      return;
    }
  }
  if (DeliverToRecipients(submission, plan, pdu, options->separateUserQueues) == 0) {
    // Not one recipient could be queued (a full or read-only disk): never reported as accepted.
    WriteDebugLog(kTag, kUnableToQueue);
    SendBadMessage(connection, submission, kUnableToQueue);
    return;
  }
  SendAccepted(connection, submission, push.pushId);
  for (const std::string& recipient : push.recipients) {
    WriteDebugLogF("push Recip", "%s", EscapeLineValue(recipient).c_str());
  }
}
