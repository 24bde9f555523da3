// The IP notification queue of ip_notify.h.
#include "relay/delivery/notify/ip_notify.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/message_writer.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/client/http_client.h"
#include "foundation/mms/push_routes.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/timestamp14.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_main.h"

namespace {

constexpr char kThreadTag[] = "ThreadProcessIPNotifyQ";
constexpr size_t kLineMax = 4095;
constexpr size_t kTextMax = 499;
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr FileTime kFileTimeUnitsPerMinute = 60 * kFileTimeUnitsPerSecond;

std::string QueueFolder() {
  char folder[kQuillonPathSize];
  GetProgramDataDirectory(folder);
  return std::string(folder) + "IPNOTIFY/";
}

// A stamp of 14 digits; a year of 2000 is the reader's mark for an unreadable one.
bool ReadStamp(std::string_view value, LocalTime* time) {
  const std::string text(value.substr(0, 14));
  ParseTimestamp14(text.c_str(), time);
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text.size() == 14;
}

bool ReadFileText(int fd, std::string* text) {
  text->clear();
  char block[8192];
  while (text->size() < kMaxFileBytes) {
    const ssize_t got = pread(fd, block, sizeof block, static_cast<off_t>(text->size()));
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(block, static_cast<size_t>(got));
  }
  return false;
}

// Where the retry lines start: the first line beginning "RetryCount=" (case ignored), else
// the end of the text (after a line end added when the last line has none).
size_t RetryLinesOffset(const std::string& text, bool* needsLineEnd) {
  *needsLineEnd = false;
  const std::string_view key = kKeyRetryCount.Name();
  size_t at = 0;
  while (at < text.size()) {
    if (StartsWithNoCase(std::string_view(text).substr(at), key) && text.size() > at + key.size() &&
        text[at + key.size()] == '=') {
      return at;
    }
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  *needsLineEnd = !text.empty() && text.back() != '\n';
  return text.size();
}

bool WriteRetryLines(int fd, const std::string& text, unsigned count, const std::string& firstStamp) {
  char now[16];
  FormatTimestamp14(now);
  bool needsLineEnd = false;
  const size_t offset = RetryLinesOffset(text, &needsLineEnd);
  MessageFileText lines;
  if (needsLineEnd) lines.AddRawText("\r\n");
  lines.AddKeyNumber(kKeyRetryCount, count);
  lines.AddKey(kKeyLastRetryTime, now);
  lines.AddKey(kKeyFirstAttemptTime, firstStamp.empty() ? now : firstStamp);
  const std::string& out = lines.Text();
  if (pwrite(fd, out.data(), out.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(out.size())) {
    return false;
  }
  return ftruncate(fd, static_cast<off_t>(offset + out.size())) == 0;
}

bool PastMinutes(const LocalTime& from, unsigned minutes) {
  return GetSystemTimeAsFileTime() >= LocalTimeToFileTime(from) + minutes * kFileTimeUnitsPerMinute;
}

void SendPush(const IpNotifyEntry& entry) {
  char address[kIPNotifyAddressSize];
  if (!LookupIPNotify(entry.phoneNumber.c_str(), address)) return;
  if (!SendWAPPushDatagram(address, entry.pushData, kIpNotifyDatagramMax)) {
    WriteDebugLogF(kThreadTag, "Cannot send the notification for %s to %s", entry.phoneNumber.c_str(), address);
  }
}

void ProcessQueueFile(const std::string& path) {
  SharedFile file;
  if (ClaimFile(path, &file) != FileStatus::kOk) return;  // held elsewhere: a later pass
  std::string text;
  if (!ReadFileText(file.Fd(), &text)) return;
  const IpNotifyEntry entry = ReadIpNotifyFile(text);
  const bool sent = entry.retryCount > 0;
  if (sent && !IPNotifyRetryDue(entry.retryCount, entry.hasLastRetryTime ? &entry.lastRetryTime : nullptr)) return;

  const bool fetched = entry.messageId.empty() ? sent
                                               : RecipientNoLongerPending(entry.originalRecipient, entry.messageId);
  const bool expired = sent && entry.hasFirstAttemptTime && entry.firstAttemptTime.year > 2000 &&
                       PastMinutes(entry.firstAttemptTime, kIpNotifyLifetimeMinutes);
  if (fetched || expired) {
    // Removed while still claimed, so no other pass takes it in between.
    if (unlink(path.c_str()) != 0) WriteDebugLogF(kThreadTag, "Cannot delete %s", path.c_str());
    return;
  }

  SendPush(entry);
  char first[16] = "";
  if (entry.hasFirstAttemptTime) FormatSystemTime14(entry.firstAttemptTime, first);
  if (!WriteRetryLines(file.Fd(), text, entry.retryCount + 1, first)) {
    WriteDebugLogF(kThreadTag, "Cannot write the retry lines of %s", path.c_str());
  }
}

}  // namespace

IpNotifyEntry ReadIpNotifyFile(std::string_view text) {
  IpNotifyEntry entry;
  struct Field {
    std::string_view key;
    std::string IpNotifyEntry::*value;
    size_t limit;
  };
  const Field texts[] = {
      {kKeyPhoneNumber.Name(), &IpNotifyEntry::phoneNumber, kTextMax},
      {kKeyOriginalRecipient.Name(), &IpNotifyEntry::originalRecipient, kTextMax},
      {kKeyPushData.Name(), &IpNotifyEntry::pushData, kLineMax},
      {kKeyMessageId.Name(), &IpNotifyEntry::messageId, kTextMax},
  };
  const auto valueOf = [](std::string_view line, std::string_view key, std::string_view* value) {
    if (line.size() <= key.size() || line[key.size()] != '=' || !StartsWithNoCase(line, key)) return false;
    *value = line.substr(key.size() + 1);
    while (!value->empty() && (value->front() == ' ' || value->front() == '\t')) value->remove_prefix(1);
    return true;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, std::min(end - at, kLineMax));
    if (line.empty()) break;
    std::string_view value;
    bool matched = false;
    for (const Field& field : texts) {
      if (valueOf(line, field.key, &value)) {
        entry.*field.value = std::string(value.substr(0, field.limit));
        matched = true;
        break;
      }
    }
    if (!matched) {
      if (valueOf(line, kKeyRetryCount.Name(), &value)) {
        unsigned count = 0;
        for (char c : value) {
          if (c < '0' || c > '9' || count > 100000000) break;
          count = count * 10 + static_cast<unsigned>(c - '0');
        }
        entry.retryCount = count;
      } else if (valueOf(line, kKeyLastRetryTime.Name(), &value)) {
        entry.hasLastRetryTime = ReadStamp(value, &entry.lastRetryTime);
      } else if (valueOf(line, kKeyFirstAttemptTime.Name(), &value)) {
        entry.hasFirstAttemptTime = ReadStamp(value, &entry.firstAttemptTime);
      }
    }
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return entry;
}

bool WriteIpNotifyQueueFile(std::string_view phoneNumber, std::string_view originalRecipient,
                            std::string_view pushDataHex, std::string_view messageId, std::string* path) {
  MessageFileText text;
  text.AddSection(MessageSection::kIpNotify);
  text.AddKey(kKeyPhoneNumber, phoneNumber);
  text.AddKey(kKeyOriginalRecipient, originalRecipient);
  text.AddKey(kKeyPushData, pushDataHex);
  text.AddKey(kKeyMessageId, messageId);
  std::string name;
  SharedFile file;
  if (!CreateUniqueQueueFile(&name, QueueFolder(), "ipn", &file)) return false;
  if (!WriteMessageFile(file, text)) return false;
  if (path != nullptr) *path = name;
  return true;
}

bool IPNotifyRetryDue(unsigned count, const LocalTime* lastRetryTime) {
  if (count == 0 || lastRetryTime == nullptr) return true;
  return PastMinutes(*lastRetryTime, std::min(count, kIpNotifyMaxPauseMinutes));
}

void FormatSystemTime14(const LocalTime& time, char* out) {
  snprintf(out, 15, "%04d%02d%02d%02d%02d%02d", time.year % 10000, time.month % 100, time.day % 100,
           time.hour % 100, time.minute % 100, time.second % 100);
}

bool RecipientNoLongerPending(std::string_view recipient, std::string_view messagePath) {
  const std::string status = MessageStatusIniPath(messagePath);
  if (status.empty() || recipient.empty()) return true;
  std::string state = IniGetStringUncached(status, "Recipient Status", recipient, "");
  if (state.size() > kTextMax) state.resize(kTextMax);
  return !EqualsNoCase(state, "Pending");
}

void ProcessIpNotifyQueueOnce() {
  std::vector<FolderEntry> entries;
  const std::string folder = QueueFolder();
  if (!FindFiles(folder + "*.IPN", &entries, false, FolderDetail::kNamesAndTypes)) return;
  for (const FolderEntry& entry : entries) {
    if (RelayStopRequested()) return;
    if (entry.isDirectory) continue;
    ProcessQueueFile(folder + entry.name);
  }
}

void ThreadProcessIPNotifyQ(void*) {
  ThreadFrame frame(kThreadTag);
  WriteDebugLog(kThreadTag, "Thread started");
  while (!RelayStopRequested()) {
    ProcessIpNotifyQueueOnce();
    if (!Sleep(kIpNotifyPassMs)) break;
  }
  WriteDebugLog(kThreadTag, "Thread ended");
}
