// The 2-way MMS thread: each MMS (or MMS report) stored in MMS-IN is posted to a web
// application as a form upload, or turned into a received text message (its text, its files
// as attachments, reports as delivery receipt texts) for the 2-way rules.
//
// Subtle: header files are published complete, so a claim that fails means another holder
// (the inbox pages, or a second pass) has the message and it is left for the next cycle; a
// message is removed only once it was handed on: a post that got any HTTP answer, or an
// [SMS-IN] file that was published.
#include "gateway/wap/two_way_mms.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/secret_mask.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/wap/wap_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTwoWayMmsTag[] = "ThreadProcess2WayMMS";
constexpr char kBoundary[] = "---mImE-bOUNdarY-------3x78ayu--";
constexpr char kContentLocation[] = "X-SarvoMMS-Content-Location:";
constexpr size_t kValueLength = 249;
constexpr size_t kTextBlockSize = 16384;
constexpr unsigned kMaxAttachments = 10;
constexpr unsigned kAnswerWaitSeconds = 120;
constexpr uint32_t kCyclePauseMs = 1000;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

// The value after the name and its blanks, at most 249 characters, when the line begins
// with the name (any case).
bool HeaderValue(std::string_view line, std::string_view name, std::string* value) {
  if (!StartsWithNoCase(line, name)) return false;
  std::string_view rest = line.substr(name.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  *value = std::string(rest.substr(0, kValueLength));
  return true;
}

std::string TwoWayMmsCutAtType(std::string value) {
  const size_t cut = value.find("/TYPE=");
  if (cut != std::string::npos) value.erase(cut);
  return value;
}

}  // namespace

TwoWayMmsValues ReadTwoWayMmsValues(std::string_view text) {
  TwoWayMmsValues mms;
  bool inParts = false;
  std::string value;
  for (const std::string_view line : Lines(text)) {
    if (HeaderValue(line, kContentLocation, &value)) {
      inParts = true;
      mms.parts.emplace_back(line.substr(sizeof kContentLocation - 1));
      while (!mms.parts.back().empty() && mms.parts.back().front() == ' ') mms.parts.back().erase(0, 1);
      continue;
    }
    if (inParts) continue;
    if (HeaderValue(line, "X-SarvoMMS-RCPT-TO:", &value)) {
      mms.recipient = TwoWayMmsCutAtType(value);
    } else if (HeaderValue(line, "X-SarvoMMS-Modem-Name:", &value)) {
      mms.connection = value;
    } else if (HeaderValue(line, "Message-Type:", &value)) {
      mms.type = EqualsNoCase(value, "m-retrieve-conf") ? "" : value;
    } else if (HeaderValue(line, "From:", &value)) {
      mms.sender = TwoWayMmsCutAtType(value);
    } else if (HeaderValue(line, "To:", &value)) {
      if (EqualsNoCase(mms.type, "m-delivery-ind")) {
        mms.sender = TwoWayMmsCutAtType(value);
      } else if (mms.recipient.empty()) {
        mms.recipient = TwoWayMmsCutAtType(value);
      }
    } else if (HeaderValue(line, "Subject:", &value)) {
      mms.subject = value;
    } else if (HeaderValue(line, "Status:", &value) || HeaderValue(line, "X-Mms-Read-Status:", &value)) {
      mms.status = value;
    } else if (HeaderValue(line, "Message-ID:", &value)) {
      mms.messageId = value;
    }
  }
  return mms;
}

TwoWayMmsPart ParseTwoWayMmsPart(std::string_view line) {
  TwoWayMmsPart part;
  const size_t semicolon = line.find(';');
  part.file = std::string(line.substr(0, semicolon));
  if (semicolon == std::string_view::npos) return part;
  std::string_view rest = line.substr(semicolon + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  part.fullType = std::string(rest);
  const size_t end = rest.find(';');
  part.contentType = std::string(rest.substr(0, end));
  while (!part.contentType.empty() && part.contentType.back() == ' ') part.contentType.pop_back();
  if (end == std::string_view::npos) return part;
  std::string_view params = rest.substr(end + 1);
  while (!params.empty()) {
    const size_t next = params.find(';');
    std::string_view param = params.substr(0, next);
    while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
    if (StartsWithNoCase(param, "charset=")) {
      part.charset = std::string(param.substr(8));
      if (part.charset.size() >= 2 && part.charset.front() == '"' && part.charset.back() == '"') {
        part.charset = part.charset.substr(1, part.charset.size() - 2);
      }
      break;
    }
    params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
  }
  return part;
}

std::string TwoWayMmsReceiptText(const TwoWayMmsValues& mms, const LocalTime& now) {
  const bool retrieved = StartsWithNoCase(mms.status, "Retrieved");
  const bool read = StartsWithNoCase(mms.status, "Read");
  const char* stat = retrieved ? "DELIVRD" : read ? "READ" : "REJECTD";
  char text[400];
  std::snprintf(text, sizeof text,
                "id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d stat:%s "
                "err:%03X",
                mms.messageId.empty() ? "Unknown" : mms.messageId.c_str(), retrieved || read ? 1 : 0, 0, 0, 0, 0, 0,
                now.year % 100, now.month, now.day, now.hour, now.minute, stat,
                retrieved || read ? 0 : 999);
  return text;
}

namespace {

void TwoWayMmsAppendField(std::string* body, const char* name, const std::string& value) {
  if (value.empty()) return;
  *body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
  *body += value + "\r\n";
}

// The form of one message: its text fields, one file field per part file that can be read,
// the closing boundary.
std::string PostBody(const TwoWayMmsValues& mms, const std::string& mmsIn) {
  std::string body;
  TwoWayMmsAppendField(&body, "MMSMessageType", mms.type);
  TwoWayMmsAppendField(&body, "MMSStatus", mms.status);
  TwoWayMmsAppendField(&body, "MMSMessageID", mms.messageId);
  TwoWayMmsAppendField(&body, "MMSFrom", mms.sender);
  TwoWayMmsAppendField(&body, "PhoneNumber", mms.recipient);
  TwoWayMmsAppendField(&body, "MMSSubject", mms.subject);
  for (const std::string& line : mms.parts) {
    const TwoWayMmsPart part = ParseTwoWayMmsPart(line);
    UniqueFd file(OpenArchiveFile(mmsIn, part.file, nullptr));
    std::string bytes;
    if (!file.Valid() || !ReadWholeFileContents(file.Get(), &bytes)) continue;
    std::string name = part.file.substr(part.file.find_last_of("\\/") + 1);
    for (char& c : name) {
      if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    std::string type = part.fullType.empty() ? "application/octet-stream" : part.fullType;
    for (char& c : type) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"MMSFile[]\"; filename=\"" +
            name + "\"\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(bytes.size()) +
            "\r\n\r\n";
    body += bytes + "\r\n";
  }
  body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

// Owns the socket and TLS session of one post.
struct PostConnection {
  int socket = -1;
  void* tls = nullptr;
  ~PostConnection() {
    if (tls != nullptr) TlsFreeSession(tls);
    if (socket >= 0) CloseSocketGracefully(socket);
  }
};

// True when the message was handed on (any HTTP answer).
bool PostMessage(const TwoWayMmsValues& mms, const std::string& mmsIn, const std::string& postUrl) {
  if (mms.sender.empty() && mms.recipient.empty() && mms.subject.empty()) return true;
  const std::string body = PostBody(mms, mmsIn);
  std::string url = postUrl;
  bool tls = false;
  if (StartsWithNoCase(url, "http://")) {
    url.erase(0, 7);
  } else if (StartsWithNoCase(url, "https://")) {
    url.erase(0, 8);
    tls = true;
  }
  WriteDebugLogF(kTwoWayMmsTag, "URL: %s", EscapeLineValue(MaskSecrets(url)).c_str());
  const size_t slash = url.find('/');
  const std::string hostPort = url.substr(0, slash);
  const std::string path = slash == std::string::npos ? "" : url.substr(slash + 1);
  WriteDebugLogF(kTwoWayMmsTag, "Path: %s", EscapeLineValue(path).c_str());
  std::string host;
  uint16_t port = 0;
  ParseHostAndPort(hostPort, &host, &port, tls);

  PostConnection connection;
  connection.socket = IPV6OpenSocket(GetBindIPAddress(), 0);
  if (connection.socket < 0) {
    WriteDebugLog(kTwoWayMmsTag, "general socket error");
    return false;
  }
  SetTCPNoDelay(connection.socket);
  if (IPV6ConnectToINetServer(connection.socket, host.c_str(), port) != 0) {
    WriteDebugLogF(kTwoWayMmsTag, "Unable to connect to server %s", EscapeLineValue(host).c_str());
    return false;
  }
  if (tls) {
    std::string message = "the SSL library is not available";
    if (TlsUsable()) connection.tls = TlsInitSession(connection.socket, host, TlsVerifyServerDefault(), &message);
    if (connection.tls == nullptr) {
      WriteDebugLog(kTwoWayMmsTag, EscapeLineValue(message).c_str());
      WriteDebugLogF(kTwoWayMmsTag, "Unable to negotiate SSL/TLS connection with server %s", EscapeLineValue(host).c_str());
      return false;
    }
    WriteDebugLog(kTwoWayMmsTag, message.empty() ? "SSL OK" : ("SSL OK " + EscapeLineValue(message)).c_str());
  }
  // The path and host come from a setting; a control byte or blank in them would split the
  // request line.
  for (const char c : path + host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      WriteDebugLog(kTwoWayMmsTag, "The post URL holds a blank or control character");
      return false;
    }
  }
  std::string header = "POST /" + path + " HTTP/1.1\r\nHost: " + host;
  if (port != 80) header += ":" + std::to_string(port);
  header += "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nContent-Type: multipart/form-data; boundary=\"" + kBoundary + "\"\r\nConnection: close\r\n\r\n";
  WriteDebugLog(kTwoWayMmsTag, EscapeLineValue(header).c_str());
  WriteDebugLog(kTwoWayMmsTag, EscapeLineValue(body.substr(0, 4096)).c_str());
  if (!SendDataWithHeader(connection.socket, connection.tls, header.data(), static_cast<unsigned>(header.size()),
                          body.data(), static_cast<unsigned>(body.size()))) {
    WriteDebugLogF(kTwoWayMmsTag, "Unable to send the post to %s", EscapeLineValue(host).c_str());
    return false;
  }
  char* answer = nullptr;
  const unsigned received = HttpResponseWait(connection.socket, connection.tls, &answer, false, kAnswerWaitSeconds);
  if (received == 0 || answer == nullptr) {
    WriteDebugLog(kTwoWayMmsTag, "2Way MMS Post - timeout waiting for response");
    return false;
  }
  const std::string text(answer, received);
  GWfree(answer);
  const size_t blank = text.find(' ');
  const std::string status = blank == std::string::npos ? "" : text.substr(blank + 1, text.find_first_of("\r\n") - blank - 1);
  if (!status.empty() && status[0] == '2') {
    WriteDebugLog(kTwoWayMmsTag, "OK");
  } else {
    WriteDebugLog(kTwoWayMmsTag, ("2Way MMS Post - got unknown response - HTTP Status: " + EscapeLineValue(status)).c_str());
    WriteDebugLog(kTwoWayMmsTag, EscapeLineValue(text).c_str());
  }
  return true;
}

// Copies a part into the attachment folder; the name it got relative to the archive folder,
// or "" when it could not be copied.
std::string AttachPart(const std::string& mmsIn, const TwoWayMmsPart& part, const std::string& archive,
                       const std::string& relativeFolder) {
  std::string found;
  UniqueFd source(OpenArchiveFile(mmsIn, part.file, &found));
  if (!source.Valid() || !IsSafeNameComponent(found)) return "";
  const std::string target = archive + relativeFolder + "/" + found;
  SharedFile copy;
  if (!CreateDirectoryPath(target) || CreateAlwaysFile(target, &copy) != FileStatus::kOk ||
      !CopyFileContents(source.Get(), copy.Fd()) || copy.Close() != FileStatus::kOk) {
    WriteDebugLogF(kTwoWayMmsTag, "Unable to copy %s to %s", EscapeLineValue(part.file).c_str(), EscapeLineValue(target).c_str());
    return "";
  }
  return relativeFolder + "/" + found;
}

// True when the message was handed on (or had nothing to hand on).
bool WriteSmsIn(const TwoWayMmsValues& mms, const std::string& mmsIn) {
  const std::pair<const char*, const std::string*> values[] = {
      {"Recipient", &mms.recipient}, {"Connection", &mms.connection}, {"Message-Type", &mms.type},
      {"Sender", &mms.sender},       {"Subject", &mms.subject},       {"Status", &mms.status},
      {"Message-ID", &mms.messageId}};
  for (const auto& [name, value] : values) {
    if (!value->empty()) WriteDebugLogF(kTwoWayMmsTag, "%s: %s", name, EscapeLineValue(*value).c_str());
  }
  if (mms.sender.empty() && mms.recipient.empty() && mms.subject.empty()) return true;
  if (!mms.type.empty() && mms.status.empty()) return true;
  std::string text;
  if (!mms.type.empty()) {
    LocalTime now;
    GetLocalTime(&now);
    text = TwoWayMmsReceiptText(mms, now);
  }
  char smsInFolder[kQuillonPathSize];
  char bulkFolder[kQuillonPathSize];
  char archive[kQuillonPathSize];
  if (!GetSMSInDirectory(smsInFolder) || !GetBulkSMSInDirectory(bulkFolder) || !GetSMSInArchiveDirectory(archive)) {
    WriteDebugLog(kTwoWayMmsTag, "No SMS-IN folder");
    return false;
  }
  std::string name;
  SharedFile file;
  if (!CreateUniqueQueueFile(&name, bulkFolder, "in", &file)) {
    WriteDebugLogF(kTwoWayMmsTag, "Unable to create a message file in %s", EscapeLineValue(bulkFolder).c_str());
    return false;
  }
  std::string relativeFolder = name.compare(0, std::string(smsInFolder).size(), smsInFolder) == 0
                                   ? name.substr(std::string(smsInFolder).size())
                                   : name.substr(name.find_last_of('/') + 1);
  relativeFolder.erase(relativeFolder.find_last_of('.'));

  MessageFileText out;
  out.AddSection(MessageSection::kSmsIn);
  out.AddKey(kKeySender, mms.sender);
  if (!mms.recipient.empty()) out.AddKey(kKeyPhoneNumber, mms.recipient);
  if (!mms.connection.empty()) out.AddKey(kKeyModemName, mms.connection);
  unsigned attached = 0;
  for (const std::string& line : mms.parts) {
    const TwoWayMmsPart part = ParseTwoWayMmsPart(line);
    WriteDebugLogF(kTwoWayMmsTag, "Part: %s", EscapeLineValue(line).c_str());
    if (EqualsNoCase(part.contentType, "text/plain")) {
      UniqueFd source(OpenArchiveFile(mmsIn, part.file, nullptr));
      std::string piece;
      if (!source.Valid()) continue;
      SkipUTF8BOM(source.Get());
      char block[4096];
      ssize_t got = 0;
      while ((got = ::read(source.Get(), block, sizeof block)) > 0) piece.append(block, static_cast<size_t>(got));
      std::string charset = part.charset;
      if (!charset.empty()) ConvertCharsetToUTF8(&charset, &piece);
      if (!text.empty()) text += "\r\n";
      text += piece;
    } else if (!part.contentType.empty() && !EqualsNoCase(part.contentType, "application/smil") &&
               attached < kMaxAttachments) {
      const std::string attachment = AttachPart(mmsIn, part, archive, relativeFolder);
      if (!attachment.empty()) out.AddKey(kKeyAttachFile[attached++], attachment);
    }
  }
  if (text.size() > kTextBlockSize - 1) text.resize(kTextBlockSize - 1);
  out.AddKey(kKeyData, text);
  if (!WriteMessageFile(file, out)) {
    WriteDebugLogF(kTwoWayMmsTag, "Unable to write %s", EscapeLineValue(name).c_str());
    return false;
  }
  if (g_Gateway.inboundSmsEvent != nullptr) SetEvent(g_Gateway.inboundSmsEvent);
  return true;
}

}  // namespace

unsigned Process2WayMMSPass() {
  const SettingsSource source = GatewaySettingsSource();
  const bool receive = ReadSetting(kReceiveMmsSetting, source).Yes();
  const std::string postUrl = ReadSetting(kTwoWayMmsPostUrlSetting, source).text;
  const bool toSms = ReadSetting(kTwoWayMmsToSmsSetting, source).Yes();
  const bool post = receive && !postUrl.empty();
  if (!post && !toSms) return 0;

  char folder[kQuillonPathSize];
  if (!GetMMSInDirectory(folder)) return 0;
  const std::string mmsIn = folder;
  if (DebugLog2On()) WriteDebugLog(kTwoWayMmsTag, "Begin scan loop");
  std::vector<FolderEntry> entries;
  FindFiles(mmsIn + "*.HDR", &entries);
  unsigned handed = 0;
  for (const FolderEntry& entry : entries) {
    if (GetShutdownFlag() != 0) break;
    if (entry.isDirectory) continue;
    const std::string path = mmsIn + entry.name;
    SharedFile claim;
    if (ClaimFile(path, &claim) != FileStatus::kOk) continue;
    WriteDebugLogF(kTwoWayMmsTag, "Processing %s", EscapeLineValue(entry.name).c_str());
    std::string text;
    if (!ReadWholeFileContents(claim.Fd(), &text)) continue;
    const TwoWayMmsValues mms = ReadTwoWayMmsValues(text);
    const bool done = post ? PostMessage(mms, mmsIn, postUrl) : WriteSmsIn(mms, mmsIn);
    if (!done) continue;
    TruncateFileHandle(claim.Fd());
    ::unlink(path.c_str());
    claim.Close();
    DeleteDirectoryTree(path.substr(0, path.find_last_of('.')).c_str());
    ++handed;
  }
  if (DebugLog2On()) WriteDebugLog(kTwoWayMmsTag, "End scan loop");
  return handed;
}

void ThreadProcess2WayMMS(void*) {
  ThreadFrame frame(kTwoWayMmsTag);
  while (GetShutdownFlag() == 0) {
    Process2WayMMSPass();
    Sleep(kCyclePauseMs);
  }
}
