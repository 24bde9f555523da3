// The records of the message-identifier store that wait to be written (message_id_backlog.h).
//
// Subtle: the writer copies a chunk from the front, writes it without the lock (adds go on
// meanwhile, at the back) and only then drops it, so a record leaves memory once stored and
// never before. The file always holds records newer than those in memory: once memory is
// full, new records go to the file; memory is refilled from the file's front only when empty.
#include "platform/quillon/message_id_backlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kWriteChunk = 1000;
constexpr int64_t kRetryPauseMs = 1000;
constexpr const char* kTag = "SMSCMessageIdAdd";

struct Kept {
  std::string folder;
  MessageIdRecord record;
};

struct Backlog {
  std::mutex lock;
  std::deque<Kept> memory;  // oldest first
  // folder + '\n' + key -> how many records of it memory holds, and the newest of them.
  std::map<std::string, std::pair<size_t, MessageIdRecord>> newest;
  bool fileHolds = false;  // the file has records (known at the first look, then kept)
  bool fileLooked = false;
  std::atomic<bool> waiting{false};
  std::mutex writer;  // one writer at a time
  int64_t retryAfterMs = 0;
};

Backlog& TheBacklog() {
  static auto* backlog = new Backlog;  // outlives detached workers at exit
  return *backlog;
}

std::string IndexKey(const std::string& folder, std::string_view key) {
  std::string index = folder;
  index += '\n';
  index += key;
  return index;
}

// Caller holds the lock.
void UpdateWaiting(Backlog& backlog) {
  backlog.waiting.store(!backlog.memory.empty() || backlog.fileHolds);
}

// ---- The file: one record a line, fields separated by tabs, with "\\", "\t", "\n" and
// "\r" escaped.

void AppendEscaped(std::string& line, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
}

std::string LineOf(const Kept& kept) {
  std::string line;
  for (std::string_view field : {std::string_view(kept.folder), std::string_view(kept.record.key),
                                 std::string_view(kept.record.localId),
                                 std::string_view(kept.record.account),
                                 std::string_view(kept.record.sender),
                                 std::string_view(kept.record.recipient)}) {
    AppendEscaped(line, field);
    line += '\t';
  }
  line += std::to_string(kept.record.added);
  line += '\n';
  return line;
}

bool ParseLine(std::string_view line, Kept* kept) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() != 7 || fields[0].empty() || fields[1].empty()) return false;
  kept->folder = fields[0];
  kept->record.key = fields[1];
  kept->record.localId = fields[2];
  kept->record.account = fields[3];
  kept->record.sender = fields[4];
  kept->record.recipient = fields[5];
  kept->record.added = std::strtoull(fields[6].c_str(), nullptr, 10);
  return true;
}

std::vector<Kept> ReadFile(const std::string& path) {
  std::vector<Kept> records;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return records;
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();  // a last line cut by a crash
    Kept kept;
    if (ParseLine(std::string_view(text).substr(at, end - at), &kept)) records.push_back(std::move(kept));
    at = end + 1;
  }
  return records;
}

// Replaces the file with the records (removes it when there are none); written whole under
// another name and renamed, so a crash leaves the old file or the new one.
bool WriteFile(const std::string& path, const std::vector<const Kept*>& records) {
  if (records.empty()) return std::remove(path.c_str()) == 0 || errno == ENOENT;
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  for (const Kept* kept : records) text += LineOf(*kept);
  bool written = true;
  for (size_t at = 0; written && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool AppendToFile(const std::string& path, std::span<const Kept> records) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  for (const Kept& kept : records) text += LineOf(kept);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Caller holds the lock.
void AddToMemory(Backlog& backlog, Kept kept) {
  auto& [count, newest] = backlog.newest[IndexKey(kept.folder, kept.record.key)];
  ++count;
  newest = kept.record;
  backlog.memory.push_back(std::move(kept));
}

// Caller holds the lock: drops the first n records of memory.
void DropFromMemory(Backlog& backlog, size_t n) {
  for (size_t i = 0; i < n && !backlog.memory.empty(); ++i) {
    const Kept& kept = backlog.memory.front();
    const auto found = backlog.newest.find(IndexKey(kept.folder, kept.record.key));
    if (found != backlog.newest.end() && --found->second.first == 0) backlog.newest.erase(found);
    backlog.memory.pop_front();
  }
}

// Caller holds the lock: whether the file has records, looked at once (a file left by an
// earlier run waits to be written too).
void LookAtFile(Backlog& backlog) {
  if (backlog.fileLooked) return;
  backlog.fileLooked = true;
  const std::string path = KeptMessageIdFile();
  backlog.fileHolds = !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

// Caller holds the lock, memory is empty: takes up to a memory's worth of records off the
// file's front.
void RefillFromFile(Backlog& backlog) {
  const std::string path = KeptMessageIdFile();
  std::vector<Kept> records = ReadFile(path);
  const size_t taken = std::min(records.size(), kKeptMessageIdsInMemory);
  std::vector<const Kept*> rest;
  for (size_t i = taken; i < records.size(); ++i) rest.push_back(&records[i]);
  if (!WriteFile(path, rest)) {
    PlatformLog(kTag, ("Error rewriting " + path).c_str());
    return;  // read again next time; nothing taken
  }
  for (size_t i = 0; i < taken; ++i) AddToMemory(backlog, std::move(records[i]));
  backlog.fileHolds = !rest.empty();
}

}  // namespace

std::string KeptMessageIdFile() {
  const std::string folder = PrivateDataDirectory();
  return folder.empty() ? "" : folder + "KEPTIDS.DAT";
}

void KeepMessageIds(const std::string& folder, std::span<const MessageIdRecord> records) {
  if (records.empty()) return;
  Backlog& backlog = TheBacklog();
  std::lock_guard<std::mutex> hold(backlog.lock);
  LookAtFile(backlog);
  const bool wasWaiting = !backlog.memory.empty() || backlog.fileHolds;
  std::vector<Kept> overflow;
  for (const MessageIdRecord& record : records) {
    Kept kept{folder, record};
    if (!backlog.fileHolds && backlog.memory.size() < kKeptMessageIdsInMemory) {
      AddToMemory(backlog, std::move(kept));
    } else {
      overflow.push_back(std::move(kept));
    }
  }
  if (!overflow.empty()) {
    const std::string path = KeptMessageIdFile();
    if (!path.empty() && AppendToFile(path, overflow)) {
      backlog.fileHolds = true;
    } else {
      // No file to spill to: memory grows rather than lose a record.
      PlatformLog(kTag, ("Error writing " + path + "; the ids stay in memory").c_str());
      for (Kept& kept : overflow) AddToMemory(backlog, std::move(kept));
    }
  }
  if (!wasWaiting) {
    PlatformLog(kTag, ("Ids kept for a later write: " + std::to_string(records.size()) +
                       " for " + folder).c_str());
  }
  UpdateWaiting(backlog);
}

bool MessageIdsWaiting() {
  Backlog& backlog = TheBacklog();
  if (!backlog.waiting.load()) {
    std::lock_guard<std::mutex> hold(backlog.lock);
    if (backlog.fileLooked) return false;
    LookAtFile(backlog);
    UpdateWaiting(backlog);
  }
  return backlog.waiting.load();
}

bool FindKeptMessageId(const std::string& folder, std::string_view key, MessageIdRecord* out) {
  Backlog& backlog = TheBacklog();
  if (!backlog.waiting.load()) return false;
  std::lock_guard<std::mutex> hold(backlog.lock);
  const auto found = backlog.newest.find(IndexKey(folder, key));
  if (found == backlog.newest.end()) return false;
  *out = found->second.second;
  return true;
}

bool WriteKeptMessageIds() {
  Backlog& backlog = TheBacklog();
  if (!MessageIdsWaiting()) return true;
  std::unique_lock<std::mutex> writing(backlog.writer, std::try_to_lock);
  if (!writing.owns_lock()) return false;
  if (MonotonicMs() < backlog.retryAfterMs) return false;
  size_t written = 0;
  for (;;) {
    std::string folder;
    std::vector<MessageIdRecord> chunk;
    {
      std::lock_guard<std::mutex> hold(backlog.lock);
      if (backlog.memory.empty() && backlog.fileHolds) RefillFromFile(backlog);
      if (backlog.memory.empty()) {
        UpdateWaiting(backlog);
        break;
      }
      // A chunk of one folder, in order.
      folder = backlog.memory.front().folder;
      for (const Kept& kept : backlog.memory) {
        if (kept.folder != folder || chunk.size() >= kWriteChunk) break;
        chunk.push_back(kept.record);
      }
    }
    if (!AddMessageIdRecords(folder, chunk)) {
      backlog.retryAfterMs = MonotonicMs() + kRetryPauseMs;
      return false;
    }
    std::lock_guard<std::mutex> hold(backlog.lock);
    DropFromMemory(backlog, chunk.size());
    written += chunk.size();
    UpdateWaiting(backlog);
  }
  if (written != 0) {
    PlatformLog(kTag, ("Kept ids written: " + std::to_string(written)).c_str());
  }
  return !backlog.waiting.load();
}

void SaveKeptMessageIds() {
  Backlog& backlog = TheBacklog();
  std::lock_guard<std::mutex> writing(backlog.writer);
  std::lock_guard<std::mutex> hold(backlog.lock);
  if (backlog.memory.empty()) return;
  const std::string path = KeptMessageIdFile();
  if (path.empty()) return;
  // Memory holds the older records: they go before the file's.
  const std::vector<Kept> newer = backlog.fileHolds ? ReadFile(path) : std::vector<Kept>{};
  std::vector<const Kept*> all;
  for (const Kept& kept : backlog.memory) all.push_back(&kept);
  for (const Kept& kept : newer) all.push_back(&kept);
  if (!WriteFile(path, all)) {
    PlatformLog(kTag, ("Error saving the kept ids to " + path).c_str());
    return;
  }
  DropFromMemory(backlog, backlog.memory.size());
  backlog.fileHolds = true;
  UpdateWaiting(backlog);
}

void ResetKeptMessageIdsForTest() {
  Backlog& backlog = TheBacklog();
  std::lock_guard<std::mutex> writing(backlog.writer);
  std::lock_guard<std::mutex> hold(backlog.lock);
  backlog.memory.clear();
  backlog.newest.clear();
  backlog.fileHolds = false;
  backlog.fileLooked = false;
  backlog.retryAfterMs = 0;
  backlog.waiting = false;
}
