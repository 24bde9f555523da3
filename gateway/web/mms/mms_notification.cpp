// MMS notifications from the URL interface: an m-notification-ind that points at an MMS on
// a web server, built field by field (copied from the fetched message where it has them) or
// encoded from the caller's text headers, wrapped as a WAP push and delivered.
//
// Subtle: the notification's octets come from values of up to 1023 characters each, so every
// field is written into room beyond the notification's limit and the length is checked after
// each one; a notification that would not fit is refused rather than cut.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/wire/header_lines.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/server/request_params.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/string_list.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/relay/mms_encoder.h"
#include "gateway/web/mms/mms_notification.h"
#include "gateway/web/mms/mms_settings.h"
#include "gateway/web/mms/mms_submission.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kMmsNotificationTag[] = "ProcessMmsNotificationRequest";
constexpr size_t kUrlLength = 1023;
constexpr size_t kHeadersLength = 4095;
constexpr unsigned kMmsNotificationFetchSeconds = 120;
constexpr unsigned kDefaultMessageSize = 30000;
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";

bool MmsNotificationHasControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string Blanked(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// The notification being built: octets with room beyond the limit, checked after each field.
class NotificationWriter {
 public:
  NotificationWriter() : octets_(kMmsNotificationMaxSize + 4096) {}
  unsigned char* Data() { return octets_.data(); }
  uint32_t& Position() { return position_; }
  void Octet(unsigned char value) { Append(&value, 1); }
  void Append(const void* data, size_t length) {
    if (tooLarge_ || position_ + length > kMmsNotificationMaxSize) {
      tooLarge_ = true;
      return;
    }
    std::memcpy(octets_.data() + position_, data, length);
    position_ += static_cast<uint32_t>(length);
  }
  void Text(std::string_view text) {
    Append(text.data(), text.size());
    Octet(0);
  }
  // After a writer of the WSP codecs wrote at Position().
  void Check() {
    if (position_ > kMmsNotificationMaxSize) tooLarge_ = true;
  }
  bool TooLarge() const { return tooLarge_; }
  std::vector<unsigned char> Result() const {
    return std::vector<unsigned char>(octets_.begin(), octets_.begin() + (tooLarge_ ? 0 : position_));
  }

 private:
  std::vector<unsigned char> octets_;
  uint32_t position_ = 0;
  bool tooLarge_ = false;
};

// The state of one notification request.
struct NotificationBuild {
  bool validate = true;
  std::string url;
  std::string headers;  // the caller's text headers, "" when none
  std::string body;     // the fetched message
  NotificationWriter pdu;
};

// Appends a text header line to the caller's headers (when there are any) unless that header
// is already there.
void AddLine(NotificationBuild& build, const std::string& line) {
  if (build.headers.empty()) return;
  std::vector<char> block(build.headers.size() + line.size() + 8, '\0');
  std::copy(build.headers.begin(), build.headers.end(), block.begin());
  if (AppendHeaderIfMissing(block.data(), Blanked(line).c_str(), block.size()) != 0) build.headers = block.data();
}

// Finds the field in the fetched message and appends it whole; its value as text when the
// value begins with a printable character, "" otherwise.
bool CopyField(NotificationBuild& build, unsigned char code, std::string* text = nullptr) {
  if (!build.validate || build.body.empty()) return false;
  unsigned char field[kMmsNotificationMaxSize];
  size_t length = 0;
  if (!FindWSPHeaderField(reinterpret_cast<const unsigned char*>(build.body.data()), build.body.size(), code, field,
                          length, sizeof field) ||
      length < 2) {
    return false;
  }
  build.pdu.Append(field, length);
  if (text != nullptr) {
    text->clear();
    if (field[1] >= 0x20 && field[1] < 0x7F) {
      for (size_t i = 1; i < length && field[i] != 0; ++i) *text += static_cast<char>(field[i]);
    }
  }
  return true;
}

void CopyTextField(NotificationBuild& build, unsigned char code, const char* format) {
  std::string text;
  if (CopyField(build, code, &text) && !text.empty()) {
    char line[1200];
    std::snprintf(line, sizeof line, format, text.c_str());
    AddLine(build, line);
  }
}

std::string MmsNotificationHex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Builds the fields; false with the refusal's detail when the fetched message is no
// m-retrieve-conf or has no version.
bool BuildFields(NotificationBuild& build, UrlSubmission& submission, std::string* detail) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  NotificationWriter& pdu = build.pdu;
  unsigned char field[8];
  size_t length = 0;
  if (build.validate) {
    const bool found = FindWSPHeaderField(reinterpret_cast<const unsigned char*>(build.body.data()), build.body.size(),
                                          0x8C, field, length, sizeof field);
    if (!found || length < 2 || field[1] != 0x84) {
      *detail = "MMS Message Type missing or invalid (should be m-retrieve-conf)";
      return false;
    }
  }
  pdu.Octet(0x8C);
  pdu.Octet(0x82);
  AddLine(build, "X-Mms-Message-Type: m-notification-ind");

  std::string text;
  if (CopyField(build, 0x98, &text)) {
    if (!text.empty()) AddLine(build, "X-Mms-Transaction-ID: " + text);
  } else {
    const std::string id = MmsNotificationHex8(GetNextRandomId());
    pdu.Octet(0x98);
    pdu.Text(id);
    AddLine(build, "X-Mms-Transaction-ID: " + id);
  }

  if (!build.validate) {
    pdu.Octet(0x8D);
    pdu.Octet(0x90);
    AddLine(build, "X-Mms-MMS-Version: 1.0");
  } else {
    const bool found = FindWSPHeaderField(reinterpret_cast<const unsigned char*>(build.body.data()), build.body.size(),
                                          0x8D, field, length, sizeof field);
    if (!found || length < 2) {
      *detail = "Error: MMS Version header missing or invalid";
      return false;
    }
    pdu.Append(field, length);
    if ((field[1] & 0x80) != 0) {
      AddLine(build, "X-Mms-MMS-Version: " + std::to_string((field[1] >> 4) & 0x07) + "." +
                         std::to_string(field[1] & 0x0F));
    }
  }

  std::string from;
  std::string subject;
  GetRequestParameter(submission.request, "MMSFROM", &from, kUrlLength);
  GetRequestParameter(submission.request, "MMSSUBJECT", &subject, kUrlLength);
  if (!options->shortMMSNotification && !options->mmsNotificationNoSender) {
    if (!from.empty()) {
      unsigned char value[kUrlLength * 2 + 16];
      uint32_t valueLength = 0;
      value[valueLength++] = 0x80;  // address present
      WSPEncodeEncodedString(value, valueLength, from);
      pdu.Octet(0x89);
      if (valueLength <= 30) {
        pdu.Octet(static_cast<unsigned char>(valueLength));
      } else {
        pdu.Octet(0x1F);
        unsigned char uintvar[5];
        uint32_t uintvarLength = 0;
        WSPEncodeUintvar(valueLength, uintvar, uintvarLength);
        pdu.Append(uintvar, uintvarLength);
      }
      pdu.Append(value, valueLength);
      AddLine(build, "From: " + from);
    } else {
      CopyTextField(build, 0x89, "From: %s");
    }
  }
  const bool textNotification = FindNoCase(build.headers.c_str(), "m-notification-ind") != nullptr;
  if (!options->shortMMSNotification && !options->mmsNotificationNoSubject) {
    if (!subject.empty()) {
      unsigned char value[kUrlLength * 2 + 16];
      uint32_t valueLength = 0;
      pdu.Octet(0x96);
      WSPEncodeEncodedString(value, valueLength, subject);
      pdu.Append(value, valueLength);
      AddLine(build, "Subject: " + subject);
    } else if (!CopyField(build, 0x96, &text)) {
      pdu.Octet(0x96);
      pdu.Text("(no subject)");
      if (textNotification) AddLine(build, "Subject: (no subject)");
    } else if (!text.empty()) {
      AddLine(build, "Subject: " + text);
    }
  }

  if (build.headers.empty() || textNotification) {
    if (CopyField(build, 0x8A, &text)) {
      static const char* const kClasses[] = {"Personal", "Advertisement", "Informational", "Auto"};
      const unsigned char* copied = pdu.Data() + pdu.Position() - 1;
      if (*copied >= 0x80 && *copied <= 0x83) AddLine(build, std::string("X-Mms-Message-Class: ") + kClasses[*copied - 0x80]);
    } else {
      pdu.Octet(0x8A);
      pdu.Octet(0x80);
      AddLine(build, "X-Mms-Message-Class: Personal");
    }

    const unsigned maxSize = options->mmsNotificationHeaderMaxSize;
    uint32_t size = 0;
    uint32_t shownSize = 0;
    if (!build.validate) {
      size = shownSize = maxSize != 0 ? maxSize : kDefaultMessageSize;
    } else {
      size = shownSize = static_cast<uint32_t>(build.body.size());
      if (maxSize != 0 && maxSize < size) size = maxSize;
      if (maxSize == 0 && ReadGatewaySetting(kConvertImagesSetting).Yes() && size >= kDefaultMessageSize) {
        size = kDefaultMessageSize;
      }
    }
    pdu.Octet(0x8E);
    unsigned char number[8];
    uint32_t numberLength = 0;
    WSPEncodeLongInteger(size, number, numberLength);
    pdu.Append(number, numberLength);
    AddLine(build, "X-Mms-Message-Size: " + std::to_string(shownSize));

    if (!CopyField(build, 0x88)) {
      const unsigned char expiry[] = {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80};
      pdu.Append(expiry, sizeof expiry);
    }
    AddLine(build, "X-Mms-Expiry: 604800");
  }

  if (!build.url.empty()) {
    pdu.Octet(0x83);
    pdu.Text(build.url);
    AddLine(build, "X-Mms-Content-Location: " + build.url);
  }
  return true;
}

// The caller's text headers through the encoder; empty when it gave nothing usable.
std::vector<unsigned char> EncodeTextHeaders(const std::string& headers) {
  std::string text;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find_first_of("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    at = end;
    while (at < headers.size() && (headers[at] == '\r' || headers[at] == '\n')) ++at;
    if (line.empty() || StartsWithNoCase(line, "X-SarvoMMS-Content-Location:")) continue;
    text += Blanked(line) + "\r\n";
  }
  text += "\r\n";
  const std::string folder = PrivateDataDirectory() + "TEMP/";
  char name[kQuillonPathSize];
  SharedFile file;
  if (!CreateUniqueTempFile(name, folder.c_str(), "hdr", &file)) return {};
  const std::string headerPath = name;
  const bool written = WriteFully(file.Fd(), text.data(), text.size()) && file.Close() == FileStatus::kOk;
  std::vector<unsigned char> octets;
  bool stillRunning = false;
  if (written && RunMmsEncoder(headerPath, "", &stillRunning) && !stillRunning) {
    const std::string output = MmsEncoderOutputPath(headerPath);
    SharedFile encoded;
    std::string bytes;
    if (OpenForReading(output, &encoded) == FileStatus::kOk && ReadWholeFileContents(encoded.Fd(), &bytes) &&
        !bytes.empty()) {
      if (bytes.size() > kMmsNotificationMaxSize) bytes.resize(kMmsNotificationMaxSize);
      octets.assign(bytes.begin(), bytes.end());
    }
    ::unlink(output.c_str());
  }
  ::unlink(headerPath.c_str());
  return octets;
}

void InvalidContent(const WebConnection& connection, UrlSubmission& submission, const std::string& detail) {
  WriteDebugLog(kMmsNotificationTag, detail.c_str());
  UrlErrorPage(connection, submission, "400 Bad Request", "Invalid MMS Content", "Invalid MMS Content", detail);
}

}  // namespace

std::string MmsNotificationPushHex(uint8_t pushTid, const std::vector<unsigned char>& notification,
                                   bool nokia3510Compatible) {
  char octet[3];
  std::snprintf(octet, sizeof octet, "%02X", pushTid);
  std::string hex = octet;
  hex += "06";
  if (nokia3510Compatible) {
    hex += "22";
    for (const char c : std::string_view(kMmsContentType)) {
      std::snprintf(octet, sizeof octet, "%02X", static_cast<unsigned char>(c));
      hex += octet;
    }
    hex += "00";
  } else {
    hex += "03BE";
  }
  hex += "AF84";
  for (const unsigned char c : notification) {
    std::snprintf(octet, sizeof octet, "%02X", c);
    hex += octet;
  }
  return hex;
}

std::vector<unsigned char> BuildMmsNotificationForTest(UrlSubmission& submission, const std::string& url,
                                                       const std::string& body, bool validate, std::string* headers,
                                                       std::string* detail) {
  NotificationBuild build;
  build.url = url;
  build.body = body;
  build.validate = validate;
  build.headers = *headers;
  if (!BuildFields(build, submission, detail)) return {};
  *headers = build.headers;
  if (build.pdu.TooLarge()) *detail = "MMS notification too large";
  return build.pdu.Result();
}

void ProcessMmsNotificationRequest(const WebConnection& connection, UrlSubmission& submission) {
  NotificationBuild build;
  GetRequestParameter(submission.request, "MMSURL", &build.url, kUrlLength);
  GetRequestParameter(submission.request, "MMSNotificationHeaders", &build.headers, kHeadersLength);
  if (Blanked(build.headers).find_first_not_of(' ') == std::string::npos) build.headers.clear();
  const uint8_t pushTid = GetNextMessageRef();
  std::string validate;
  GetRequestParameter(submission.request, "MMSURLValidate", &validate, 20);
  if (!validate.empty() && !IsTrueSetting(validate)) build.validate = false;
  if (build.url.empty() && !build.headers.empty()) build.validate = false;

  if (!build.url.empty() && build.url.find("://") == std::string::npos) build.url.insert(0, "http://");
  if (build.url.size() > kUrlLength) build.url.resize(kUrlLength);
  while (!build.url.empty() && static_cast<unsigned char>(build.url.back()) <= 0x20) build.url.pop_back();
  if (MmsNotificationHasControlByte(build.url)) {
    InvalidContent(connection, submission, "Invalid MMSURL");
    return;
  }

  if (build.validate) {
    HttpClientRequest request;
    request.url = build.url;
    request.timeoutSeconds = kMmsNotificationFetchSeconds;
    HttpClientResult result;
    if (!RetrieveURL(request, &result) || result.Body().empty()) {
      WriteDebugLogF(kMmsNotificationTag, "Unable to fetch URL %s", build.url.c_str());
      UrlErrorPage(connection, submission, "400 Bad Request", "Invalid URL", "Unable to fetch URL", build.url);
      return;
    }
    if (!StartsWithNoCase(result.contentType, kMmsContentType) &&
        !StartsWithNoCase(result.contentType, "application/vnd.sem.mms.protected")) {
      const std::string logged = "Invalid content type for MMS message:  " + EscapeLineValue(result.contentType);
      WriteDebugLog(kMmsNotificationTag, logged.c_str());
      UrlErrorPage(connection, submission, "400 Bad Request", "Invalid Content Type",
                   "Invalid Content Type for MMS Message", logged);
      return;
    }
    build.body = std::string(result.Body());
  }

  std::string detail;
  if (!BuildFields(build, submission, &detail)) {
    InvalidContent(connection, submission, detail);
    return;
  }
  if (build.pdu.TooLarge()) {
    InvalidContent(connection, submission, "MMS notification too large");
    return;
  }
  std::vector<unsigned char> notification = build.pdu.Result();
  if (!build.headers.empty()) {
    std::vector<unsigned char> encoded = EncodeTextHeaders(build.headers);
    if (!encoded.empty()) notification = std::move(encoded);
  }

  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  MmsNotificationPush push;
  push.pushTid = pushTid;
  push.pushHex = MmsNotificationPushHex(pushTid, notification, options->nokia3510Compatible);
  push.notificationHex = push.pushHex.substr(push.pushHex.size() - notification.size() * 2);
  DeliverMmsNotification(connection, submission, push);
}
