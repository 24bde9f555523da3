// The daily activity logs. Lines are built whole outside the locks and written with one
// append (O_APPEND) each, so lines never interleave; each global log follows the date of the
// line it writes, the per-account log keeps one file open for the last account and day.
//
// Subtle: a line for the file that is open is appended under the log's shared lock, so the
// web threads writing at once never wait for each other (one append of a whole line to a
// local file is atomic against the others). Opening, moving to another day's file or account
// and closing take the lock exclusively, which waits for the appends in progress, so no
// append ever goes to a descriptor closed or reused meanwhile. Writers step aside (take the
// exclusive lock too) while a thread waits for it, which a steady stream of appends would
// otherwise keep out for good. On a network share the appends hold the exclusive lock, as
// the file's first byte is locked for the whole process.
//
// Subtle: the fields and details are texts from peers and requests. CR and LF in any of them
// are written as "\r" and "\n" and every other control byte as a blank, so a message text can
// never forge a line of its own that the log pages would read back as an event.
#include "foundation/log/activity_logs.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/files/file_retry.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/log_stamp.h"
#include "foundation/text/number_text.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/step_aside_lock.h"

namespace {

constexpr size_t kContentCopyLimit = 16383;
constexpr size_t kLoggedTextLimit = 1024;
// Hex digits of packed 7-bit data behind the header that still give more than the logged
// text: 1200 octets unpack to 1371 characters, and at most 3 UTF-8 bytes each stay well
// inside the converter's 8192-byte output.
constexpr size_t kPackedHexLimit = 2400;
constexpr size_t kConverterOutputSize = 8192;
constexpr size_t kUserLineLimit = 2048;
constexpr uint32_t kUserLogOpenTimeoutMs = 120000;
constexpr int64_t kNetworkLockLimitMs = 5000;

constexpr size_t kActivityLineMax = 1024;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
bool IsPresent(const char* text) { return text != nullptr && *text != '\0'; }

// The content as the logs show it: 7-bit and UCS-2 binary data become text.
struct LoggedContent {
  bool binary = false;
  std::string content;
};

LoggedContent ConvertContent(bool binary, unsigned dcs, const char* udh, const char* content) {
  LoggedContent logged;
  logged.binary = binary;
  const std::string_view source(OrEmpty(content));
  logged.content.assign(source.substr(0, kContentCopyLimit));
  if (binary && IsDCSDefaultAlphabet(dcs)) {
    const std::string udhHex(OrEmpty(udh));
    std::string packed = logged.content;
    if (packed.size() > udhHex.size() + kPackedHexLimit) packed.resize(udhHex.size() + kPackedHexLimit);
    std::string text(kConverterOutputSize, '\0');
    const int written = GSM7ToUTF8String(udhHex.c_str(), packed.c_str(), text.data());
    text.resize(written > 0 ? std::min(static_cast<size_t>(written), kConverterOutputSize - 1) : 0);
    logged.content = std::move(text);
    logged.binary = false;
  } else if (binary && IsDCSUnicode(dcs)) {
    std::string text(kConverterOutputSize, '\0');
    const unsigned written = HexUCS2ToUTF8(logged.content.c_str(), text.data(), kConverterOutputSize);
    text.resize(std::min(static_cast<size_t>(written), kConverterOutputSize - 1));
    logged.content = std::move(text);
    logged.binary = false;
  }
  if (!logged.binary) CutUtf8(&logged.content, kLoggedTextLimit);
  return logged;
}

// One log line, built by appends into one buffer: date and time, fixed fields after ",",
// then details after "," joined by ";". Every writer adds its fields before its details.
class LogLine {
 public:
  explicit LogLine(const LocalTime& now) {
    text_.reserve(256);
    AppendLogStamp(&text_, now, 0);
  }
  void Field(const char* text) {
    text_ += ',';
    AppendEscapedLineValue(&text_, OrEmpty(text));
  }
  // name includes its "=".
  void Detail(std::string_view name, std::string_view value) {
    StartDetail(name);
    AppendEscapedLineValue(&text_, value);
  }
  void DetailIfPresent(std::string_view name, const char* value) {
    if (IsPresent(value)) Detail(name, value);
  }
  // The low byte of value in upper-case hex without leading zeros.
  void HexByteDetail(std::string_view name, unsigned value) {
    StartDetail(name);
    AppendHexUpper(&text_, value & 0xFFu);
  }
  void QuotedDetail(std::string_view name, std::string_view value) {
    StartDetail(name);
    text_ += '"';
    AppendEscapedLineValue(&text_, value);
    text_ += '"';
  }
  // The finished line; the body is cut to limit - 3 bytes when a limit is given.
  std::string Finish(size_t limit = 0) {
    if (limit > 3 && text_.size() > limit - 3) text_.resize(limit - 3);
    text_ += "\r\n";
    return std::move(text_);
  }

 private:
  void StartDetail(std::string_view name) {
    text_ += hasDetails_ ? ';' : ',';
    hasDetails_ = true;
    text_ += name;
  }

  std::string text_;
  bool hasDetails_ = false;
};

// Message details of the three global logs.
void AddMessageDetails(LogLine& line, const GatewayOptions& options, const LoggedContent& logged,
                       unsigned pid, unsigned dcs, const char* udh) {
  if (options.excludeSmsDetailsFromLog) return;
  if (logged.binary) line.Detail("Binary=", "1");
  if ((pid & 0xFFu) != 0) line.HexByteDetail("PID=", pid);
  if ((dcs & 0xFFu) != 0) line.HexByteDetail("DCS=", dcs);
  line.DetailIfPresent("UDH=", udh);
  if (logged.content.empty()) return;
  if (logged.binary) {
    line.Detail("Data=", logged.content);
  } else {
    line.QuotedDetail("Text=", logged.content);
  }
}

void WriteToConsole(const GatewayOptions& options, const std::string& line) {
  if (!options.debug || !ConsoleIsTerminal()) return;
  std::string shown = line;
  if (shown.size() >= 2) shown.erase(shown.size() - 2);
  shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

struct GlobalLog {
  explicit GlobalLog(const char* namePrefix, void (*folderOf)(char*) = GetLogDirectory)
      : prefix(namePrefix), folder(folderOf) {}
  const char* prefix;  // "SMSOUT-", "SMSIN-", "SMSWEB-", "ORLIX-"
  void (*folder)(char*);
  // Shared: appending to the open file. Exclusive: opening, closing, and appends on a share.
  StepAsideLock lock;
  SharedFile file;  // guarded by lock
  bool onNetwork = false;  // the file lies on a network share that other machines append to
  unsigned year = 0, month = 0, day = 0;
};

GlobalLog g_outLog("SMSOUT-");
GlobalLog g_inLog("SMSIN-");
GlobalLog g_webLog("SMSWEB-");
GlobalLog g_relayLog("ORLIX-", GetORLIXLogDirectory);
std::atomic<bool> g_relayEcho{true};

// Opens the log's file of that date; the caller holds its lock.
void OpenGlobalLogLocked(GlobalLog& log, const LocalTime& date) {
  log.file.Abandon();
  char folder[kQuillonPathSize];
  log.folder(folder);
  char name[64];
  std::snprintf(name, sizeof(name), "%s%04u%02u%02u.LOG", log.prefix, date.year, date.month,
                date.day);
  const std::string path = std::string(folder) + name;
  if (OpenForAppend(path, &log.file) != FileStatus::kOk) {
    CreateDirectoryPath(path);
    OpenForAppend(path, &log.file);
  }
  log.onNetwork = log.file.IsOpen() && IsNetworkFileSystem(path);
  log.year = date.year;
  log.month = date.month;
  log.day = date.day;
}

// Lines gathered by the thread's ActivityLogBatch, one entry per file.
struct PendingLines {
  GlobalLog* log = nullptr;  // a global log of that date, or else the per-account log at path
  LocalTime date{};
  std::string path;
  bool flush = false;
  std::string text;
};
constexpr size_t kBatchWriteBytes = 64 * 1024;
thread_local bool t_batchOpen = false;
thread_local std::vector<PendingLines> t_pendingLines;

void AppendGlobalLines(GlobalLog& log, const LocalTime& date, const std::string& lines,
                       bool flush);
void AppendUserLines(const std::string& path, const std::string& lines);
void AppendToSharedLog(int fd, bool onNetwork, const std::string& lines);

void WritePending(PendingLines& pending) {
  if (pending.text.empty()) return;
  if (pending.log != nullptr) {
    AppendGlobalLines(*pending.log, pending.date, pending.text, pending.flush);
  } else {
    AppendUserLines(pending.path, pending.text);
  }
  pending.text.clear();
  pending.flush = false;
}

// The batch's entry for that file (made when missing).
PendingLines& PendingFor(GlobalLog* log, const LocalTime& date, const std::string& path) {
  for (PendingLines& pending : t_pendingLines) {
    if (pending.log != log) continue;
    if (log != nullptr && pending.date.year == date.year && pending.date.month == date.month &&
        pending.date.day == date.day) {
      return pending;
    }
    if (log == nullptr && pending.path == path) return pending;
  }
  PendingLines& added = t_pendingLines.emplace_back();
  added.log = log;
  added.date = date;
  added.path = path;
  return added;
}

// Adds the line to the thread's batch; false when no batch is open.
bool GatherLine(GlobalLog* log, const LocalTime& date, const std::string& path,
                const std::string& line, bool flush) {
  if (!t_batchOpen) return false;
  PendingLines& pending = PendingFor(log, date, path);
  pending.text += line;
  pending.flush = pending.flush || flush;
  if (pending.text.size() >= kBatchWriteBytes) WritePending(pending);
  return true;
}

void WriteGlobalLine(GlobalLog& log, const LocalTime& date, const std::string& line,
                     bool flush) {
  if (!GatherLine(&log, date, "", line, flush)) AppendGlobalLines(log, date, line, flush);
}

// The lines go to the file of their own date: a new day's first line moves the log on.
void AppendGlobalLines(GlobalLog& log, const LocalTime& date, const std::string& line,
                       bool flush) {
  auto isOpenFor = [&] {
    return log.file.IsOpen() && log.year == date.year && log.month == date.month &&
           log.day == date.day;
  };
  auto append = [&] {
    AppendToSharedLog(log.file.Fd(), log.onNetwork, line);
    if (flush) ::fdatasync(log.file.Fd());
  };
  std::unique_lock<std::shared_mutex> exclusive;
  if (log.lock.ReadShared([&] { return isOpenFor() && !log.onNetwork; }, append, &exclusive)) {
    return;
  }
  if (!isOpenFor()) OpenGlobalLogLocked(log, date);
  if (log.file.IsOpen()) append();
}

void CloseGlobalLog(GlobalLog& log) {
  const auto hold = log.lock.Exclusive();
  log.file.Abandon();
  log.year = log.month = log.day = 0;
}

// The per-account log: one open file, its path and whether it lies on a network share, under
// the same lock rules as a global log's.
StepAsideLock g_userLogLock;
SharedFile g_userLogFile;
std::string g_userLogPath;
bool g_userLogOnNetwork = false;

// Other machines append to a log on a network share: hold its first byte while appending.
bool LockFirstByte(int fd) {
  const int64_t start = MonotonicMs();
  uint32_t wait = 0;
  for (;;) {
    if (LockFileRange(fd, 0, 1)) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK) return false;
    if (MonotonicMs() - start >= kNetworkLockLimitMs) return false;
    Sleep(wait);
    wait += 100;
  }
}

void WriteUserLine(const std::string& path, const std::string& line) {
  if (!GatherLine(nullptr, LocalTime{}, path, line, false)) AppendUserLines(path, line);
}

void AppendUserLines(const std::string& path, const std::string& line) {
  auto isOpenFor = [&] {
    return g_userLogFile.IsOpen() && strcasecmp(g_userLogPath.c_str(), path.c_str()) == 0;
  };
  auto append = [&] { AppendToSharedLog(g_userLogFile.Fd(), g_userLogOnNetwork, line); };
  std::unique_lock<std::shared_mutex> exclusive;
  if (g_userLogLock.ReadShared([&] { return isOpenFor() && !g_userLogOnNetwork; }, append,
                              &exclusive)) {
    return;
  }
  if (!isOpenFor()) {
    g_userLogFile.Abandon();
    g_userLogPath.clear();
    if (CreateFileWithRetry(path, FileOpenMode::kOpenAlways, kUserLogOpenTimeoutMs, &g_userLogFile,
                            FileSharing::kShared) != FileStatus::kOk) {
      return;
    }
    g_userLogPath = path;
    g_userLogOnNetwork = IsNetworkFileSystem(path);
  }
  append();
}

// Appends are not atomic between the clients of a network share: there the writer holds the
// file's first byte and moves to the end the other machines' lines left.
void AppendToSharedLog(int fd, bool onNetwork, const std::string& lines) {
  bool locked = false;
  if (onNetwork) {
    locked = LockFirstByte(fd);
    SyncSharedFileEnd(fd);
  }
  WriteFileWithRetry(fd, lines.data(), static_cast<unsigned>(lines.size()), nullptr);
  if (locked) UnlockFileRange(fd, 0, 1);
}

}  // namespace

bool IsDCSDefaultAlphabet(unsigned dcs) {
  const unsigned b = dcs & 0xFFu;
  if ((b & 0xC0u) == 0 && ((b & 0x0Cu) == 0x00 || (b & 0x0Cu) == 0x0C)) return true;
  if (b >= 0xF0 && (b & 0x04u) == 0) return true;
  return b >= 0xC0 && b <= 0xDF;
}

bool IsDCSUnicode(unsigned dcs) {
  const unsigned b = dcs & 0xFFu;
  if ((b & 0xC0u) == 0 && (b & 0x0Cu) == 0x08) return true;
  if (b >= 0xE0 && b <= 0xEF) return true;
  return b == 0x48;
}

int WriteSMSOutLog(const char* messageId, const char* submittedBy, const char* recipient,
                   const char* status, bool binary, unsigned pid, unsigned dcs,
                   const char* udh, const char* content, const char* submitUser,
                   const char* smscMsgId, const char* sender, const char* routeName) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->disableOutLog) return 0;
  LocalTime now;
  GetLocalTime(&now);
  LogLine line(now);
  line.Field(messageId);
  line.Field(submittedBy);
  line.Field(recipient);
  line.Field(status);
  line.DetailIfPresent("SubmitUser=", submitUser);
  line.DetailIfPresent("SMSCRouteName=", routeName);
  line.DetailIfPresent("Sender=", sender);
  line.DetailIfPresent("SMSCMsgId=", smscMsgId);
  AddMessageDetails(line, *options, ConvertContent(binary, dcs, udh, content), pid, dcs, udh);
  const std::string text = line.Finish();
  WriteGlobalLine(g_outLog, now, text, options->flushOutLog);
  WriteToConsole(*options, text);
  return 0;
}

int WriteSMSInLog(const char* sender, const char* connectionName, const char* recipient,
                  bool binary, unsigned pid, unsigned dcs, const char* udh,
                  const char* content, const char* receiptMsgId,
                  const char* receiptMsgIdOrig) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->disableInLog) return 0;
  LocalTime now;
  GetLocalTime(&now);
  LogLine line(now);
  line.Field(sender);
  line.Field(connectionName);
  AddMessageDetails(line, *options, ConvertContent(binary, dcs, udh, content), pid, dcs, udh);
  if (IsPresent(connectionName)) {
    const SettingsSource connection = ConnectionSettingsSource(std::string_view(connectionName));
    line.DetailIfPresent("SMSCRouteName=", ReadSetting(kRouteNameSetting, connection).text.c_str());
  }
  line.DetailIfPresent("Recip=", recipient);
  line.DetailIfPresent("SMSCReceiptMsgId=", receiptMsgId);
  line.DetailIfPresent("SMSCReceiptMsgIdOrig=", receiptMsgIdOrig);
  const std::string text = line.Finish();
  WriteGlobalLine(g_inLog, now, text, false);
  WriteToConsole(*options, text);
  return 0;
}

int WriteSMSWebLog(const char* field1, const char* field2, const char* field3,
                   const char* field4, const char* recipient, bool binary, unsigned pid,
                   unsigned dcs, const char* udh, const char* content, const char* sender) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->disableWebLog) return 0;
  LocalTime now;
  GetLocalTime(&now);
  LogLine line(now);
  line.Field(field1);
  line.Field(field2);
  line.Field(field3);
  line.Field(field4);
  line.DetailIfPresent("Recip=", recipient);
  line.DetailIfPresent("Sender=", sender);
  AddMessageDetails(line, *options, ConvertContent(binary, dcs, udh, content), pid, dcs, udh);
  const std::string text = line.Finish();
  WriteGlobalLine(g_webLog, now, text, false);
  WriteToConsole(*options, text);
  return 0;
}

int WriteUserSMSLog(const char* account, const char* event, const char* recipient,
                    const char* field1, const char* field2, const char* field3, bool binary,
                    unsigned pid, unsigned dcs, const char* udh, const char* content,
                    const char* sender) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->disableUserLog || !IsPresent(account) || strcasecmp(account, "localsystem") == 0) {
    return 0;
  }
  char folder[kQuillonPathSize];
  if (!GetUserLogDirectory(folder, account)) return 0;
  LocalTime now;
  GetLocalTime(&now);
  std::string path = folder;
  path += "SMS-";
  AppendDecimal(&path, now.year, 4);
  AppendDecimal(&path, now.month, 2);
  AppendDecimal(&path, now.day, 2);
  path += ".LOG";

  LogLine line(now);
  line.Field(account);
  line.Field(event);
  line.Field(recipient);
  line.Field(field1);
  line.Field(field2);
  line.Field(field3);
  line.DetailIfPresent("Sender=", sender);
  const LoggedContent logged = ConvertContent(binary, dcs, udh, content);
  if (!options->excludeSmsDetailsFromLog) {
    if ((pid & 0xFFu) != 0) line.HexByteDetail("PID=", pid);
    if ((dcs & 0xFFu) != 0) line.HexByteDetail("DCS=", dcs);
    line.DetailIfPresent("UDH=", udh);
    if (!logged.content.empty()) line.Detail(logged.binary ? "Data=" : "Text=", logged.content);
  }
  if (logged.binary) line.Detail("Binary=", "1");
  const std::string text = line.Finish(kUserLineLimit);
  WriteUserLine(path, text);
  WriteToConsole(*options, text);
  return 0;
}

ActivityLogBatch::ActivityLogBatch() {
  if (t_batchOpen) return;
  t_batchOpen = true;
  owner_ = true;
}

ActivityLogBatch::~ActivityLogBatch() {
  if (!owner_) return;
  t_batchOpen = false;
  std::vector<PendingLines> pending;
  pending.swap(t_pendingLines);
  for (PendingLines& lines : pending) WritePending(lines);
}

void OpenSMSOutLog() {
  LocalTime now;
  GetLocalTime(&now);
  const auto hold = g_outLog.lock.Exclusive();
  OpenGlobalLogLocked(g_outLog, now);
}

std::string CleanActivityRecipient(std::string_view recipient) {
  auto skipBlanks = [&] {
    while (!recipient.empty() && (recipient.front() == ' ' || recipient.front() == '\t')) recipient.remove_prefix(1);
  };
  skipBlanks();
  if (recipient.size() >= 3 && (strncasecmp(recipient.data(), "TO:", 3) == 0 || strncasecmp(recipient.data(), "CC:", 3) == 0)) {
    recipient.remove_prefix(3);
  } else if (recipient.size() >= 4 && strncasecmp(recipient.data(), "BCC:", 4) == 0) {
    recipient.remove_prefix(4);
  }
  skipBlanks();
  std::string cleaned(recipient.substr(0, std::min<size_t>(recipient.size(), 249)));
  const size_t type = cleaned.find("/TYPE=");
  if (type != std::string::npos) cleaned.resize(type);
  return cleaned;
}

bool ConsoleIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

void OpenActivityLog(bool echo) {
  g_relayEcho = echo;
  LocalTime now;
  GetLocalTime(&now);
  const auto hold = g_relayLog.lock.Exclusive();
  if (!g_relayLog.file.IsOpen()) OpenGlobalLogLocked(g_relayLog, now);
}

void CloseActivityLog() { CloseGlobalLog(g_relayLog); }

void WriteActivityLogEntry(const char* event, const char* messageId, const char* sender, const char* recipient,
                           const char* field5, const char* field6, unsigned size) {
  LocalTime now;
  GetLocalTime(&now);
  LogLine line(now);
  line.Field(event);
  line.Field(messageId);
  line.Field(sender);
  line.Field(CleanActivityRecipient(OrEmpty(recipient)).c_str());
  line.Field(field5);
  line.Field(field6);
  std::string text = line.Finish();
  text.resize(text.size() - 2);  // the line end comes after the size
  if (text.size() > kActivityLineMax) text.resize(kActivityLineMax);
  if (size != 0) text += "," + std::to_string(size);
  text += "\r\n";
  AppendGlobalLines(g_relayLog, now, text, false);
  if (g_relayEcho.load()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void CloseSMSOutLog() { CloseGlobalLog(g_outLog); }
void CloseSMSInLog() { CloseGlobalLog(g_inLog); }
void CloseSMSWebLog() { CloseGlobalLog(g_webLog); }

void CloseUserSMSLog() {
  const auto hold = g_userLogLock.Exclusive();
  g_userLogFile.Abandon();
  g_userLogPath.clear();
}
