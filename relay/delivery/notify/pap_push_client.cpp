// The PAP client and the push proxy queue thread of pap_push_client.h.
#include "relay/delivery/notify/pap_push_client.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/http_settings.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/mime/mime.h"
#include "foundation/mms/push_routes.h"
#include "foundation/state/product_banner.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_main.h"

namespace {

// Posts queued WAP pushes to a push proxy over plain HTTP, with a new connection for each push.
// ThreadProcessPPGQ runs a pass, sleeps and repeats; a pass claims each request file in turn,
// parses it and hands its fields to DeliverWAPPushViaPAP. That call parses the configured URL,
// connects, and sends one multipart body made of the PAP control document and the decoded push.
// Its result decides whether a file with a phone number is deleted, so the folder itself is the
// retry state and nothing is kept in memory between passes.
constexpr char kTag[] = "DeliverWAPPushViaPAP";
constexpr char kPapPushClientThreadTag[] = "ThreadProcessPPGQ";
constexpr char kPapDtd[] = "http://www.wapforum.org/DTD/pap_2.0.dtd";
// Queue files are a few lines and one hex body; anything far larger is not a push.
constexpr size_t kMaxQueueFileBytes = 4 * 1024 * 1024;

std::string SettingText(const SettingDecl& decl) { return ReadGatewaySetting(decl).text; }

// Hex pairs to bytes, stopping at the end, at a lone last digit or at a non-hex character.
std::string HexPairsToBytes(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Stepping by pairs while i + 1 is in range drops an unpaired last digit: 0605A gives the bytes
  // 06 and 05. A bad character keeps what came before it, so 06G5 gives just 06.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexDigitOrNone(hex[i]);
    const int low = HexDigitOrNone(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Where a push goes: host, port and path of an http URL.
struct PpgAddress {
  std::string host;
  uint16_t port = 80;
  std::string path;
};

bool ParsePpgUrl(std::string url, PpgAddress* address) {
  if (url.find("://") == std::string::npos) url.insert(0, "http://");
  while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.pop_back();
  // User information in the URL is neither sent (the settings carry the credentials) nor
  // logged.
  const size_t authority = url.find("://") + 3;
  // Only an @ before the first slash of the authority is user information. With no slash, find
  // gives npos, which is larger than any index, so the test still holds: after the scheme,
  // u:p@host/x becomes host/x. This has to come before the URL is logged.
  const size_t at = url.find('@', authority);
  if (at != std::string::npos && at < url.find('/', authority)) url.erase(authority, at + 1 - authority);
  WriteDebugLog(kTag, url.c_str());
  constexpr std::string_view kHttp = "http://";
  if (!StartsWithNoCase(url, kHttp)) return false;
  const std::string rest = url.substr(kHttp.size());
  const size_t slash = rest.find('/');
  const std::string hostPart = rest.substr(0, slash);
  // The path is kept without its leading slash because RequestHead writes one after POST. A URL
  // that ends at the host gives an empty path, hence a request for the root.
  address->path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  address->port = 80;
  ParseHostAndPort(hostPart, &address->host, &address->port, false);
  // A port of 0 left by the parser falls back to the http default.
  if (address->port == 0) address->port = 80;
  return !address->host.empty();
}

// Closes the socket gracefully on every path once connected.
class PpgConnection {
 public:
  PpgConnection() = default;
  ~PpgConnection() {
    if (socket_ >= 0) CloseSocketGracefully(socket_);
  }
  // A copy would hold the same descriptor and close it a second time.
  PpgConnection(const PpgConnection&) = delete;
  PpgConnection& operator=(const PpgConnection&) = delete;

  bool Open(const PpgAddress& address) {
    socket_ = IPV6OpenSocket(GetLocalIPAddress(), 0);
    if (socket_ < 0) return false;
    if (IPV6ConnectToINetServer(socket_, address.host.c_str(), address.port) != 0) {
      // A socket that never connected is closed directly. Resetting the member to -1 keeps the
      // destructor from closing that descriptor number again, when it may already belong to
      // something else.
      close(socket_);
      socket_ = -1;
      return false;
    }
    SetTCPNoDelay(socket_);
    return true;
  }
  int Socket() const { return socket_; }

 private:
  int socket_ = -1;
};

std::string MultipartBody(const std::string& boundary, const std::string& document, std::string_view contentType,
                          std::string_view applicationId, const std::string& body) {
  std::string out;
  out.reserve(document.size() + body.size() + 512);
  out += "--" + boundary + "\r\n";
  out += "Content-Type: application/xml\r\n";
  out += "Content-Length: " + std::to_string(document.size()) + "\r\n\r\n";
  // BuildPapControlDocument ends its text with CR LF, so the delimiter that follows starts on a
  // line of its own. The push body may end in any byte, which is why the closing delimiter carries
  // its own CR LF in front.
  out += document;
  out += "--" + boundary + "\r\n";
  // Content type and application id come from the queue file; control bytes are removed so that a
  // line break in them cannot start another header line.
  out += "Content-Type: " + RemoveControlBytes(contentType) + "\r\n";
  if (!applicationId.empty()) {
    if (EqualsNoCase(applicationId, kMmsUserAgentApplicationId)) {
      out += "X-Wap-Application-id: 4\r\n";
    } else {
      out += "X-Wap-Application-id: " + RemoveControlBytes(applicationId) + "\r\n";
    }
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

// The request head; the Authorization line goes only to the wire, never to the log.
void RequestHead(const PpgAddress& address, const std::string& boundary, size_t bodyLength,
                 std::string* head, std::string* logged) {
  // The head is built in two pieces so that the Authorization line can be put between them in head
  // and left out of logged. Anything confidential added later must go into head alone.
  const std::string user = SettingText(kWapPpgUserSetting);
  std::string start = "POST /" + address.path + " HTTP/1.0\r\nUser-Agent: " + kRelayBanner +
                      "\r\nAccept: */*\r\nConnection: Close\r\n";
  std::string rest = "Host: " + address.host;
  if (address.port != 80) rest += ":" + std::to_string(address.port);
  rest += "\r\nContent-Type: multipart/related; boundary=\"" + boundary + "\"; type=\"application/xml\"\r\n";
  rest += "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
  *head = start;
  if (!user.empty()) {
    *head += "Authorization: Basic " + Base64EncodeString(user + ":" + SettingText(kWapPpgPasswordSetting)) + "\r\n";
  }
  *head += rest;
  *logged = start + rest;
}

// The status code of an answer: after the first word of its status line and the blanks.
bool AnswerIsSuccess(const std::string& answer) {
  // For "HTTP/1.1 202 Accepted" the scan ends on the first 2 of 202, and just that digit is
  // tested. An answer without a blank, the empty one included, counts as a failure.
  size_t at = answer.find(' ');
  if (at == std::string::npos) return false;
  while (at < answer.size() && answer[at] == ' ') ++at;
  return at < answer.size() && answer[at] == '2';
}

bool ReadQueueFile(int fd, std::string* text) {
  text->clear();
  char block[16384];
  // Success needs the end of the file to be seen while the text is still under the limit. A file
  // that reaches 4 MiB (4194304 bytes) makes this return false, and the caller then leaves it in
  // the folder.
  while (text->size() < kMaxQueueFileBytes) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(block, static_cast<size_t>(got));
  }
  return false;
}

std::string PapPushClientQueueFolder() {
  char folder[kQuillonPathSize];
  GetProgramDataDirectory(folder);
  return std::string(folder) + "OUTPPGQ/";
}

void PapPushClientProcessQueueFile(const std::string& path) {
  SharedFile file;
  if (ClaimFile(path, &file) != FileStatus::kOk) return;  // another holder: a later pass
  std::string text;
  if (!ReadQueueFile(file.Fd(), &text)) {
    WriteDebugLogF(kPapPushClientThreadTag, "Cannot read %s", path.c_str());
    return;
  }
  const PpgQueueEntry entry = ReadPpgQueueFile(text);
  // The empty number is tested first, so such a file is dropped without a connection. For the
  // others a false result keeps the file whatever the cause: no URL, no connection, a failed send
  // or a refusal.
  const bool drop = entry.phoneNumber.empty() ||
                    DeliverWAPPushViaPAP(entry.phoneNumber, entry.contentType, entry.applicationId, entry.dataHex);
  // Removed while still claimed, so no other reader takes it in between.
  if (drop && unlink(path.c_str()) != 0) WriteDebugLogF(kPapPushClientThreadTag, "Cannot delete %s", path.c_str());
  file.Close();
}

}  // namespace

std::string BuildPapControlDocument(uint32_t pushNumber, std::string_view phone, std::string_view hostName,
                                    std::string_view domain) {
  char pushId[16];
  snprintf(pushId, sizeof pushId, "%08x", pushNumber);
  std::string address = "WAPPUSH=" + std::string(phone) + "/TYPE=PLMN";
  if (!domain.empty()) address += "@" + std::string(domain);
  std::string document = "<?xml version=\"1.0\"?>\r\n";
  document += "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n";
  document += std::string(10, ' ') + "\"" + kPapDtd + "\"\r\n";
  document += std::string(10, ' ') + "[<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n";
  document += "<pap>\r\n";
  document += "   <push-message push-id=\"" + std::string(pushId) + "@" +
              HTMLEscapeValue(RemoveControlBytes(hostName)) + "\">\r\n";
  document += "      <address address-value=\"" + HTMLEscapeValue(RemoveControlBytes(address)) + "\"></address>\r\n";
  document += "   </push-message>\r\n";
  document += "</pap>\r\n";
  return document;
}

bool DeliverWAPPushViaPAP(std::string_view phone, std::string_view contentType, std::string_view applicationId,
                          std::string_view bodyHex) {
  // One number serves both the push-id and the MIME boundary. It is drawn on each call, so a file
  // tried again does not carry over the push-id of its earlier attempt.
  const uint32_t pushNumber = GetNextRandomId();
  const std::string url = RelayGetWAPPPGURL();
  if (url.empty()) return false;
  char boundary[48];
  snprintf(boundary, sizeof boundary, "--mime-boundary-wap-push-%08X", pushNumber);

  PpgAddress address;
  if (!ParsePpgUrl(url, &address)) return false;
  PpgConnection connection;
  if (!connection.Open(address)) {
    WriteDebugLogF(kTag, "Cannot connect to %s:%u", address.host.c_str(), static_cast<unsigned>(address.port));
    return false;
  }

  const std::string document = BuildPapControlDocument(pushNumber, phone, GetMMSHostName(),
                                                       SettingText(kWapPpgPushAddressDomainSetting));
  const std::string body = MultipartBody(boundary, document, contentType, applicationId, HexPairsToBytes(bodyHex));
  std::string head;
  std::string logged;
  RequestHead(address, boundary, body.size(), &head, &logged);
  WriteDebugLog(kTag, logged.c_str());

  if (!SendDataWithHeader(connection.Socket(), nullptr, head.data(), static_cast<unsigned>(head.size()), body.data(),
                          static_cast<unsigned>(body.size()))) {
    return false;
  }
  const std::string answer = ReadHTTPResponse(connection.Socket());
  if (AnswerIsSuccess(answer)) return true;
  // The line breaks are escaped to keep a response of several lines on one log line.
  WriteDebugLogF(kTag, "got unknown response %s", EscapeLineBreaks(answer).c_str());
  return false;
}

void ProcessPpgQueueOnce() {
  std::vector<FolderEntry> entries;
  if (!FindFiles(PapPushClientQueueFolder() + "*.REQ", &entries, false, FolderDetail::kNamesAndTypes)) return;
  for (const FolderEntry& entry : entries) {
    // Checked before each file, since one post can take as long as the network lets it; a stop
    // request therefore waits for the current push at most.
    if (RelayStopRequested()) return;
    if (entry.isDirectory) continue;
    PapPushClientProcessQueueFile(PapPushClientQueueFolder() + entry.name);
  }
}

void ThreadProcessPPGQ(void*) {
  ThreadFrame frame(kPapPushClientThreadTag);
  WriteDebugLog(kPapPushClientThreadTag, "Thread started");
  while (!RelayStopRequested()) {
    ProcessPpgQueueOnce();
    if (!Sleep(kPpgQueuePassMs)) break;
  }
  WriteDebugLog(kPapPushClientThreadTag, "Thread ended");
}
