// The SMS-link viewer (see sms_link_viewer.h): one request per connection, the static files,
// stored content, the login and the message page with its parts.
#include "relay/web/sms_link_viewer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/content_types.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "relay/content/adapt_download.h"
#include "relay/content/device_profile.h"
#include "relay/content/mm1_headers.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/msisdn_header.h"
#include "relay/web/relay_connection.h"
#include "relay/web/relay_query.h"
#include "relay/web/stored_content.h"

namespace {

constexpr char kSmsLinkViewerTag[] = "ThreadProcessConnectionMMSSMS";
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n";
constexpr size_t kTargetMax = 2047;
constexpr char kBeginError[] = "<!@@BeginIfError@@>";
constexpr char kEndError[] = "<!@@EndIfError@@>";

std::string StoreFolder() {
  char folder[kQuillonPathSize] = "";
  if (!GetMmsSmsDataDirectory(folder)) return "";
  std::string store = folder;
  if (!store.empty() && store.back() != '/') store += '/';
  return store;
}

std::string ProgramMmsSmsFolder() { return ProgramFilesFolder(ProgramFiles::kSmsLinkPages); }

// A file of the store's top folder, else of the program folder's MMSSMS; -1 when neither.
int OpenViewerFile(std::string_view name, std::string* path) {
  for (const std::string& folder : {StoreFolder(), ProgramMmsSmsFolder()}) {
    if (folder.empty()) continue;
    const int fd = OpenArchiveFile(folder, name, nullptr);
    if (fd >= 0) {
      *path = folder + std::string(name);
      return fd;
    }
  }
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The WML flag: the Accept header names WML, and either no HTML or WML first.
bool WantsWml(const std::string& headers) {
  char accept[1024] = "";
  GetHttpHeaderValue(headers.c_str(), "Accept:", accept, sizeof(accept));
  const char* wml = FindNoCase(accept, "text/vnd.wap.wml");
  if (wml == nullptr) return false;
  const char* html = FindNoCase(accept, "text/html");
  return html == nullptr || wml < html;
}

void SmsLinkViewerSendText(int socket, const std::string& text) {
  SendData(socket, nullptr, text.data(), static_cast<unsigned>(text.size()));
}

void SendFileAnswer(int socket, int fd, const std::string& type) {
  struct stat status {};
  fstat(fd, &status);
  char header[512];
  snprintf(header, sizeof(header), "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n", type.c_str(),
           static_cast<unsigned>(status.st_size));
  SendAFileWithReadRetry(socket, nullptr, fd, header);
}

// A style sheet or picture of the viewer.
void ServeViewerStaticFile(int socket, const std::string& target) {
  const std::string name = RemoveParentSteps(target);
  std::string path;
  const UniqueFd file(OpenViewerFile(name, &path));
  if (!file.Valid()) {
    SendLine(socket, nullptr, kNotFound);
    return;
  }
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.rfind('.');
  const std::string type = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                               ? "application/unknown"
                               : ContentTypeFromExtension(std::string_view(name).substr(dot));
  SendFileAnswer(socket, file.Get(), type);
}

// Removes the marker and the blanks and line ends after it; false when it is not there.
bool RemoveMarker(std::string& page, const char* marker, size_t* at) {
  const size_t found = page.find(marker);
  if (found == std::string::npos) return false;
  size_t end = found + strlen(marker);
  while (end < page.size() && (page[end] == ' ' || page[end] == '\t' || page[end] == '\r' || page[end] == '\n')) ++end;
  page.erase(found, end - found);
  *at = found;
  return true;
}

void SendLoginPage(int socket, bool wml, const std::string& errorMessage, const std::string& phoneNumber,
                   const std::string& code) {
  std::string path;
  const UniqueFd file(OpenViewerFile(wml ? "LOGIN.WML" : "LOGIN.HTM", &path));
  std::string page;
  if (!file.Valid() || !ReadWholeFileContents(file.Get(), &page)) {
    SendLine(socket, nullptr, kNotFound);
    return;
  }
  const size_t begin = page.find(kBeginError);
  const size_t end = begin == std::string::npos ? std::string::npos : page.find(kEndError, begin);
  size_t at = 0;
  if (!errorMessage.empty()) {
    RemoveMarker(page, kBeginError, &at);
    RemoveMarker(page, kEndError, &at);
  } else if (begin != std::string::npos && end != std::string::npos) {
    page.erase(begin, end - begin);
    RemoveMarker(page, kEndError, &at);
  }
  ReplaceTokenHTMLEscaped(page, "@@ErrorMessage@@", errorMessage);
  ReplaceTokenHTMLEscaped(page, "@@PhoneNumber@@", phoneNumber);
  ReplaceTokenHTMLEscaped(page, "@@Code@@", code);
  char header[256];
  snprintf(header, sizeof(header), "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n",
           wml ? "text/vnd.wap.wml" : "text/html", static_cast<unsigned>(page.size()));
  SmsLinkViewerSendText(socket, header + page);
}

// The device profile for adapting a part: the cached copy of the profile header's URL, else
// (only for a WML browser) the profile mapped from the User-Agent. -1 when none.
int OpenDeviceProfile(const std::string& headers, bool wml) {
  std::string url = GetUAProfHeader(headers);
  if (url.size() >= 2 && url.front() == '"' && url.back() == '"') url = url.substr(1, url.size() - 2);
  std::string profile;
  if (StartsWithNoCase(url, "http://")) {
    profile = GetLocalUaProfFile(url);
  } else if (wml) {
    profile = GetUaMapProfileFile(RelayGetUserAgentHeader(headers));
  }
  if (profile.empty()) return -1;
  WriteDebugLog(kSmsLinkViewerTag, profile.c_str());
  return open(profile.c_str(), O_RDONLY | O_CLOEXEC);
}

struct LoginValues {
  std::string phoneNumber, code, ref;
};

LoginValues ReadLoginValues(const RelayRequest& request) {
  const std::string_view text(request.request, request.length);
  LoginValues values;
  ParseQueryValue(text, "PhoneNumber", values.phoneNumber, 99);
  ParseQueryValue(text, "Code", values.code, 99);
  ParseQueryValue(text, "Ref", values.ref, 249);
  if (values.phoneNumber.empty()) {
    const RelayOptionsPtr options = RelaySettings();
    if (!options->msisdnHeader.empty() && IsMSISDNSourceAllowed(request.peer, *options)) {
      values.phoneNumber = ParseMsisdnHeader(request.Headers(), options->msisdnHeader, 499, *options);
      NormalizeMSISDN(&values.phoneNumber, *options);
    }
  }
  return values;
}

// True when the message page of the code is there (in either form), that is when the code is
// right.
bool MessagePageExists(const std::string& store, const std::string& page) {
  for (const char* extension : {".HTM", ".WML"}) {
    const int fd = OpenArchiveFile(store, page + extension, nullptr);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

// The message page or one of its parts; false when nothing was sent and the login page is
// to be shown with *error set (or empty when no login was tried). The number and code are a
// login: its verdict goes through the attempt before anything is sent.
bool ServeMessagePage(const RelayRequest& request, bool wml, const LoginValues& login, LoginAttempt& attempt,
                      std::string* error) {
  if (login.phoneNumber.empty() || login.code.empty()) return false;
  const std::string page = SmsLinkPagePath(login.code, login.phoneNumber);
  const std::string store = StoreFolder();
  if (page.empty() || store.empty()) {
    *error = "Invalid Code";
    return false;
  }
  const std::string name = login.ref.empty() ? page + (wml ? ".WML" : ".HTM") : page + "/" + RemoveParentSteps(login.ref);
  int fd = OpenArchiveFile(store, name, nullptr);
  if (fd < 0) {
    if (!login.ref.empty()) {
      // A part of no message is a wrong code as much as a missing page is.
      if (!MessagePageExists(store, page)) attempt.Failed(login.phoneNumber);
      SendLine(request.socket, nullptr, kNotFound);
      return true;
    }
    *error = "Invalid Code";
    return false;
  }
  if (!attempt.Passed(login.phoneNumber)) {  // shut unanswered
    close(fd);
    return true;
  }
  const std::string path = store + name;
  std::string type = GetMIMETypeORLIXData(path);
  if (RelaySettings()->convertImages && !EqualsNoCase(type, "text/vnd.wap.wml") &&
      !EqualsNoCase(type, "text/vnd.wap.wmlscript") && !EqualsNoCase(type, "text/html")) {
    const std::string headers(request.Headers());
    const int profile = OpenDeviceProfile(headers, wml);
    ConvertWAPContentFileForUAProf(headers, &type, path, &fd, profile);
    if (profile >= 0) close(profile);
  }
  if (EqualsNoCase(type, "application/vnd.oma.drm.message")) {
    char line[1024] = "";
    const ssize_t got = pread(fd, line, sizeof(line) - 1, 0);
    std::string first(line, got > 0 ? static_cast<size_t>(got) : 0);
    first = first.substr(0, first.find_first_of("\r\n"));
    if (first.rfind("--", 0) == 0) type += "; boundary=\"" + first.substr(2) + "\"";
  }
  SendFileAnswer(request.socket, fd, type);
  close(fd);
  if (login.ref.empty()) {
    // The message page itself: the message counts as retrieved; its parts do not.
    RecordWebMessageRetrieved(page, nullptr, nullptr, request.peer);
  }
  return true;
}

void ServeViewerRequest(RelayRequest& request) {
  const std::string headers(request.Headers());
  const bool wml = WantsWml(headers);
  std::string target(request.path.substr(0, kTargetMax));
  target.erase(0, target.find_first_not_of('/') == std::string::npos ? target.size() : target.find_first_not_of('/'));

  const bool staticName = !target.empty() && target.find('?') == std::string::npos &&
                          (StartsWithNoCase(target, "css/") || target.find_first_of("/\\") == std::string::npos);
  if (staticName) {
    ServeViewerStaticFile(request.socket, target);
    return;
  }
  if (StartsWithNoCase(request.path, "/MZ/") || IsMessageContentPath(request.path)) {
    StoredContentRules rules;
    rules.checkRecipient = false;
    rules.takeReplies = false;
    rules.logCompactLinks = false;
    rules.rangeBlock = 2048;
    ServeStoredContent(request, rules);
    return;
  }
  const LoginValues login = ReadLoginValues(request);
  LoginAttempt attempt(request.peer, request.socket);
  std::string error;
  if (ServeMessagePage(request, wml, login, attempt, &error)) return;
  if (!error.empty()) {
    WriteDebugLogF(kSmsLinkViewerTag, "Invalid code from %s", request.peer.c_str());
    attempt.Failed(login.phoneNumber);
  }
  SendLoginPage(request.socket, wml, error, login.phoneNumber, login.code);
}

}  // namespace

bool IsMessageContentPath(std::string_view target) {
  if (!target.empty() && target[0] == '/') target.remove_prefix(1);
  static constexpr char kShape[] = "DDDDDDDD/DD/HHHHHHHH/";  // D a digit, H a hex digit
  if (target.size() < sizeof(kShape) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
    const char c = target[i];
    const bool fits = kShape[i] == 'D' ? IsDigit(c) : kShape[i] == 'H' ? HexDigitOrNone(c) >= 0 : c == '/';
    if (!fits) return false;
  }
  return true;
}

std::string SmsLinkPagePath(std::string_view code, std::string_view phoneNumber) {
  if (code.size() < 4 || phoneNumber.empty()) return "";
  for (size_t i = 0; i < 4; ++i) {
    if (!IsDigit(code[i])) return "";
  }
  std::string path = std::string(code.substr(0, 2)) + "/" + std::string(code.substr(2, 2)) + "/";
  if (code.size() >= 6 && IsDigit(code[4]) && IsDigit(code[5])) path += std::string(code.substr(4, 2)) + "/";
  path += std::string(phoneNumber.size() > 6 ? phoneNumber.substr(phoneNumber.size() - 6) : phoneNumber);
  return path;
}

std::string RemoveParentSteps(std::string text) {
  for (bool removed = true; removed;) {
    removed = false;
    for (const char* step : {"..\\", "../"}) {
      for (size_t at = text.find(step); at != std::string::npos; at = text.find(step)) {
        text.erase(at, 3);
        removed = true;
      }
    }
  }
  return text;
}

void ServeSmsLinkViewerConnection(int socket, const std::string& peer, const std::string& route) {
  WriteDebugLog(kSmsLinkViewerTag, "Thread started");
  WriteDebugLogF(kSmsLinkViewerTag, "Processing connection from %s...", peer.c_str());
  char* buffer = nullptr;
  unsigned length = 0;
  char* carry = nullptr;
  unsigned carryLength = 0;
  bool tooLarge = false;
  if (!RelayProcessRead(socket, nullptr, &buffer, &length, &carry, &carryLength, &tooLarge)) {
    if (tooLarge) SendRequestTooLarge(socket, nullptr);
  } else {
    WriteDebugLogF(kSmsLinkViewerTag, "Request on the viewer of route %s", route.c_str());
    RelayRequest request;
    request.socket = socket;
    request.peer = peer;
    request.request = buffer;
    request.length = length;
    const std::string_view text(buffer, length);
    const size_t headerEnd = text.find("\r\n\r\n");
    const size_t bareEnd = text.find("\n\n");
    request.bodyOffset = static_cast<unsigned>(headerEnd != std::string_view::npos ? headerEnd + 4
                                               : bareEnd != std::string_view::npos ? bareEnd + 2
                                                                                   : length);
    request.path = RelayRequestPath(text);
    request.http11 = false;
    request.keepAlive = false;
    request.post = strncasecmp(buffer, "POST ", 5) == 0;
    request.head = strncasecmp(buffer, "HEAD", 4) == 0;
    request.icap = IsMSISDNSourceAllowed(peer);
    ServeViewerRequest(request);
    GWfree(buffer);
  }
  if (carry != nullptr) GWfree(carry);
  CloseSocketGracefully(socket);
  WriteDebugLog(kSmsLinkViewerTag, "Closing Connection");
  WriteDebugLog(kSmsLinkViewerTag, "Thread ended");
}
