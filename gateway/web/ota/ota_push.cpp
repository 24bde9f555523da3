// The machinery the OTA settings branches share: port pairs and content types, the push PDU,
// the temporary document file, the preview, and the hand-over to the push delivery.
//
// Subtle: the temporary file is an unnamed file until it is published, so without
// "DebugXmlSettings" nothing with the settings (passwords included) ever shows in TEMP.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/state/gateway_state.h"
#include "gateway/wap/push_pdu.h"
#include "gateway/wap/wbxml_sink.h"
#include "gateway/wap/wsp_push_headers.h"
#include "gateway/web/ota/ota_settings.h"
#include "platform/gsm7/text_forms.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kOtaPushTag[] = "ThreadProcessConnection";
// The forms' PDU: 2,048 octets as hex.
constexpr size_t kFormPduLimit = 4096;
constexpr size_t kPinLength = 149;
constexpr size_t kPinTypeLength = 19;
constexpr size_t kInitiatorLength = 249;
constexpr size_t kPushFlagLength = 49;

constexpr char kUtf8Charset[] = "81EA";

std::string HexOf(std::string_view bytes) { return gsm7::HexEncode(bytes); }

std::string HexOf(const std::vector<unsigned char>& bytes) {
  return HexOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A text value of the content type: its octets and the zero that ends it.
std::string TextValueHex(const char* text) { return HexOf(text) + "00"; }

// The fixed headers of the classic browser settings and bookmarks: headers length, the
// Value-length, the type as text and the UTF-8 charset; no other header.
std::string FixedHeadersHex(OtaContentType type) {
  const bool bookmarks = type == OtaContentType::kBrowserBookmarks;
  const char* text =
      bookmarks ? "application/x-wap-prov.browser-bookmarks" : "application/x-wap-prov.browser-settings";
  const size_t valueLength = strlen(text) + 1 + 2;
  char prefix[8];
  snprintf(prefix, sizeof(prefix), "%02X1F%02X", static_cast<unsigned>(valueLength + 2),
           static_cast<unsigned>(valueLength));
  return prefix + TextValueHex(text) + kUtf8Charset;
}

// SEC and MAC parameters: 0x91 with the SEC octet, 0x92 with the MAC as text.
std::string SecurityParametersHex(const PushSecurityValues& security) {
  char sec[8];
  snprintf(sec, sizeof(sec), "91%02X92", security.sec);
  return sec + TextValueHex(security.mac.c_str());
}

// A Value-length of the long form (0x1F and the length, which stays below 128 here).
std::string LongValueLengthHex(size_t octets) {
  char text[8];
  snprintf(text, sizeof(text), "1F%02X", static_cast<unsigned>(octets));
  return text;
}

}  // namespace

OtaPushHeaderValues ReadOtaPushHeaderValues(UrlSubmission& submission) {
  OtaPushHeaderValues values;
  values.pin = OtaParameter(submission, "OTAPIN", kPinLength);
  values.pinType = OtaParameter(submission, "OTAPINTYPE", kPinTypeLength);
  values.initiator = OtaParameter(submission, "WAPPushInitiatorURI", kInitiatorLength);
  values.pushFlag = OtaParameter(submission, "WAPPushFlag", kPushFlagLength);
  return values;
}

bool OtaContentTypeHex(OtaContentType type, const OtaPushHeaderValues& values, const std::vector<unsigned char>& wbxml,
                       std::string* hex) {
  hex->clear();
  const bool signable = type == OtaContentType::kSyncSettings || type == OtaContentType::kWvSettings ||
                        type == OtaContentType::kOmaProvisioning;
  std::string security;
  if (signable && !values.pin.empty()) {
    PushSecurityValues computed;
    if (!BuildPushSecurityValues(values.pin, values.pinType, wbxml.data(), wbxml.size(), kOtaPushTag, &computed)) {
      return false;
    }
    security = SecurityParametersHex(computed);
  }
  const size_t securityOctets = security.size() / 2;
  const std::string wvType = TextValueHex("application/x-vnd.wv.csp-prov.ota+wbxml") + kUtf8Charset;
  switch (type) {
    case OtaContentType::kSyncSettings: {
      // Content type 0x020B as a Long-integer and the UTF-8 charset.
      const std::string value = std::string("02020B") + kUtf8Charset;
      if (security.empty()) {
        *hex = "05" + value;
      } else {
        *hex = LongValueLengthHex(value.size() / 2 + securityOctets) + value + security;
      }
      break;
    }
    case OtaContentType::kWvSettings:
      *hex = LongValueLengthHex(wvType.size() / 2 + securityOctets) + wvType + security;
      break;
    case OtaContentType::kOmaProvisioning:
      *hex = security.empty() ? std::string("B6") : LongValueLengthHex(1 + securityOctets) + "B6" + security;
      break;
    case OtaContentType::kServiceIndication:
      *hex = std::string("03AE") + kUtf8Charset;
      break;
    case OtaContentType::kServiceLoading:
      *hex = "B0";
      break;
    case OtaContentType::kCacheOperation:
      *hex = "B2";
      break;
    case OtaContentType::kDrmRights:
      // application/vnd.oma.drm.rights+wbxml and X-Wap-Application-Id drm.ua.
      *hex = "CBAF88";
      break;
    case OtaContentType::kRoapTrigger:
      // Content type number 0x0316 and X-Wap-Application-Id drm.ua.
      *hex = "03020316AF88";
      break;
    case OtaContentType::kEmailNotification:
      *hex = TextValueHex("application/vnd.wap.emn+wbxml") + "AF89";
      break;
    case OtaContentType::kSyncML:
      *hex = TextValueHex("application/vnd.syncml+wbxml") + "AF85";
      break;
    case OtaContentType::kBrowserSettings:
    case OtaContentType::kBrowserBookmarks:
    case OtaContentType::kNone:
      break;
  }
  return true;
}

OtaPduResult BuildOtaPushPdu(OtaContentType type, uint8_t reference, const OtaPushHeaderValues& values,
                             const std::vector<unsigned char>& wbxml, size_t maxCharacters, std::string* pdu) {
  pdu->clear();
  std::string text;
  if (type != OtaContentType::kNone) {
    char start[8];
    snprintf(start, sizeof(start), "%02X06", reference);
    text = start;
    if (type == OtaContentType::kBrowserSettings || type == OtaContentType::kBrowserBookmarks) {
      text += FixedHeadersHex(type);
    } else {
      std::string contentType;
      if (!OtaContentTypeHex(type, values, wbxml, &contentType)) return OtaPduResult::kNoMac;
      BuildWAPPushHeaders(text, contentType.c_str(), values.initiator.c_str(), values.pushFlag.c_str());
    }
  }
  if (text.size() + 2 * wbxml.size() > maxCharacters) {
    WriteDebugLogF(kOtaPushTag, "Push PDU of %zu hex characters refused: the limit is %zu",
                   text.size() + 2 * wbxml.size(), maxCharacters);
    return OtaPduResult::kTooLong;
  }
  text += HexOf(wbxml);
  *pdu = std::move(text);
  return OtaPduResult::kOk;
}

bool CompileOtaDocument(WbxmlCompiler compiler, const std::string& xml, bool inputIsUTF8,
                        std::vector<unsigned char>* wbxml) {
  wbxml->clear();
  try {
    wbxml->resize(WbxmlOutputSizeFor(xml.size()));
  } catch (const std::bad_alloc&) {
    WriteDebugLogF(kOtaPushTag, "No memory to compile a settings document of %zu characters", xml.size());
    return false;
  }
  uint32_t length = 0;
  compiler(xml.c_str(), wbxml->data(), static_cast<uint32_t>(wbxml->size()), length, inputIsUTF8, true);
  wbxml->resize(length);
  return length != 0;
}

void DeliverOtaPushPdu(const WebConnection& connection, UrlSubmission& submission, const std::string& pdu,
                       uint8_t reference, const PushPortPair& ports, const char* logType) {
  PushDelivery push;
  push.pduHex = pdu;
  push.ports = ports;
  push.logType = logType;
  push.udpLimit = kPushUdpLimitSmall;
  push.proxyRoute = PushProxyRoute::kNever;
  push.messageRef = reference;
  DeliverPushPdu(connection, submission, push);
}

std::string OtaXmlValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '$': out += "$$"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char reference[8];
          snprintf(reference, sizeof(reference), "&#x%X;", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += reference;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string OtaParameter(UrlSubmission& submission, const char* name, size_t maxLength) {
  std::string value;
  if (!GetRequestParameter(submission.request, name, &value, maxLength)) value.clear();
  return value;
}

unsigned long OtaLeadingNumber(const std::string& text) {
  unsigned long number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 0xFFFFFFFFUL) break;
  }
  return number;
}

bool PassThroughTempDocument(const std::string& text, std::string* readBack, std::string* tempPath) {
  readBack->clear();
  const std::string folder = PrivateDataDirectory() + "TEMP/";
  *tempPath = "TEMP/";
  char name[kQuillonPathSize];
  SharedFile file;
  if (!CreateUniqueTempFile(name, folder.c_str(), "TMP", &file)) {
    WriteDebugLogF(kOtaPushTag, "Cannot create a temporary document in %s", EscapeLineValue(folder).c_str());
    return false;
  }
  *tempPath += GetFileNameFromPath(name);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = write(file.Fd(), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      WriteDebugLogF(kOtaPushTag, "Cannot write the temporary document %s: %s", name, strerror(errno));
      file.Abandon();
      return false;
    }
    written += static_cast<size_t>(put);
  }
  struct stat status {};
  if (lseek(file.Fd(), 0, SEEK_SET) != 0 || fstat(file.Fd(), &status) != 0) {
    file.Abandon();
    return false;
  }
  readBack->resize(static_cast<size_t>(status.st_size));
  size_t got = 0;
  while (got < readBack->size()) {
    const ssize_t n = read(file.Fd(), readBack->data() + got, readBack->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  readBack->resize(got);
  if (GatewayOptionsSnapshot()->debugXmlSettings) {
    if (file.Close() == FileStatus::kOk) WriteDebugLogF(kOtaPushTag, "Settings document kept in %s", name);
  } else {
    file.Abandon();
  }
  return got == text.size();
}

void OtaInvalidParameter(const WebConnection& connection, UrlSubmission& submission, const std::string& detail) {
  WriteDebugLogF(kOtaPushTag, "%s", EscapeLineValue(detail).c_str());
  UrlErrorPage(connection, submission, "400 Bad Request", "Invalid Parameter", "Invalid Parameter", detail);
}

namespace {

// The document itself as the answer: "ViewXml" asks to see it instead of sending it.
void SendXmlPreview(const WebConnection& connection, UrlSubmission& submission, const std::string& document) {
  char header[400];
  const int headerLength =
      snprintf(header, sizeof(header), "%s 200 OK\r\n%sContent-Type: text/xml\r\n%sContent-Length: %zu\r\n\r\n",
               ResponseProtocol(submission), ConnectionLine(submission), kNoCacheLines, document.size());
  submission.handled = true;
  SendDataWithHeader(connection.socket, connection.tls, header, static_cast<unsigned>(headerLength), document.data(),
                     static_cast<unsigned>(document.size()));
}

void InvalidFormat(const WebConnection& connection, UrlSubmission& submission, const OtaFormAnswers& answers,
                   const char* status) {
  UrlErrorPage(connection, submission, status, answers.invalidTitle, answers.invalidHeading, "");
}

}  // namespace

void RunOtaForm(const WebConnection& connection, UrlSubmission& submission, const OtaForm& form) {
  const uint8_t reference = GetNextMessageRef();
  const OtaPushHeaderValues values = ReadOtaPushHeaderValues(submission);
  std::string text;
  std::string tempPath;
  if (!PassThroughTempDocument(form.document, &text, &tempPath)) {
    UrlErrorPage(connection, submission, form.answers.tempFileStatus, "Internal Error", "Internal Error",
                 form.answers.tempFileDetail);
    return;
  }
  if (submission.viewXml) {
    SendXmlPreview(connection, submission, text);
    return;
  }
  std::vector<unsigned char> wbxml;
  if (!CompileOtaDocument(form.compiler, text, false, &wbxml)) {
    WriteDebugLogF(kOtaPushTag, "%s: the settings document did not compile", form.logType);
    InvalidFormat(connection, submission, form.answers, form.answers.invalidStatus);
    return;
  }
  std::string pdu;
  switch (BuildOtaPushPdu(form.contentType, reference, values, wbxml, kFormPduLimit, &pdu)) {
    case OtaPduResult::kOk:
      break;
    case OtaPduResult::kTooLong:
      InvalidFormat(connection, submission, form.answers, "400 Bad Request");
      return;
    case OtaPduResult::kNoMac:
      WriteDebugLogF(kOtaPushTag, "%s: the MAC of the signed settings could not be computed", form.logType);
      UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error", "Internal Error",
                   "The push MAC could not be computed");
      return;
  }
  DeliverOtaPushPdu(connection, submission, pdu, reference, *form.ports, form.logType);
}

bool ProcessOtaSettingsBranch(SendMessageBranch branch, const WebConnection& connection, UrlSubmission& submission) {
  switch (branch) {
    case SendMessageBranch::OtaFiles:
      ProcessOtaFileRequest(connection, submission);
      return true;
    case SendMessageBranch::OtaBrowserSettings:
      ProcessOtaBrowserSettingsForm(connection, submission);
      return true;
    case SendMessageBranch::OtaSyncMLSettings:
      ProcessOtaSyncMLSettingsForm(connection, submission);
      return true;
    case SendMessageBranch::OtaWirelessVillageSettings:
      ProcessOtaImpsSettingsForm(connection, submission);
      return true;
    case SendMessageBranch::OmaProvisioningSettings:
      ProcessOmaProvisioningSettingsForm(connection, submission);
      return true;
    default:
      return false;
  }
}
