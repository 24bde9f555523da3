// Stored-content retrieval: the path, the recipient check, the file choice, the 200/206/304/
// 404/416 answers and the record of the retrieval.
#include "relay/web/stored_content.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/http_settings.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/peer_log_lines.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/markup_text.h"
#include "foundation/text/relay_codes.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/adapt_download.h"
#include "relay/content/adapt_message.h"
#include "relay/content/device_profile.h"
#include "relay/content/mm1_headers.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/mm1_request.h"
#include "relay/web/msisdn_header.h"

namespace {

constexpr char kStoredContentTag[] = "ThreadProcessConnection";
constexpr size_t kPathMax = 261;
constexpr uint32_t kRefusalWaitMs = 5000;
constexpr size_t kRangeBlockMax = 2048;


// A base-62 digit's value, -1 for any other character.
int Base62Value(char c) { return isalnum(static_cast<unsigned char>(c)) ? Base62DigitValue(c) : -1; }

bool AllHex(std::string_view text) {
  for (char c : text) {
    if (HexDigitOrNone(c) < 0) return false;
  }
  return !text.empty();
}

bool FileExistsUnder(const std::string& folder, std::string_view name) {
  const int fd = OpenArchiveFile(folder, name, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// "YYMDH" + eight hex digits: the day folder, hour folder and message name it stands for.
bool ExpandCompactLink(std::string* relative, const std::string& dataFolder, bool log) {
  const size_t query = relative->find('?');
  if (query != 13) return false;
  const std::string name = relative->substr(0, 13);
  if (FileExistsUnder(dataFolder, name)) return false;
  const int y1 = HexDigitOrNone(name[0]), y2 = HexDigitOrNone(name[1]), month = HexDigitOrNone(name[2]);
  const int day = Base62Value(name[3]), hour = Base62Value(name[4]);
  if (y1 < 0 || y2 < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      !AllHex(std::string_view(name).substr(5))) {
    return false;
  }
  std::string rest = relative->substr(query + 1);
  if (!rest.empty() && rest[0] == 'I') rest[0] = '+';
  char expanded[64];
  snprintf(expanded, sizeof(expanded), "%04d%02d%02d/%02d/%s.mms?id=", 2000 + y1 * 16 + y2, month, day, hour,
           name.substr(5).c_str());
  const std::string converted = expanded + rest;
  if (log) WriteDebugLogF(kStoredContentTag, "Converted request %s to %s", relative->c_str(), converted.c_str());
  *relative = converted;
  return true;
}

std::string ConnectionClose(const RelayRequest& request) { return request.keepAlive ? "" : "Connection: close\r\n"; }

std::string Now() {
  LocalTime now;
  GetSystemTime(&now);
  return FormatHttpDate(now);
}

void Send(RelayRequest& request, const std::string& text) {
  SendData(request.socket, request.tls, text.data(), static_cast<unsigned>(text.size()));
}

void SendNotFound(RelayRequest& request, const StoredContentTarget& target) {
  SendRelayNotFound(request);
  // Anybody can ask for paths that are not there, as fast as the port answers: one line a
  // minute per peer. A phone's "/number=password" that reached the store is not shown.
  std::string note;
  if (!MayWritePeerLine("HTTPGET FAILED", request.peer, &note)) return;
  WriteActivityLogEntry("HTTPGET", request.peer.c_str(), "", target.recipient.c_str(),
                        (MaskPathCredentials(target.relativeName) + note).c_str(), "FAILED", 0);
}

bool IsDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string UpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

// What a relative name is to the store: a file outside the day folders (pages and other
// files of the data folder), a content file of one stored message (the message, its pages,
// the parts of its pages), or anything else in the store (status files, headers, folders),
// which is never served.
enum class StoreFile { kOutside, kContent, kRefused };

StoreFile ClassifyStoreFile(std::string_view relative, std::string* storeName) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t slash = relative.find('/', at);
    parts.push_back(relative.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (!IsDigits(parts[0], 8)) return StoreFile::kOutside;
  if (parts.size() < 3 || parts.size() > 4 || !IsDigits(parts[1], 2)) return StoreFile::kRefused;
  const std::string_view file = parts[2];
  const std::string_view id = file.substr(0, 8);
  if (id.size() != 8 || !AllHex(id)) return StoreFile::kRefused;
  *storeName = std::string(parts[0]) + "/" + std::string(parts[1]) + "/" + UpperText(id);
  if (parts.size() == 3) {
    // The message itself and its pages.
    for (std::string_view extension : {".MMS", ".WML", ".HTM"}) {
      if (file.size() == 8 + extension.size() && EqualsNoCase(file.substr(8), extension)) return StoreFile::kContent;
    }
    return StoreFile::kRefused;
  }
  // A part in the folder of the message's pages.
  const std::string_view part = parts[3];
  const size_t dot = part.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : part.substr(dot);
  if (file.size() != 8 || part.empty() || EqualsNoCase(extension, ".INI") || EqualsNoCase(extension, ".HDR")) {
    return StoreFile::kRefused;
  }
  return StoreFile::kContent;
}

bool RecipientMayFetch(const RelayRequest& request, const StoredContentTarget& target, const std::string& dataFolder,
                       const std::string& storeName) {
  const RelayOptionsPtr options = RelaySettings();
  if (!options->msisdnMatchRequiredForReceive) return true;
  const std::string statusPath = dataFolder + storeName + ".INI";
  WriteDebugLog(kStoredContentTag, statusPath.c_str());
  // Without its status file there is no message whose recipient could be checked.
  struct stat info {};
  if (stat(statusPath.c_str(), &info) != 0) return false;
  if (target.recipient.empty()) {
    const std::string own = ReadGatewaySetting(kRelayAddressSetting).text;
    if (request.peer == (own.empty() ? std::string("127.0.0.1") : own)) return true;
    return false;
  }
  bool found = false;
  IniGetStringUncached(statusPath, "Recipient Status", target.recipient, "", &found);
  if (!found) return false;
  WriteDebugLog(kStoredContentTag, "got recipient match");
  if (!options->msisdnHeaderRequiredForReceive) return true;
  WriteDebugLog(kStoredContentTag, "MSISDNHeaderRequiredForReceive=Yes");
  const std::string number = TrustedMsisdn(request.Headers(), request.icap);
  auto tail = [](const std::string& text) { return text.size() > 6 ? text.substr(text.size() - 6) : text; };
  if (!number.empty() && EqualsNoCase(tail(number), tail(target.recipient))) return true;
  WriteDebugLog(kStoredContentTag, "MSISDN Header required for authentication to allow message delivery");
  return false;
}

void SendReplyPage(RelayRequest& request, const StoredContentTarget& target) {
  if (RelaySettings()->debugConsole) std::fprintf(stderr, "Debug replytext = %s\r\n", EscapeLineValue(target.replyText).c_str());
  const bool sent = SendWebReplyMessage(target.relativeName, target.recipient, target.replyText) != 0;
  const std::string title = sent ? "Reply Sent" : "Reply Not Sent";
  const std::string text = sent ? "Reply Sent<br/><br/>"
                                : "Error sending reply.  Recipient may have exceeded message quota.<br/><br/>";
  const std::string page =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n"
      "    \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "<wml>\r\n<card id=\"main\" title=\"" + title + "\">\r\n<p>\r\n" + text + "\r\n<anchor>Back\r\n"
      "<go href=\"/" + XMLEscapedText(target.relativeName, XmlMarkup::kEscapeAll) + "\" method=\"get\" accept-charset=\"utf-8\">\r\n"
      "<postfield name=\"id\" value=\"" + XMLEscapedText(target.recipient, XmlMarkup::kEscapeAll) + "\"/>\r\n</go>\r\n</anchor><br/>\r\n</p>\r\n"
      "</card>\r\n</wml>\r\n";
  char head[256];
  snprintf(head, sizeof(head), "%s 200 OK\r\n%sContent-Type: text/vnd.wap.wml\r\nContent-Length: %u\r\n\r\n",
           RelayProtocol(request), RelayConnectionLine(request), static_cast<unsigned>(page.size()));
  Send(request, head + page);
}

// Sends bytes start..end of the file in reads of blockSize bytes (at most kRangeBlockMax).
void SendRange(RelayRequest& request, int fd, uint64_t start, uint64_t end, size_t blockSize) {
  char block[kRangeBlockMax];
  blockSize = std::min(std::max<size_t>(blockSize, 1), sizeof(block));
  uint64_t at = start;
  while (at <= end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(blockSize, end - at + 1));
    const ssize_t got = pread(fd, block, want, static_cast<off_t>(at));
    if (got <= 0) return;
    if (!SendData(request.socket, request.tls, block, static_cast<unsigned>(got))) return;
    at += static_cast<uint64_t>(got);
  }
}

std::string ReplaceAllNoCaseText(const std::string& text, std::string_view what, const std::string& with) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (text.size() - at >= what.size() && strncasecmp(text.c_str() + at, what.data(), what.size()) == 0) {
      out += with;
      at += what.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// The file fitted to the requesting device: its profile from the profile header (a cached
// copy of an "http://" URL) or from the User-Agent's mapping; a stored message adapted when a
// profile exists, other content but pages converted in any case. *fd may be replaced.
void AdaptToDevice(const RelayRequest& request, const std::string& path, std::string* type, int* fd) {
  const std::string headers(request.Headers());
  const std::string profileUrl = GetUAProfHeader(headers);
  const std::string profileFile = StartsWithNoCase(profileUrl, "http://")
                                      ? GetLocalUaProfFile(profileUrl)
                                      : GetUaMapProfileFile(RelayGetUserAgentHeader(headers));
  const int profile = profileFile.empty() ? -1 : open(profileFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (EqualsNoCase(*type, "application/vnd.wap.mms-message")) {
    if (profile >= 0) {
      WriteDebugLog(kStoredContentTag, profileFile.c_str());
      ConvertMMSFileForUAProf(fd, profile, 0, 0, 0);
    }
  } else if (!EqualsNoCase(*type, "text/vnd.wap.wml") && !EqualsNoCase(*type, "text/vnd.wap.wmlscript") &&
             !EqualsNoCase(*type, "text/html")) {
    ConvertWAPContentFileForUAProf(headers, type, path, fd, profile);
  }
  if (profile >= 0) close(profile);
}

}  // namespace

StoredContentTarget ParseStoredContentPath(std::string_view path, const std::string& dataFolder, bool logLinks) {
  StoredContentTarget target;
  std::string stored;
  if (StartsWithNoCase(path, "/MZ/")) {
    std::string id(path.substr(4, 20));
    id = id.substr(0, id.find(' '));
    char longPath[1024] = "";
    auto get = ModuleEntryAs<int (*)(const char*, char*)>(BoundModule::kVeldra, "sqlShortURLGet");
    if (get != nullptr && get(id.c_str(), longPath) != 0) {
      stored = longPath;
      path = stored;
    }
  }
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  std::string relative;
  for (size_t i = 0; i < path.size() && dataFolder.size() + relative.size() < kPathMax; ++i) {
    if (path[i] == ' ') break;
    if (path[i] == '%' && i + 2 < path.size() && HexDigitOrNone(path[i + 1]) >= 0 && HexDigitOrNone(path[i + 2]) >= 0) {
      relative += static_cast<char>(HexDigitOrNone(path[i + 1]) * 16 + HexDigitOrNone(path[i + 2]));
      i += 2;
    } else {
      relative += path[i];
    }
  }
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  if (StartsWithNoCase(relative, "URL.DB")) relative.clear();
  if (relative.find('?') != std::string::npos) ExpandCompactLink(&relative, dataFolder, logLinks);
  const size_t query = relative.find('?');
  if (query != std::string::npos) {
    std::string rest = relative.substr(query + 1);
    relative.resize(query);
    if (StartsWithNoCase(rest, "id=")) {
      rest.erase(0, 3);
      if (StartsWithNoCase(rest, "%2b")) rest.replace(0, 3, "+");
      const size_t end = rest.find_first_of("?&");
      target.recipient = rest.substr(0, end);
      if (end != std::string::npos && rest[end] == '&' && StartsWithNoCase(std::string_view(rest).substr(end + 1), "replytext=")) {
        target.replyText = rest.substr(end + 1 + 10);
      }
    }
  }
  if (relative.empty() && FileExistsUnder(dataFolder, "index.htm")) relative = "index.htm";
  target.relativeName = relative;
  return target;
}

void ServeStoredContent(RelayRequest& request, const StoredContentRules& rules) {
  char data[kQuillonPathSize] = "";
  GetORLIXDataDirectory(data);
  const std::string dataFolder = data;
  StoredContentTarget target = ParseStoredContentPath(request.path, dataFolder, rules.logCompactLinks);

  // In the store only a message's content is served: its status file names the sender and
  // every recipient, the rest is the relay's own.
  std::string storeName;
  const StoreFile kind = ClassifyStoreFile(target.relativeName, &storeName);
  if (kind == StoreFile::kRefused || (kind != StoreFile::kContent && rules.takeReplies && !target.replyText.empty())) {
    WriteDebugLogF(kStoredContentTag, "Not a content file %s", EscapeLineValue(MaskPathCredentials(target.relativeName)).c_str());
    SendNotFound(request, target);
    return;
  }
  // The recipient check comes first, also for a reply: only the message's recipient replies.
  if (rules.checkRecipient && kind == StoreFile::kContent && !RecipientMayFetch(request, target, dataFolder, storeName)) {
    WriteDebugLogF(kStoredContentTag, "MSISDN does not match message recipient %s", target.recipient.c_str());
    Sleep(kRefusalWaitMs);
    SendNotFound(request, target);
    return;
  }
  if (rules.takeReplies && !target.replyText.empty()) {
    SendReplyPage(request, target);
    return;
  }

  // ".WML" becomes ".HTM" for a client that does not take WML.
  std::string name = target.relativeName;
  char accept[512] = "";
  const std::string headers(request.Headers());
  GetHttpHeaderValue(headers.c_str(), "Accept:", accept, sizeof(accept));
  if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".WML") &&
      FindNoCase(accept, "text/vnd.wap.wml") == nullptr) {
    const std::string htm = name.substr(0, name.size() - 4) + ".HTM";
    if (FileExistsUnder(dataFolder, htm)) name = htm;
  }
  std::string folder = dataFolder;
  int fd = name.empty() ? -1 : OpenArchiveFile(folder, name, nullptr);
  if (fd < 0 && !name.empty() && kind == StoreFile::kOutside) {
    char program[kQuillonPathSize] = "";
    GetRealProgramDirectory(program);
    folder = std::string(program) + "ORLIXDATA/";
    fd = OpenArchiveFile(folder, name, nullptr);
  }
  if (fd < 0) {
    WriteDebugLogF(kStoredContentTag, "File not found %s", MaskPathCredentials(dataFolder + name).c_str());
    SendNotFound(request, target);
    return;
  }
  const std::string path = folder + name;
  struct stat info {};
  fstat(fd, &info);

  // The file as opened (its name on disk may differ in letter case from the request's).
  const FileTime written = PosixTimeToFileTime(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
  LocalTime local;
  LocalTime utc;
  FileTimeToLocalTime(written, &local);
  FileTimeToUtcTime(written, &utc);
  char etag[64];
  snprintf(etag, sizeof(etag), "ETag: \"%04u%02u%02u%02u%02u%02u:0\"\r\n", local.year, local.month, local.day,
           local.hour, local.minute, local.second);
  const std::string lastModified = FormatHttpDate(utc);

  std::string type = GetMIMETypeORLIXData(path);
  if (RelaySettings()->convertImages) AdaptToDevice(request, path, &type, &fd);
  struct stat sent {};
  fstat(fd, &sent);
  const uint64_t size = static_cast<uint64_t>(sent.st_size);
  if (EqualsNoCase(type, "application/vnd.oma.drm.message")) {
    char line[1024] = "";
    const ssize_t got = pread(fd, line, sizeof(line) - 1, 0);
    std::string first(line, got > 0 ? static_cast<size_t>(got) : 0);
    first = first.substr(0, first.find_first_of("\r\n"));
    if (first.rfind("--", 0) == 0) type += "; boundary=\"" + first.substr(2) + "\"";
  }
  if (!request.head) WriteDebugLogF(kStoredContentTag, "Sending %s\r\n", path.c_str());

  const std::string protocol = RelayProtocol(request);
  char value[128] = "";
  char range[128] = "";
  if (GetHttpHeaderValue(headers.c_str(), "If-Modified-Since:", value, sizeof(value)) && value[0] != '\0') {
    LocalTime since;
    if (ParseHttpDate(value, &since) != 0 && since.year == utc.year && since.month == utc.month &&
        since.day == utc.day && since.hour == utc.hour && since.minute == utc.minute && since.second == utc.second) {
      Send(request, protocol + " 304 Not Modified\r\n" + RelayConnectionLine(request) + "\r\n");
      goto answered;
    }
  }
  if (GetHttpHeaderValue(headers.c_str(), "Range:", range, sizeof(range)) && StartsWithNoCase(range, "bytes=")) {
    const char* c = range + 6;
    uint64_t start = 0;
    uint64_t end = size == 0 ? 0 : size - 1;
    bool endGiven = false;
    while (*c >= '0' && *c <= '9') start = start * 10 + static_cast<uint64_t>(*c++ - '0');
    if (*c == '-') {
      ++c;
      if (*c >= '0' && *c <= '9') {
        end = 0;
        endGiven = true;
        while (*c >= '0' && *c <= '9') end = end * 10 + static_cast<uint64_t>(*c++ - '0');
      }
    }
    if (!endGiven || end >= start) {
      if (size > 0 && start < size) {
        if (end >= size) end = size - 1;
        char lines[256];
        snprintf(lines, sizeof(lines), "Content-Range: bytes %llu-%llu/%llu\r\nContent-Length: %llu\r\n\r\n",
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(end - start + 1));
        Send(request, protocol + " 206 Partial Content\r\nContent-Type: " + type + "\r\nLast-Modified: " +
                          lastModified + "\r\n" + ConnectionClose(request) + "Date: " + Now() +
                          "\r\nAccept-Ranges: bytes\r\n" + etag + lines);
        SendRange(request, fd, start, end, rules.rangeBlock);
      } else {
        std::string answer = protocol + " 416 Requested Range Exceeds File Size\r\n" + ConnectionClose(request);
        if (size > 0) {
          char line[128];
          snprintf(line, sizeof(line), "Content-Range: bytes 0-%llu/%llu\r\n", static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(size));
          answer += line;
        }
        Send(request, answer + "Accept-Ranges: bytes\r\n" + etag + "\r\n");
      }
      goto answered;
    }
  }
  {
    const std::string head = protocol + " 200 OK\r\nContent-Type: " + type + "\r\nLast-Modified: " + lastModified +
                             "\r\n" + ConnectionClose(request) + "Accept-Ranges: bytes\r\n" + etag + "Date: " + Now() +
                             "\r\n";
    char length[64];
    snprintf(length, sizeof(length), "Content-Length: %llu\r\n", static_cast<unsigned long long>(size));
    if (request.head) {
      Send(request, head + length + "\r\n");
    } else if (!target.recipient.empty() && EqualsNoCase(type, "application/vnd.wap.mms-message")) {
      const uint8_t version = GetRecipientMMSVersion(target.relativeName, target.recipient);
      WriteDebugLog(kStoredContentTag, MMSVersionText(version));
      SendMMSFileSetVersion(request.socket, request.tls, fd, head + length + "\r\n", version);
    } else if (!target.recipient.empty() && EqualsNoCase(type, "text/vnd.wap.wml")) {
      std::string page(size, '\0');
      const ssize_t got = pread(fd, page.data(), page.size(), 0);
      page.resize(got > 0 ? static_cast<size_t>(got) : 0);
      page = ReplaceAllNoCaseText(page, "@@msisdn@@", XMLEscapedText(target.recipient, XmlMarkup::kEscapeAll));
      Send(request, head + "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
    } else {
      SendAFileWithReadRetry(request.socket, request.tls, fd, (head + length + "\r\n").c_str());
    }
  }
answered:
  std::string sender;
  if (!request.head) {
    RecordMessageRetrieved(target.relativeName, target.recipient, &sender, request.Headers(), request.peer);
    std::string recipient = target.recipient;
    if (!recipient.empty() && !sender.empty()) NormalizePhoneNumber(sender, &recipient);
    // The same content fetched again and again by one peer is one line a minute.
    std::string note;
    if (MayWritePeerLine("HTTPGET OK " + target.relativeName, request.peer, &note)) {
      WriteActivityLogEntry("HTTPGET", request.peer.c_str(), sender.c_str(), recipient.c_str(),
                            (target.relativeName + note).c_str(), "OK", static_cast<unsigned>(size));
    }
  }
  close(fd);
}
