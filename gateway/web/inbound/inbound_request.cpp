// Messages handed in at "/INBOUNDSMS/<type>": the device port's connection loop, and
// ProcessInboundRequest in its named steps: read the request's head, find the field names
// (fixed for the companion device, from the centre's template otherwise), read each message
// of the body, choose its connection, turn a device receipt into its text, drop duplicates
// and the messages nobody should get, and hand the rest to ProcessInboundSMS.
//
// Subtle: an id is recorded as received only once its message is settled (stored, or dropped
// on purpose). A message that could not be stored keeps its id unrecorded, so the sender's
// resend after the 503 is taken instead of being dropped as a duplicate.
#include "gateway/web/inbound/inbound_request.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/files/http_smsc_templates.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/access/cross_site.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/http/server/request_params.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/received_text.h"
#include "gateway/web/connection_loop.h"
#include "gateway/web/submit/http_receipts.h"
#include "gateway/web/url_submission.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ProcessInboundRequest";
constexpr char kDeviceTag[] = "ThreadProcessInboundConnection";
constexpr std::string_view kInboundPrefix = "/INBOUNDSMS/";
constexpr std::string_view kDeviceServerType = "SarvoSMSModem";

// Buffer sizes as the senders know them: the longest value kept is one less.
constexpr size_t kServerTypeSize = 150;
constexpr size_t kContentTypeSize = 251;
constexpr size_t kDeviceHeaderSize = 151;
constexpr size_t kTemplateNameSize = 101;
constexpr size_t kTemplateMessagePathSize = 251;
constexpr size_t kMessageIdSize = 251;
constexpr size_t kUserNameSize = 251;
constexpr size_t kAddressSize = 151;
constexpr size_t kTextSize = 8192;
constexpr size_t kUdhSize = 251;
constexpr size_t kDateSize = 251;
constexpr size_t kDataProbeSize = 251;
constexpr size_t kFlagSize = 100;

enum class BodyMode { kForm, kJson, kXml };

// The names of a message's fields: form parameters, JSON key paths or XML element paths.
// An empty name is a field the sender never gives.
struct FieldNames {
  std::string messageId;
  std::string userName;
  std::string from;
  std::string to;
  std::string text;
  std::string date;
  std::string data;
  std::string udh;
  std::string binary;
  std::string message;  // the path of each message when a body holds several
};

struct InboundRequest {
  char* request = nullptr;
  std::string_view body;
  BodyMode mode = BodyMode::kForm;
  bool scrambled = false;
  InboundSender sender;
  FieldNames names;
};

struct ReceivedMessage {
  std::string messageId;
  std::string userName;
  std::string from;
  std::string to;
  std::string text;
  std::string udh;
  std::string date;
  bool binary = false;
  // Companion device receipts.
  std::string receiptId;
  bool delivered = false;
  bool intransit = false;
  bool failed = false;
};

enum class Outcome {
  kNoConnection,
  kSettled,    // stored, or dropped on purpose (ignored, duplicate, refused)
  kNotStored,  // the sender must send it again
};

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// The URI of the request line (its second word).
std::string_view RequestUri(const char* request) {
  const char* c = request;
  while (*c == ' ' || *c == '\t') ++c;
  while (!IsBlankOrControl(*c)) ++c;
  while (*c == ' ' || *c == '\t') ++c;
  const char* start = c;
  while (!IsBlankOrControl(*c)) ++c;
  return std::string_view(start, static_cast<size_t>(c - start));
}

std::string HeaderValue(const char* request, const char* name, size_t size) {
  std::string value(size, '\0');
  GetHttpHeaderValue(request, name, value.data(), static_cast<unsigned>(size));
  value.resize(value.find('\0'));
  return value;
}

// ---- The request's head -----------------------------------------------------------------

std::string ServerTypeOf(std::string_view uri) {
  std::string_view rest = uri.substr(kInboundPrefix.size());
  size_t end = 0;
  while (end < rest.size() && end < kServerTypeSize - 1 && !IsBlankOrControl(rest[end]) && rest[end] != '?') {
    ++end;
  }
  return std::string(rest.substr(0, end));
}

InboundRequest ReadRequestHead(char* request, std::string_view uri) {
  InboundRequest in;
  in.request = request;
  in.sender.serverType = ServerTypeOf(uri);
  in.sender.deviceMode = EqualsNoCase(in.sender.serverType, kDeviceServerType);
  in.sender.deviceName = HeaderValue(request, "X-SarvoSMS-DeviceName:", kDeviceHeaderSize);
  in.sender.deviceId = HeaderValue(request, "X-SarvoSMS-DeviceID:", kDeviceHeaderSize);

  const bool isPost = StartsWithNoCase(request, "POST");
  const std::string contentType = HeaderValue(request, "Content-Type:", kContentTypeSize);
  in.scrambled = FindNoCase(contentType.c_str(), "x-sarvosms") != nullptr;
  if (!isPost || in.scrambled || FindNoCase(contentType.c_str(), "urlencoded") != nullptr) {
    in.mode = BodyMode::kForm;
  } else if (FindNoCase(contentType.c_str(), "json") != nullptr) {
    in.mode = BodyMode::kJson;
  } else {
    in.mode = BodyMode::kXml;
  }
  return in;
}

// ---- The field names ----------------------------------------------------------------------

FieldNames DeviceFieldNames(const InboundSender& sender) {
  WriteDebugLog(kTag, "DeviceName");
  WriteDebugLog(kTag, sender.deviceName.c_str());
  WriteDebugLog(kTag, "DeviceID");
  WriteDebugLog(kTag, sender.deviceId.c_str());
  FieldNames names;
  names.from = "From";
  names.text = "Text";
  names.data = "Data";
  names.udh = "UDH";
  names.binary = "Binary";
  return names;
}

// Read afresh at every request, so an edited template counts at once.
FieldNames TemplateFieldNames(const std::string& serverType) {
  FieldNames names;
  const std::string file = FindHttpSmscFile(serverType, "TEMPLATE.INI");
  if (file.empty()) return names;
  auto name = [&file](std::string_view key, size_t size) {
    std::string value = IniGetStringUncached(file, "ReceivePush", key, "");
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
  };
  names.messageId = name("MsgID", kTemplateNameSize);
  names.userName = name("UserName", kTemplateNameSize);
  names.from = name("From", kTemplateNameSize);
  names.to = name("To", kTemplateNameSize);
  names.text = name("Text", kTemplateNameSize);
  names.date = name("Date", kTemplateNameSize);
  names.data = name("Data", kTemplateNameSize);
  names.udh = name("UDH", kTemplateNameSize);
  names.binary = name("Binary", kTemplateNameSize);
  names.message = name("Message", kTemplateMessagePathSize);
  return names;
}

// ---- Reading one message ------------------------------------------------------------------

// An XML value as text: a CDATA section gives its content as it stands, anything else has its
// character references decoded.
void TakeXmlText(std::string* value) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  const std::string_view text = *value;
  if (text.size() >= kOpen.size() + kClose.size() && text.substr(0, kOpen.size()) == kOpen &&
      text.substr(text.size() - kClose.size()) == kClose) {
    *value = std::string(text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size()));
    return;
  }
  DecodeXMLEntities(value);
}

// The field's value in the message (at most size - 1 characters); false when absent.
bool ReadField(const InboundRequest& in, std::string_view message, const std::string& name, size_t size,
               std::string* value) {
  value->clear();
  if (name.empty()) return false;
  switch (in.mode) {
    case BodyMode::kForm:
      return GetRequestParameter(in.request, name.c_str(), value, size - 1);
    case BodyMode::kJson:
      return GetJSONString(name, message, value, size);
    case BodyMode::kXml: {
      const bool found = GetXMLElementText(name, false, message, value, size);
      TakeXmlText(value);
      return found;
    }
  }
  return false;
}

// As ReadField, with the field's name and value logged when it was found.
void ReadLoggedField(const InboundRequest& in, std::string_view message, const std::string& name, size_t size,
                     std::string* value) {
  if (!ReadField(in, message, name, size, value)) return;
  WriteDebugLog(kTag, name.c_str());
  WriteDebugLog(kTag, value->c_str());
}

bool ReadFlag(const InboundRequest& in, std::string_view message, const std::string& name) {
  std::string value;
  if (!ReadField(in, message, name, kFlagSize, &value)) return false;
  const bool yes = IsTrueSetting(value);
  WriteDebugLog(kTag, name.c_str());
  WriteDebugLog(kTag, yes ? "Yes" : "No");
  return yes;
}

ReceivedMessage ReadMessage(const InboundRequest& in, std::string_view message) {
  const FieldNames& names = in.names;
  ReceivedMessage m;
  ReadLoggedField(in, message, names.messageId, kMessageIdSize, &m.messageId);
  ReadLoggedField(in, message, names.userName, kUserNameSize, &m.userName);
  ReadLoggedField(in, message, names.from, kAddressSize, &m.from);
  ReadLoggedField(in, message, names.to, kAddressSize, &m.to);
  ReadLoggedField(in, message, names.text, kTextSize, &m.text);
  ReadLoggedField(in, message, names.udh, kUdhSize, &m.udh);
  ReadLoggedField(in, message, names.date, kDateSize, &m.date);
  if (m.text.empty()) {
    std::string probe;
    if (ReadField(in, message, names.data, kDataProbeSize, &probe) && !probe.empty()) {
      ReadLoggedField(in, message, names.data, kTextSize, &m.text);
    }
  }
  m.binary = ReadFlag(in, message, names.binary);
  if (m.messageId.empty() && !m.date.empty()) {
    m.messageId = (m.date + m.from + m.text).substr(0, kMessageIdSize - 1);
  }
  if (in.sender.deviceMode) {
    ReadLoggedField(in, message, "ReceiptMessageID", kMessageIdSize, &m.receiptId);
    m.delivered = ReadFlag(in, message, "ReceiptDelivered");
    m.intransit = ReadFlag(in, message, "ReceiptIntransit");
    m.failed = ReadFlag(in, message, "ReceiptFailed");
  }
  return m;
}

// The first message of a body that holds several under the "Message" path.
bool FindFirstMessage(const InboundRequest& in, std::string_view* message) {
  if (in.mode == BodyMode::kJson) return FindJSONValue(in.names.message, 0, in.body, message);
  return FindXMLElement(in.names.message, 0, in.body, message);
}

// The index-th message, found on from the one before it: a body of many small messages is
// read once, not once per message.
bool FindFollowingMessage(const InboundRequest& in, unsigned index, std::string_view* message) {
  const std::string_view previous = *message;
  if (in.mode == BodyMode::kJson) return FindNextJSONValue(in.names.message, index, in.body, previous, message);
  return FindNextXMLElement(in.names.message, in.body, previous, message);
}

// ---- Settling one message -----------------------------------------------------------------

// A companion device's receipt becomes the receipt text of the message it belongs to.
void TurnIntoReceipt(ReceivedMessage& m, std::string* options) {
  const TrackedReceipt stored = LookUpHttpReceipt(kTag, m.receiptId);
  const bool delivered = m.delivered || (!m.intransit && !m.failed);
  LocalTime now;
  GetLocalTime(&now);
  const bool knownId = stored.tracked && !stored.localId.empty();
  m.text = ReceiptText({.id = knownId ? stored.localId : m.receiptId,
                        .delivered = delivered,
                        .intransit = !delivered && m.intransit,
                        .failedStatus = {},
                        .submitted = stored.submitted,
                        .doneDate = ReceiptDateText(now)});
  m.binary = false;
  if (!stored.tracked) return;
  if (knownId) m.receiptId = stored.localId;
  // The receipt comes from the submitted message's recipient and goes to its sender.
  if (!stored.recipient.empty()) m.from = stored.recipient;
  if (!stored.sender.empty()) m.to = stored.sender;
  if (!stored.account.empty()) {
    if (!options->empty()) *options += "; ";
    *options += "RouteToLocalUser=" + stored.account;
  }
}

// Drops what nobody should get, asks the accounting server, logs and stores the message.
// False only when the message could not be stored.
bool Deliver(const std::string& connection, bool deviceMode, ReceivedMessage& m, std::string& options) {
  ReceivedText text{.from = m.from, .to = m.to, .text = m.text, .udh = m.udh, .receiptId = m.receiptId,
                    .binary = m.binary};
  const std::string defaultRecipient =
      m.to.empty() && !m.text.empty() && !m.from.empty() ? DefaultInboundRecipient(connection, deviceMode) : "";
  return DeliverReceivedText(connection, kTag, text, defaultRecipient, options);
}

Outcome SettleMessage(const InboundRequest& in, ReceivedMessage m) {
  const std::string connection = ChooseInboundConnection(in.sender, m.userName, m.to);
  if (connection.empty()) {
    WriteDebugLogF(kTag, "No routes of type %s", in.sender.serverType.c_str());
    return Outcome::kNoConnection;
  }
  std::string options;
  if (in.sender.deviceMode && !m.receiptId.empty()) TurnIntoReceipt(m, &options);

  const ReceivedHttpSmsIds ids;
  const bool hasId = !m.messageId.empty();
  if (hasId && ids.Known(connection, m.messageId)) {
    WriteDebugLog(kTag, "Already got this one");
    ids.Record(connection, m.messageId);
    return Outcome::kSettled;
  }
  if (!Deliver(connection, in.sender.deviceMode, m, options)) return Outcome::kNotStored;
  if (hasId) ids.Record(connection, m.messageId);
  return Outcome::kSettled;
}

// ---- The answer -----------------------------------------------------------------------------

void SendInboundAnswer(int socket, void* tls, bool http11, bool keepAlive, const char* status,
                       const char* extraHeaders) {
  std::string answer = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  answer += status;
  answer += "\r\n";
  answer += keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  answer += extraHeaders;
  answer += "Content-Length: 0\r\n\r\n";
  SendData(socket, tls, answer.data(), static_cast<unsigned>(answer.size()));
}

// The device port: "/INBOUNDSMS/" paths are handed in, any other is not found.
void ServeDeviceRequest(const WebConnection& connection, UrlSubmission& submission) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const std::string_view uri = ApplyKeepAliveRule(submission, options == nullptr || options->enableKeepAlive);
  if (IsCrossSiteChange(submission.request, connection.tls != nullptr)) {
    // A device never sends a browser's site headers: another site's page posts no SMS in.
    submission.keepAlive = false;
    submission.handled = true;
    SendCrossSiteRefusal(connection.socket, connection.tls, connection.peerAddress, kDeviceTag);
    return;
  }
  if (StartsWithNoCase(uri, kInboundPrefix)) {
    ProcessInboundRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                          submission.requestLength, submission.http11, submission.keepAlive);
    submission.handled = true;
  } else {
    SendNotFound(connection, submission);
  }
}

}  // namespace

void ThreadProcessInboundConnection(std::unique_ptr<DoorConnection> connection) {
  ServeWebConnection(std::move(connection), kDeviceTag, ServeDeviceRequest);
}

void ProcessInboundRequest(int socket, void* tls, char* request, unsigned bodyStart, unsigned bodyEnd,
                           bool http11, bool keepAlive) {
  const std::string_view uri = RequestUri(request);
  if (!StartsWithNoCase(uri, kInboundPrefix)) return;
  WriteDebugLog(kTag, request);

  InboundRequest in = ReadRequestHead(request, uri);
  bool connectionFound = false;
  bool notStored = false;
  if (!IsUsableServerType(in.sender.serverType)) {
    WriteDebugLogF(kTag, "Unknown server type %s", in.sender.serverType.c_str());
  } else {
    if (bodyStart > bodyEnd) bodyStart = bodyEnd;
    if (in.scrambled) UnscrambleRequestBody(request, bodyStart, bodyEnd, in.sender.deviceId, in.sender.deviceName);
    in.body = std::string_view(request + bodyStart, bodyEnd - bodyStart);
    in.names = in.sender.deviceMode ? DeviceFieldNames(in.sender) : TemplateFieldNames(in.sender.serverType);

    std::string_view message = in.body;
    const bool several = in.mode != BodyMode::kForm && !in.names.message.empty() && FindFirstMessage(in, &message);
    if (!several) message = in.body;
    for (unsigned next = 1;; ++next) {
      const Outcome outcome = SettleMessage(in, ReadMessage(in, message));
      connectionFound = connectionFound || outcome != Outcome::kNoConnection;
      notStored = notStored || outcome == Outcome::kNotStored;
      if (!several || !FindFollowingMessage(in, next, &message)) break;
    }
  }

  if (notStored) {
    SendInboundAnswer(socket, tls, http11, keepAlive, "503 Service Unavailable", "");
  } else if (connectionFound) {
    SendInboundAnswer(socket, tls, http11, keepAlive, "200 OK", "Content-Type: text/plain\r\n");
  } else {
    SendInboundAnswer(socket, tls, http11, keepAlive, "404 Not Found", "");
  }
}
