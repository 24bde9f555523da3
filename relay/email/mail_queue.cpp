// The relay's mail queue files and the gateway message files it writes.
#include "relay/email/mail_queue.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_time_math.h"
#include "foundation/files/message_writer.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/timestamp14.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kRouteFieldMax = 99;
constexpr unsigned kGiveUpPasses = 10;
constexpr uint64_t kGiveUpMinutes = 120;
constexpr unsigned kMaxRetryWaitMinutes = 15;

bool MailQueueIsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Splits text into lines without their CR LF / LF; *offsets gets each line's end (after LF).
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end > start && text[end - 1] == '\r') --end;
    if (!visit(text.substr(start, end - start), start, next)) return;
    start = next;
  }
}

std::string TrimTrailing(std::string_view value) {
  size_t end = value.find_last_not_of(" \t\r\n");
  return std::string(end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1));
}

LocalTime Now() {
  LocalTime now;
  GetLocalTime(&now);
  return now;
}

}  // namespace

std::string MailQueueFolder(std::string_view folder) { return ProgramDataDirectory() + std::string(folder) + "/"; }

std::string EnvelopeLine(std::string_view name, std::string_view value) {
  return std::string(name) + " " + RemoveControlBytes(value) + "\r\n";
}

bool HeaderNameIs(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0;
}

std::string_view HeaderValueOf(std::string_view line, std::string_view name) {
  if (!HeaderNameIs(line, name)) return {};
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
  return value;
}

bool IsEnvelopeLine(std::string_view line) { return HeaderNameIs(line, kEnvPrefix); }

std::string RenameEnvelopeHeaders(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 64);
  bool inHeaders = true;
  ForEachLine(message, [&](std::string_view line, size_t start, size_t next) {
    if (inHeaders && MailQueueIsBlankLine(line)) {
      inHeaders = false;
    } else if (inHeaders && IsEnvelopeLine(line)) {
      out += "X-Received-";
    }
    out.append(message.substr(start, next - start));
    return true;
  });
  return out;
}

std::vector<std::string> ReadHeaderBlock(std::string_view text, size_t* bodyOffset) {
  std::vector<std::string> lines;
  size_t body = text.size();
  ForEachLine(text, [&](std::string_view line, size_t, size_t next) {
    if (MailQueueIsBlankLine(line)) {
      body = next;
      return false;
    }
    lines.emplace_back(line);
    return true;
  });
  if (bodyOffset) *bodyOffset = body;
  return lines;
}

std::vector<std::string> ReadEnvelopeBlock(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&](std::string_view line, size_t, size_t) {
    if (!IsEnvelopeLine(line)) return false;
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

std::vector<std::string> EnvelopeValues(std::string_view text, std::string_view name) {
  std::vector<std::string> values;
  for (const std::string& line : ReadEnvelopeBlock(text)) {
    if (HeaderNameIs(line, name)) values.push_back(TrimTrailing(HeaderValueOf(line, name)));
  }
  return values;
}

std::string StripEnvelopeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inHeaders = true;
  ForEachLine(text, [&](std::string_view line, size_t start, size_t next) {
    if (inHeaders && MailQueueIsBlankLine(line)) {
      inHeaders = false;
    } else if (inHeaders && IsEnvelopeLine(line)) {
      return true;
    }
    out.append(text.substr(start, next - start));
    return true;
  });
  return out;
}

Mm4Route ParseMm4RouteInfo(std::string_view value) {
  Mm4Route route;
  std::string* fields[] = {&route.server, &route.user, &route.password};
  size_t comma = value.find(',');
  for (std::string* field : fields) {
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    comma = value.find(',');
    std::string_view text = value.substr(0, comma);
    *field = TrimTrailing(text.substr(0, kRouteFieldMax));
  }
  return route;
}

bool WriteMailQueueFile(std::string_view folder, std::string_view text, std::string* path, unsigned mode) {
  std::string name;
  SharedFile file;
  char buffer[kQuillonPathSize] = {};
  const std::string dir = MailQueueFolder(folder);
  if (!CreateUniqueTempFile(buffer, dir.c_str(), "RFC", &file)) return false;
  name = buffer;
  if (folder == kMailAckFolder) mode = 0600;
  if (fchmod(file.Fd(), mode) != 0 || !WriteFully(file.Fd(), text.data(), text.size()) ||
      file.Close() != FileStatus::kOk) {
    file.Abandon();
    return false;
  }
  if (path) *path = name;
  return true;
}

std::vector<std::string> ListMailQueueFiles(std::string_view folder) {
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  if (!FindFiles(MailQueueFolder(folder) + "*.RFC", &entries, false, FolderDetail::kNamesAndTypes)) return names;
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory) names.push_back(entry.name);
  }
  return names;
}

FileStatus ClaimMailQueueFile(const std::string& path, SharedFile* out) { return ClaimFile(path, out); }

void DeleteOrphanCompanionFiles(std::string_view folder) {
  const std::string dir = MailQueueFolder(folder);
  std::vector<FolderEntry> entries;
  if (!FindFiles(dir + "*.INI", &entries, false, FolderDetail::kNamesAndTypes)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.isDirectory) continue;
    std::string stem = entry.name.substr(0, entry.name.size() - 4);
    std::vector<FolderEntry> found;
    if (FindFiles(dir + stem + ".RFC", &found, false, FolderDetail::kNamesAndTypes) && !found.empty()) continue;
    unlink((dir + entry.name).c_str());
  }
}

std::string CompanionIniPath(std::string_view rfcPath) {
  size_t slash = rfcPath.find_last_of('/');
  size_t dot = rfcPath.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string(rfcPath) + ".INI";
  }
  return std::string(rfcPath.substr(0, dot + 1)) + "INI";
}

std::string RecipientKey(unsigned number) { return "Recip" + std::to_string(number); }

MailRetryGate CheckMailRetry(std::string_view retryCount, std::string_view lastRetryTime,
                             std::string_view firstAttemptTime) {
  MailRetryGate gate;
  gate.retryCount = static_cast<unsigned>(strtoul(std::string(retryCount).c_str(), nullptr, 10));
  if (gate.retryCount == 0) return gate;
  const FileTime now = LocalTimeToFileTime(Now());
  LocalTime first;
  ParseTimestamp14(std::string(firstAttemptTime).c_str(), &first);
  LocalTime epoch2000;
  ParseTimestamp14("", &epoch2000);
  if (LocalTimeToFileTime(first) > LocalTimeToFileTime(epoch2000)) {
    FileTime limit = LocalTimeToFileTime(first);
    FileTimeAddMinutes(&limit, kGiveUpMinutes);
    gate.giveUp = now > limit && gate.retryCount > kGiveUpPasses;
  }
  LocalTime last;
  ParseTimestamp14(std::string(lastRetryTime).c_str(), &last);
  FileTime due = LocalTimeToFileTime(last);
  FileTimeAddMinutes(&due, std::min(gate.retryCount, kMaxRetryWaitMinutes));
  gate.due = now >= due;
  return gate;
}

MailRetryGate CheckMailRetry(const std::string& iniText) {
  return CheckMailRetry(MemIniGetString(kIniRouting, kIniRetryCount, "", 64, &iniText),
                        MemIniGetString(kIniRouting, kIniLastRetryTime, "", 64, &iniText),
                        MemIniGetString(kIniRouting, kIniFirstAttemptTime, "", 64, &iniText));
}

void RecordFailedMailPass(MemIniText* ini) {
  unsigned count =
      static_cast<unsigned>(strtoul(MemIniGetString(kIniRouting, kIniRetryCount, "0", 64, &ini->text).c_str(), nullptr, 10));
  char stamp[16] = {};
  FormatTimestamp14(stamp);
  MemIniSetString(kIniRouting, kIniRetryCount, std::to_string(count + 1), ini);
  MemIniSetString(kIniRouting, kIniLastRetryTime, stamp, ini);
  if (MemIniGetString(kIniRouting, kIniFirstAttemptTime, "", 64, &ini->text).empty()) {
    MemIniSetString(kIniRouting, kIniFirstAttemptTime, stamp, ini);
  }
}

std::string ReadCompanionIni(const std::string& iniPath) {
  SharedFile file;
  std::string text;
  if (OpenForReading(iniPath, &file) != FileStatus::kOk || !ReadWholeFileContents(file.Fd(), &text)) return {};
  return text;
}

std::string GatewaySmsText(const GatewaySms& sms) {
  MessageFileText text;
  text.AddSection(MessageSection::kSms);
  if (!sms.sender.empty()) text.AddKey(kKeySender, sms.sender);
  if (!sms.submittedBy.empty()) text.AddKey(kKeySubmittedBy, sms.submittedBy);
  if (!sms.submitUser.empty()) text.AddKey(kKeySubmitUser, sms.submitUser);
  text.AddKey(kKeyPhoneNumber, sms.phoneNumber);
  if (!sms.udhHex.empty()) text.AddKey(kKeyUdh, sms.udhHex);
  text.AddKey(kKeyData, sms.data);
  text.AddKeyNumber(kKeyPid, 0);
  text.AddKeyHexByte(kKeyDcs, sms.dcs);
  text.AddKey(kKeyBinary, sms.binary ? "1" : "0");
  if (sms.receiptRequested) text.AddKey(kKeyReceiptRequested, "Yes");
  return text.Text();
}

bool WriteGatewaySmsFile(const std::string& folder, const GatewaySms& sms, std::string* path) {
  char name[kQuillonPathSize] = {};
  SharedFile file;
  if (folder.empty() || !CreateUniqueTempFile(name, folder.c_str(), "req", &file)) return false;
  if (!WriteMessageFile(file, GatewaySmsText(sms))) return false;
  if (path) *path = name;
  return true;
}

bool WriteGatewaySegmentFile(const std::string& folder, const GatewaySms& sms, unsigned reference,
                             unsigned count, unsigned number, std::string* path) {
  char name[kQuillonPathSize] = {};
  SharedFile file;
  if (folder.empty()) return false;
  std::string phone = RemoveControlBytes(sms.phoneNumber);
  phone.resize(std::min<size_t>(phone.size(), 50));
  if (!CreateSARRequestFile(name, folder.c_str(), phone.c_str(), reference, count, number, &file)) return false;
  if (!WriteMessageFile(file, GatewaySmsText(sms))) return false;
  if (path) *path = name;
  return true;
}

std::string GatewayQueueFolder() {
  char dir[kQuillonPathSize] = {};
  if (!GetOutboundQueueDirectory(dir, nullptr, nullptr, 0, nullptr)) return {};
  return dir;
}

std::string SmsUserQueueFolder(std::string_view account) {
  char dir[kQuillonPathSize] = {};
  if (!GetUserQueueDirectory(dir, std::string(account).c_str())) return {};
  return dir;
}

std::string SmsUserMailboxFolder(std::string_view account) {
  char dir[kQuillonPathSize] = {};
  if (!GetUserMMSQDirectory(dir, std::string(account).c_str())) return {};
  return dir;
}

bool WriteSmsUserMailboxFile(std::string_view account, std::string_view text, std::string* path) {
  const std::string dir = SmsUserMailboxFolder(account);
  char name[kQuillonPathSize] = {};
  SharedFile file;
  if (dir.empty() || !CreateUniqueTempFile(name, dir.c_str(), "RFC", &file)) return false;
  if (!WriteFully(file.Fd(), text.data(), text.size()) || file.Close() != FileStatus::kOk) {
    file.Abandon();
    return false;
  }
  if (path) *path = name;
  return true;
}
