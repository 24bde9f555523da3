// The inbound MMS thread: for each announced message of its folder, the retry gate, the fetch
// over HTTP (directly or through the companion device), the delivery to a route or MMS-IN,
// the acknowledgement to the MMS centre and the file's outcome.
//
// Subtle: a message is given up only after its last attempt has failed (a last attempt that
// fetches and delivers counts as done), and only a fetched message is acknowledged, so the
// MMS centre is never told "Retrieved" for a message the gateway does not hold.
#include "gateway/wap/inbound_mms.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/body_scramble.h"
#include "foundation/http/host_and_port.h"
#include "foundation/http/http_client.h"
#include "foundation/http/http_wire.h"
#include "foundation/http/socket_options.h"
#include "foundation/log/event_log.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/stop_wait.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/wap_push_intake.h"
#include "gateway/wap/wap_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundMMS";
constexpr const char* kLockName = "MMSINQ.LCK";
constexpr const char* kCompanionPrefix = "SarvoSMSModem - ";
constexpr const char* kMmsType = "application/vnd.wap.mms-message";
constexpr const char* kCompanionInboundType = "application/x-sarvosms-inboundmessage-mms";
constexpr unsigned kFetchSeconds = 600;
constexpr unsigned kAckAnswerSeconds = 600;
constexpr unsigned kGiveUpMinutes = 1440;
constexpr unsigned kMaxRetrySpacingMinutes = 15;
constexpr uint32_t kBusyPassPauseMs = 1000;
constexpr uint32_t kIdlePassPauseMs = 2000;
constexpr size_t kLineMax = 1023;
constexpr size_t kToMax = 149;
constexpr size_t kNameMax = 249;
constexpr size_t kBlockMax = 2048;

enum class Outcome { kDone, kRetry, kGiveUp };

std::atomic<InboundMMSThreadStarter> g_threadStarter{nullptr};

// ---- The queue file ----------------------------------------------------------------------

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The value when the line is "key=value" (key matched ignoring case).
bool KeyValue(std::string_view line, std::string_view key, std::string_view* value) {
  if (line.size() <= key.size() || line[key.size()] != '=' || !StartsWithNoCase(line, key)) return false;
  *value = line.substr(key.size() + 1);
  return true;
}

LocalTime ParseStamp(std::string_view text) {
  LocalTime time;
  time.year = 2000;
  time.month = 1;
  time.day = 1;
  if (text.size() < 14 || !std::all_of(text.begin(), text.begin() + 14, [](char c) { return c >= '0' && c <= '9'; })) {
    return time;
  }
  const auto number = [&](size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  time.year = static_cast<uint16_t>(number(0, 4));
  time.month = static_cast<uint16_t>(number(4, 2));
  time.day = static_cast<uint16_t>(number(6, 2));
  time.hour = static_cast<uint16_t>(number(8, 2));
  time.minute = static_cast<uint16_t>(number(10, 2));
  time.second = static_cast<uint16_t>(number(12, 2));
  return time;
}

std::string Stamp(const LocalTime& time) {
  char text[32];
  snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", time.year, time.month, time.day, time.hour,
           time.minute, time.second);
  return text;
}

std::vector<uint8_t> HexOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = HexDigitValue(hex[i]) << 4;
    if (i + 1 < hex.size()) value |= HexDigitValue(hex[i + 1]);
    octets.push_back(static_cast<uint8_t>(value));
  }
  return octets;
}

std::vector<std::string_view> FileLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.push_back(text.substr(start, std::min(end - start, kLineMax)));
    start = end;
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  }
  return lines;
}

int64_t MinutesFrom(const LocalTime& earlier, const LocalTime& later) {
  const int64_t units = static_cast<int64_t>(LocalTimeToFileTime(later)) -
                        static_cast<int64_t>(LocalTimeToFileTime(earlier));
  return units / static_cast<int64_t>(kFileTimeUnitsPerSecond * 60);
}

// ---- Fetching --------------------------------------------------------------------------------

struct Fetch {
  Outcome outcome = Outcome::kRetry;
  bool fetched = false;  // an MMS came back and went through delivery
};

bool IsCompanion(const std::string& connection) { return StartsWithNoCase(connection, kCompanionPrefix); }

std::string CompanionHost(const std::string& connection) {
  return "sarvosmsmodem_" + connection.substr(std::strlen(kCompanionPrefix));
}

// The User-Agent and profile lines of fetches and acknowledgements.
std::string HandsetHeaderLines() {
  std::string lines = "User-Agent: " + ReadGatewaySetting(kMmsUserAgentSetting).text + "\r\n";
  const std::string profile = ReadGatewaySetting(kMmsProfileSetting).text;
  if (!profile.empty()) lines += "x-wap-profile: " + profile + "\r\nProfile: " + profile + "\r\n";
  return lines;
}

std::string BareContentType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return std::string(TrimLeft(type));
}

// The message handed to its route or stored; false when it is to be tried again.
bool Deliver(const InboundMmsEntry& entry, std::string& body) {
  auto* message = reinterpret_cast<uint8_t*>(body.data());
  std::string route;
  if (!entry.modemName.empty()) {
    route = ReadSetting(kMmsRoutingSetting, ConnectionSettingsSource(entry.modemName)).text;
    route = CheckInboundMMSRoute(route, kTag);
  }
  CheckEmbedSenderAddress(message, 0, body.size(), &route);
  SmsMessageRecord record{};
  snprintf(record.PhoneNumber, sizeof(record.PhoneNumber), "%s", entry.to.c_str());
  snprintf(record.ModemName, sizeof(record.ModemName), "%s", entry.modemName.c_str());
  std::string email, subject, messageId, references;
  if (CheckSMSEMailLookup(record, message, body.size(), &email, &subject, &messageId, &references)) route = email;
  const uint8_t* notification = entry.notification.data();
  if (!route.empty()) {
    return RouteInboundMMSToVASP(route.c_str(), entry.to.c_str(), notification, entry.notification.size(),
                                 message, 0, body.size(), subject.c_str(), messageId.c_str(),
                                 references.c_str()) != 0;
  }
  if (ParseInboundMMS(entry.to.c_str(), notification, entry.notification.size(), message, 0, body.size(),
                      entry.modemName.c_str()) == 0) {
    WriteDebugLog(kTag, "ParseInboundMMS failed");
    return false;
  }
  return true;
}

Fetch FetchOverHttp(const InboundMmsEntry& entry) {
  Fetch fetch;
  const bool companion = IsCompanion(entry.modemName);
  std::string proxy;
  if (companion) proxy = ReadSetting(kCompanionMmsProxySetting, ConnectionSettingsSource(entry.modemName)).text;
  if (ContainsControlByte(entry.contentLocation) || ContainsControlByte(proxy)) {
    WriteDebugLog(kTag, "MMS content location holds a control character");
    fetch.outcome = Outcome::kGiveUp;
    return fetch;
  }
  std::string headers = "Accept: */*, application/vnd.wap.mms-message\r\n";
  if (companion) {
    headers += "X-SarvoSMS-MMSURL: " + entry.contentLocation + "\r\n";
    if (!proxy.empty()) headers += "X-SarvoSMS-MMSProxy: " + proxy + "\r\n";
  }
  headers += HandsetHeaderLines();
  WriteDebugLog(kTag, EscapeLineValue(headers).c_str());

  const std::string url = companion ? "http://" + CompanionHost(entry.modemName) + "/mmsretrieve" : entry.contentLocation;
  HttpClientRequest request;
  request.url = url;
  request.extraHeaders = headers;
  request.timeoutSeconds = kFetchSeconds;
  HttpClientResult result;
  if (!RetrieveURL(request, &result)) {
    const unsigned status = GetHttpStatusCode(result.answer.data(), result.answer.data() + result.answer.size());
    const bool permanent = result.answer.rfind("HTTP/1", 0) == 0 && status >= 400 && status <= 499;
    fetch.outcome = permanent ? Outcome::kGiveUp : Outcome::kRetry;
    return fetch;
  }
  std::string type = BareContentType(result.contentType);
  std::string body(result.Body());
  if (companion && strcasecmp(type.c_str(), kCompanionInboundType) == 0) {
    char deviceName[kNameMax + 1] = "";
    char deviceId[kNameMax + 1] = "";
    GetHttpHeaderValue(result.answer.c_str(), "X-SarvoSMS-DeviceName", deviceName, sizeof(deviceName));
    GetHttpHeaderValue(result.answer.c_str(), "X-SarvoSMS-DeviceID", deviceId, sizeof(deviceId));
    UnscrambleRequestBody(body.data(), 0, body.size(), deviceId, deviceName);
    type = kMmsType;
  }
  if (strcasecmp(type.c_str(), kMmsType) != 0) {
    WriteDebugLogF(kTag, "MMS Content Server returned invalid content type %s", EscapeLineValue(type).c_str());
    fetch.outcome = Outcome::kGiveUp;
    return fetch;
  }
  fetch.fetched = true;
  fetch.outcome = Deliver(entry, body) ? Outcome::kDone : Outcome::kRetry;
  if (fetch.outcome == Outcome::kDone) IncrementStatCounter(MMSIN_MODEM);
  return fetch;
}

// ---- Acknowledgement ---------------------------------------------------------------------------

void SendAcknowledgement(const InboundMmsEntry& entry, bool rejected) {
  const bool companion = IsCompanion(entry.modemName);
  const SettingsSource& source = ConnectionSettingsSource(entry.modemName);
  std::string url = ReadSetting(companion ? kCompanionMmsUrlSetting : kMmsAckUrlSetting, source).text;
  if (url.empty()) return;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(url, scheme)) url.erase(0, scheme.size());
  }
  const size_t split = url.find_first_of("/\\");
  const std::string hostPort = url.substr(0, split);
  const std::string path = split == std::string::npos ? "" : url.substr(split + 1);
  const std::string proxy = companion ? ReadSetting(kCompanionMmsProxySetting, source).text : "";
  if (ContainsControlByte(url) || ContainsControlByte(proxy) || path.find(' ') != std::string::npos) {
    WriteDebugLog(kTag, "MMS acknowledgement address holds a blank or control character");
    return;
  }
  std::string host;
  uint16_t port = 80;
  ParseHostAndPort(hostPort, &host, &port, false);
  if (port == 0) port = 80;
  std::string hostHeader = hostPort;
  if (companion) host = hostHeader = CompanionHost(entry.modemName);

  std::vector<uint8_t> pdu = BuildNotifyResponse(entry.notification, rejected);
  const std::string userAgent = ReadGatewaySetting(kMmsUserAgentSetting).text;
  std::string header = "POST /" + path + " HTTP/1.0\r\nHost: " + hostHeader + "\r\nContent-length: " +
                       std::to_string(pdu.size()) + "\r\nContent-Type: " +
                       (companion ? "application/x-sarvosms-outboundmessage-mms" : kMmsType) + "\r\nAccept: */*\r\n";
  if (companion) {
    header += "X-SarvoSMS-MMSAck: Yes\r\nX-SarvoSMS-MMSURL: " + url + "\r\n";
    if (!proxy.empty()) header += "X-SarvoSMS-MMSProxy: " + proxy + "\r\n";
    ScrambleResponseBody(reinterpret_cast<char*>(pdu.data()), 0, pdu.size(), host, userAgent);
  }
  header += HandsetHeaderLines() + "\r\n";

  UniqueFd socket(IPV6OpenSocket(0, 0));
  if (!socket.Valid() || IPV6ConnectToINetServer(socket.Get(), host.c_str(), port) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to %s:%u", EscapeLineValue(host).c_str(), port);
    return;
  }
  SetTCPNoDelay(socket.Get());
  WriteDebugLog(kTag, EscapeLineValue(header).c_str());
  if (!SendDataWithHeader(socket.Get(), nullptr, header.data(), static_cast<unsigned>(header.size()), pdu.data(),
                          static_cast<unsigned>(pdu.size()))) {
    return;
  }
  char* answer = nullptr;
  const unsigned received = HttpResponseWait(socket.Get(), nullptr, &answer, false, kAckAnswerSeconds);
  if (answer != nullptr) {
    WriteDebugLog(kTag, EscapeLineValue(std::string_view(answer, received)).c_str());
    GWfree(answer);
  }
}

// ---- The file's outcome ----------------------------------------------------------------------

// The retry state written over the claimed file: cut at "RetryCount=", the new keys after.
void RecordRetry(int fd, const std::string& text, const InboundMmsEntry& entry) {
  size_t cut = text.size();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (StartsWithNoCase(TrimLeft(std::string_view(text).substr(start, end - start)), "RetryCount=")) {
      cut = start;
      break;
    }
    start = text.find_first_not_of("\r\n", end);
    if (start == std::string::npos) break;
  }
  std::string rewritten = text.substr(0, cut);
  if (!rewritten.empty() && rewritten.back() != '\n') rewritten += "\r\n";
  LocalTime now;
  GetLocalTime(&now);
  if (entry.retryCount == 0) rewritten += "FirstAttemptTime=" + Stamp(now) + "\r\n";
  rewritten += "RetryCount=" + std::to_string(entry.retryCount + 1) + "\r\n";
  rewritten += "LastRetryTime=" + Stamp(now) + "\r\n";
  if (pwrite(fd, rewritten.data(), rewritten.size(), 0) != static_cast<ssize_t>(rewritten.size()) ||
      ftruncate(fd, static_cast<off_t>(rewritten.size())) != 0) {
    WriteDebugLog(kTag, "Unable to record the retry state");
  }
}

void GiveUp(const std::string& path, const InboundMmsEntry& entry) {
  const std::string text = "MMS Message could not be retrieved.  URL = " + EscapeLineValue(entry.contentLocation) +
                           "; Modem = " + EscapeLineValue(entry.modemName);
  ReportEvent(kEventWarning, text.c_str());
  const std::string bad = path.substr(0, path.size() - 2) + ".BAD";
  if (rename(path.c_str(), bad.c_str()) != 0) WriteDebugLogF(kTag, "Unable to move %s aside", path.c_str());
}

// One queue file; true when its message was handed on.
bool ProcessQueueFile(const std::string& path, const std::string& name) {
  SharedFile file;
  if (ClaimFile(path, &file) != FileStatus::kOk) return false;
  std::string text;
  if (!ReadWholeFileContents(file.Fd(), &text)) return false;
  const InboundMmsEntry entry = ReadInboundMmsEntry(text);

  LocalTime now;
  GetLocalTime(&now);
  bool lastAttempt = false;
  if (entry.retryCount > 0) {
    if (entry.firstAttemptTime.year > 2000 && MinutesFrom(entry.firstAttemptTime, now) > kGiveUpMinutes) {
      lastAttempt = true;
    } else if (MinutesFrom(entry.lastRetryTime, now) < std::min(entry.retryCount, kMaxRetrySpacingMinutes)) {
      return false;  // not yet
    }
  }
  WriteDebugLogF(kTag, "Processing %s...", name.c_str());
  Fetch fetch;
  fetch.outcome = Outcome::kDone;
  if (!entry.contentLocation.empty()) fetch = FetchOverHttp(entry);
  if (fetch.outcome == Outcome::kRetry && lastAttempt) fetch.outcome = Outcome::kGiveUp;
  if (fetch.fetched && fetch.outcome != Outcome::kRetry) {
    SendAcknowledgement(entry, fetch.outcome == Outcome::kGiveUp);
  }
  switch (fetch.outcome) {
    case Outcome::kRetry:
      RecordRetry(file.Fd(), text, entry);
      return false;
    case Outcome::kGiveUp:
      GiveUp(path, entry);
      return false;
    case Outcome::kDone:
      TruncateFileHandle(file.Fd());
      unlink(path.c_str());
      return fetch.fetched;
  }
  return false;
}

bool IsQueueFileName(const char* name) {
  const size_t length = std::strlen(name);
  return length > 2 && strcasecmp(name + length - 2, ".Q") == 0;
}

}  // namespace

InboundMmsEntry ReadInboundMmsEntry(std::string_view text) {
  InboundMmsEntry entry;
  entry.firstAttemptTime = ParseStamp("");
  entry.lastRetryTime = ParseStamp("");
  bool inSection = false;
  for (std::string_view line : FileLines(text)) {
    line = TrimLeft(line);
    if (!inSection) {
      inSection = StartsWithNoCase(line, "[MMSINQ]");
      continue;
    }
    if (!line.empty() && line.front() == '[') break;
    std::string_view value;
    if (KeyValue(line, "To", &value)) {
      entry.to = value.substr(0, kToMax);
    } else if (KeyValue(line, "ModemName", &value)) {
      entry.modemName = value.substr(0, kNameMax);
    } else if (KeyValue(line, "Notification", &value)) {
      entry.notification = HexOctets(value);
    } else if (KeyValue(line, "ContentLocation", &value)) {
      entry.contentLocation = value.substr(0, kNameMax);
    } else if (KeyValue(line, "RetryCount", &value)) {
      entry.retryCount = static_cast<unsigned>(std::strtoul(std::string(value).c_str(), nullptr, 10));
    } else if (KeyValue(line, "LastRetryTime", &value)) {
      entry.lastRetryTime = ParseStamp(value);
    } else if (KeyValue(line, "FirstAttemptTime", &value)) {
      entry.firstAttemptTime = ParseStamp(value);
    }
  }
  return entry;
}

std::vector<uint8_t> BuildNotifyResponse(const std::vector<uint8_t>& notification, bool rejected) {
  std::vector<uint8_t> pdu{0x8C, 0x83};
  uint8_t field[kBlockMax];
  size_t length = 0;
  if (FindWSPHeaderField(notification.data(), notification.size(), 0x98, field, length, sizeof(field)) &&
      length >= 2) {
    pdu.insert(pdu.end(), field, field + length);
  } else {
    const char unknown[] = "\x98unknown";
    pdu.insert(pdu.end(), unknown, unknown + sizeof(unknown));  // with its zero octet
  }
  if (FindWSPHeaderField(notification.data(), notification.size(), 0x8D, field, length, sizeof(field)) &&
      length == 2 && pdu.size() + length <= kBlockMax - 4) {
    pdu.insert(pdu.end(), field, field + length);
  } else {
    pdu.insert(pdu.end(), {0x8D, 0x90});
  }
  pdu.insert(pdu.end(), {0x95, static_cast<uint8_t>(rejected ? 0x82 : 0x81), 0x91, 0x80});
  return pdu;
}

unsigned ProcessInboundMMSFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* item = readdir(dir)) {
      if (IsQueueFileName(item->d_name)) names.push_back(item->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  unsigned processed = 0;
  for (const std::string& name : names) {
    if (GetShutdownFlag() != 0) break;
    if (ProcessQueueFile(folder + name, name)) ++processed;
  }
  return processed;
}

void StartInboundMMSThread(const char* connectionName) {
  const std::string name = connectionName != nullptr ? connectionName : "";
  char folder[kQuillonPathSize] = "";
  const InboundMMSThreadStarter starter = g_threadStarter.load();
  if (starter == nullptr || name.empty() || !GetMMSInQDir(folder, name.c_str())) return;
  // A lock nobody holds is stale (a crashed gateway) and goes; one held means a thread runs.
  if (RemoveUnheldFile(std::string(folder) + kLockName) == FileStatus::kInUse) return;
  starter(ThreadProcessInboundMMS, new std::string(name));
}

void SetInboundMMSThreadStarter(InboundMMSThreadStarter starter) { g_threadStarter.store(starter); }

void ThreadProcessInboundMMS(void* argument) {
  const std::unique_ptr<std::string> owned(static_cast<std::string*>(argument));
  ThreadFrame frame("ThreadProcessInboundMMS");
  const std::string connection = owned ? owned->substr(0, kNameMax) : "";
  char folder[kQuillonPathSize] = "";
  if (!GetMMSInQDir(folder, connection.c_str())) return;
  SharedFile lock;
  if (HoldLockFile(std::string(folder) + kLockName, &lock) != FileStatus::kOk) return;  // served already
  while (GetShutdownFlag() == 0) {
    if (DebugLog2On()) WriteDebugLog(kTag, "Begin scan loop");
    const unsigned processed = ProcessInboundMMSFolder(folder);
    if (DebugLog2On()) WriteDebugLog(kTag, "End scan loop");
    Sleep(processed > 0 ? kBusyPassPauseMs : kIdlePassPauseMs);
  }
  lock.Close();
}

void ThreadProcess2WayMMS(void*) {
  ThreadFrame frame("ThreadProcess2WayMMS");
  WaitForShutdownFlag();
}
