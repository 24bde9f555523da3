// The records of the message-identifier store that wait to be written (message_id_backlog.h).
//
// Subtle: the writer copies a chunk from the front, writes it without the lock (adds go on
// meanwhile, at the back) and only then drops it, so a record leaves memory once stored and
// never before. The file always holds records newer than those in memory: once memory is
// full, new records go to the file; memory is refilled from the file's front only when empty.
#include "platform/quillon/message_id_backlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/files/files.h"

namespace {

constexpr size_t kWriteChunk = 1000;
constexpr int64_t kRetryPauseMs = 1000;
constexpr const char* kTag = "SMSCMessageIdAdd";

std::string IndexKey(const std::string& folder, std::string_view key) {
  std::string index = folder;
  index += '\n';
  index += key;
  return index;
}

// Holds the file's lock file while the file is read or changed: another process of this
// machine may name the same file. Without a lock file (no folder) the file cannot be made
// either, so going on unlocked changes nothing.
class FileTurn {
 public:
  explicit FileTurn(const std::string& file)
      : fd_(::open((file + ".LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_.Valid()) return;
    while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;
};

// The journal of the calling thread: made at its first batch, removed when the thread ends
// (a killed program leaves it, unheld, for the next look to take in). Its first line is the
// length of the batch under way, written over in place (never cut: a file's size that
// changes at every batch costs the file system far more than the batch itself); what
// follows that length is an earlier batch's and counts for nothing.
struct ThreadJournal {
  const void* owner = nullptr;
  std::string path;
  UniqueFd fd;

  void Close() {
    if (fd.Valid()) ::unlink(path.c_str());  // still held: nobody takes it in meanwhile
    fd.Reset();
    owner = nullptr;
  }
  ~ThreadJournal() { Close(); }
};
thread_local ThreadJournal t_journal;
std::atomic<unsigned> g_journalNumber{0};

// "KEPTIDS.DAT" -> "KEPTIDS-": the start of its journals' names.
std::string JournalStem(const std::string& fileName) {
  return fileName.substr(0, fileName.rfind('.')) + "-";
}

constexpr const char* kJournalExtension = ".JNL";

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

std::string LineOf(const std::string& folder, const MessageIdRecord& record) {
  std::string line;
  for (std::string_view field : {std::string_view(folder), std::string_view(record.key),
                                 std::string_view(record.localId), std::string_view(record.account),
                                 std::string_view(record.sender), std::string_view(record.recipient)}) {
    AppendEscaped(line, field);
    line += '\t';
  }
  line += std::to_string(record.added);
  line += '\n';
  return line;
}

struct FileRecord {
  std::string folder;
  MessageIdRecord record;
};

bool ParseLine(std::string_view line, FileRecord* kept) {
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

// The records of a text of whole lines; a last line cut by a crash counts for nothing.
std::vector<FileRecord> ParseRecords(std::string_view text) {
  std::vector<FileRecord> records;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    FileRecord kept;
    if (ParseLine(text.substr(at, end - at), &kept)) records.push_back(std::move(kept));
    at = end + 1;
  }
  return records;
}

// The file's bytes; "" when it cannot be read.
std::string FileText(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

std::vector<FileRecord> ReadFile(const std::string& path) { return ParseRecords(FileText(path)); }

// Writes all of the text: at the descriptor's position, or from the offset `from`.
bool WriteAll(int fd, const std::string& text, off_t from = -1) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = from < 0 ? ::write(fd, text.data() + at, text.size() - at)
                               : ::pwrite(fd, text.data() + at, text.size() - at, from + static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

constexpr int kJournalLengthDigits = 10;

// The journal's first line: the length of the batch behind it, in fixed width.
std::string JournalHeader(size_t length) {
  char header[kJournalLengthDigits + 2];
  std::snprintf(header, sizeof(header), "%0*zu\n", kJournalLengthDigits, length);
  return header;
}

// The batch a journal holds: the records its first line counts.
std::vector<FileRecord> ReadJournal(const std::string& path) {
  const std::string text = FileText(path);
  if (text.size() <= kJournalLengthDigits || text[kJournalLengthDigits] != '\n') return {};
  size_t length = 0;
  for (int i = 0; i < kJournalLengthDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') return {};
    length = length * 10 + static_cast<size_t>(text[i] - '0');
  }
  return ParseRecords(std::string_view(text).substr(kJournalLengthDigits + 1, length));
}

// Replaces the file with the text (removes it when there is none); written whole under
// another name and renamed, so a crash leaves the old file or the new one.
bool ReplaceFile(const std::string& path, const std::string& text) {
  if (text.empty()) return std::remove(path.c_str()) == 0 || errno == ENOENT;
  const std::string temporary = path + ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) return false;
  const bool written = WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
  fd.Reset();
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Appends the text; a write that stops part way is cut off again, so the next append never
// continues a broken line.
bool AppendToFile(const std::string& path, const std::string& text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.Valid()) return false;
  struct stat before {};
  if (::fstat(fd.Get(), &before) != 0) return false;
  if (WriteAll(fd.Get(), text)) return true;
  if (::ftruncate(fd.Get(), before.st_size) != 0) {
    PlatformLog(kTag, ("Error cutting a broken line off " + path).c_str());
  }
  return false;
}

}  // namespace

MessageIdBacklog::MessageIdBacklog(std::string fileName, std::string (*privateFolder)(),
                                   size_t memoryBound)
    : fileName_(std::move(fileName)), privateFolder_(privateFolder), memoryBound_(memoryBound) {}

MessageIdBacklog::~MessageIdBacklog() {
  if (t_journal.owner == this) t_journal.Close();
}

std::string MessageIdBacklog::File() const {
  const std::string folder = privateFolder_ != nullptr ? privateFolder_() : "";
  return folder.empty() ? "" : folder + fileName_;
}

// Caller holds the lock.
void MessageIdBacklog::UpdateWaiting() { waiting_.store(!memory_.empty() || fileHolds_); }

// Caller holds the lock.
void MessageIdBacklog::AddToMemory(Kept kept) {
  auto& [count, newest] = newest_[IndexKey(kept.folder, kept.record.key)];
  ++count;
  newest = kept.record;
  memory_.push_back(std::move(kept));
}

// Caller holds the lock: drops the first count records of memory.
void MessageIdBacklog::DropFromMemory(size_t count) {
  for (size_t i = 0; i < count && !memory_.empty(); ++i) {
    const Kept& kept = memory_.front();
    const auto found = newest_.find(IndexKey(kept.folder, kept.record.key));
    if (found != newest_.end() && --found->second.first == 0) newest_.erase(found);
    memory_.pop_front();
  }
}

// Caller holds the lock: whether the file has records, looked at once (a file left by an
// earlier run waits to be written too), and the journals killed writers left taken in.
void MessageIdBacklog::LookAtFile() {
  if (fileLooked_) return;
  fileLooked_ = true;
  const std::string path = File();
  fileHolds_ = !path.empty() && ::access(path.c_str(), F_OK) == 0;
  if (!path.empty()) TakeInJournals(path.substr(0, path.size() - fileName_.size()));
}

// Caller holds the lock, before any record of this run is kept: the records of every journal
// nobody holds go into memory (oldest first, as they were written), then the journal goes.
void MessageIdBacklog::TakeInJournals(const std::string& privateFolder) {
  const std::string stem = JournalStem(fileName_);
  std::vector<std::string> journals;
  if (DIR* folder = ::opendir(privateFolder.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.compare(0, stem.size(), stem) != 0) continue;
      if (name.ends_with(kJournalExtension)) {
        journals.push_back(privateFolder + name);
      } else if (name.ends_with(std::string(kJournalExtension) + ".new")) {
        RemoveUnheldFile(privateFolder + name);  // a journal its writer never finished making
      }
    }
    ::closedir(folder);
  }
  std::sort(journals.begin(), journals.end());
  size_t taken = 0;
  for (const std::string& journal : journals) {
    UniqueFd fd(::open(journal.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer lives
    for (FileRecord& kept : ReadJournal(journal)) {
      AddToMemory({std::move(kept.folder), std::move(kept.record)});
      ++taken;
    }
    ::unlink(journal.c_str());
  }
  if (taken != 0) {
    PlatformLog(kTag, ("Ids of a stopped writer's journal kept for a later write: " +
                       std::to_string(taken)).c_str());
  }
}

bool MessageIdBacklog::Journal(const std::string& folder, std::span<const MessageIdRecord> records) {
  ThreadJournal& journal = t_journal;
  const std::string file = File();
  if (file.empty()) return false;
  const std::string privateFolder = file.substr(0, file.size() - fileName_.size());
  if (journal.owner != this || !journal.fd.Valid() || journal.path.compare(0, privateFolder.size(), privateFolder) != 0) {
    journal.Close();
    // Made and locked under another name first: a look at the folder meanwhile never takes a
    // journal in before its writer holds it.
    const std::string path = privateFolder + JournalStem(fileName_) + std::to_string(::getpid()) + "-" +
                             std::to_string(++g_journalNumber) + kJournalExtension;
    const std::string making = path + ".new";
    UniqueFd fd(::open(making.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid()) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), path.c_str()) != 0) {
      ::unlink(making.c_str());
      return false;
    }
    journal.path = path;
    journal.fd = std::move(fd);
    journal.owner = this;
  }
  std::string lines;
  for (const MessageIdRecord& record : records) lines += LineOf(folder, record);
  if (!WriteAll(journal.fd.Get(), JournalHeader(lines.size()) + lines, 0)) {
    journal.Close();  // a part of a batch must not be taken in later
    return false;
  }
  return true;
}

void MessageIdBacklog::AddJournaled(const std::string& folder, std::span<const MessageIdRecord> records) {
  Add(folder, records);
  ThreadJournal& journal = t_journal;
  if (journal.owner == this && journal.fd.Valid() && !WriteAll(journal.fd.Get(), JournalHeader(0), 0)) {
    journal.Close();  // made again for the next batch rather than leave this one counted
  }
}

// Caller holds the lock, memory is empty: takes up to a memory's worth of records off the
// file's front.
void MessageIdBacklog::RefillFromFile() {
  const std::string path = File();
  FileTurn turn(path);
  std::vector<FileRecord> records = ReadFile(path);
  const size_t taken = std::min(records.size(), memoryBound_);
  std::string rest;
  for (size_t i = taken; i < records.size(); ++i) rest += LineOf(records[i].folder, records[i].record);
  if (!ReplaceFile(path, rest)) {
    PlatformLog(kTag, ("Error rewriting " + path).c_str());
    return;  // read again next time; nothing taken
  }
  for (size_t i = 0; i < taken; ++i) AddToMemory({std::move(records[i].folder), std::move(records[i].record)});
  fileHolds_ = !rest.empty();
}

void MessageIdBacklog::Add(const std::string& folder, std::span<const MessageIdRecord> records) {
  if (records.empty()) return;
  if (!Waiting() && AddMessageIdRecords(folder, records)) return;
  Keep(folder, records);
}

void MessageIdBacklog::Keep(const std::string& folder, std::span<const MessageIdRecord> records) {
  if (records.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  LookAtFile();
  const bool wasWaiting = !memory_.empty() || fileHolds_;
  std::string overflow;
  size_t spilled = 0;
  for (const MessageIdRecord& record : records) {
    if (!fileHolds_ && memory_.size() < memoryBound_) {
      AddToMemory({folder, record});
    } else {
      overflow += LineOf(folder, record);
      ++spilled;
      // An older record of the key in memory no longer answers for it: the newer one waits
      // in the file.
      newest_.erase(IndexKey(folder, record.key));
    }
  }
  if (spilled != 0) {
    const std::string path = File();
    bool appended = false;
    if (!path.empty()) {
      FileTurn turn(path);
      appended = AppendToFile(path, overflow);
    }
    if (appended) {
      fileHolds_ = true;
    } else {
      // No file to spill to: memory grows rather than lose a record.
      PlatformLog(kTag, ("Error writing " + path + "; the ids stay in memory").c_str());
      for (size_t i = records.size() - spilled; i < records.size(); ++i) AddToMemory({folder, records[i]});
    }
  }
  if (!wasWaiting) {
    PlatformLog(kTag, ("Ids kept for a later write: " + std::to_string(records.size()) + " for " +
                       folder).c_str());
  }
  UpdateWaiting();
}

bool MessageIdBacklog::Waiting() {
  if (!waiting_.load()) {
    std::lock_guard<std::mutex> hold(lock_);
    if (fileLooked_) return false;
    LookAtFile();
    UpdateWaiting();
  }
  return waiting_.load();
}

bool MessageIdBacklog::Find(const std::string& folder, std::string_view key, MessageIdRecord* out) {
  if (!waiting_.load()) return false;
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = newest_.find(IndexKey(folder, key));
  if (found == newest_.end()) return false;
  *out = found->second.second;
  return true;
}

bool MessageIdBacklog::WriteKept() {
  if (!Waiting()) return true;
  std::unique_lock<std::mutex> writing(writer_, std::try_to_lock);
  if (!writing.owns_lock()) return false;
  if (MonotonicMs() < retryAfterMs_) return false;
  size_t written = 0;
  for (;;) {
    std::string folder;
    std::vector<MessageIdRecord> chunk;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (memory_.empty() && fileHolds_) RefillFromFile();
      if (memory_.empty()) {
        UpdateWaiting();
        break;
      }
      // A chunk of one folder, in order.
      folder = memory_.front().folder;
      for (const Kept& kept : memory_) {
        if (kept.folder != folder || chunk.size() >= kWriteChunk) break;
        chunk.push_back(kept.record);
      }
    }
    if (!AddMessageIdRecords(folder, chunk)) {
      retryAfterMs_ = MonotonicMs() + kRetryPauseMs;
      return false;
    }
    std::lock_guard<std::mutex> hold(lock_);
    DropFromMemory(chunk.size());
    written += chunk.size();
    UpdateWaiting();
  }
  if (written != 0) PlatformLog(kTag, ("Kept ids written: " + std::to_string(written)).c_str());
  return !waiting_.load();
}

void MessageIdBacklog::Save() {
  std::lock_guard<std::mutex> writing(writer_);
  std::lock_guard<std::mutex> hold(lock_);
  const std::string path = File();
  if (!memory_.empty() && !path.empty()) {
    FileTurn turn(path);
    // Memory holds the older records: they go before the file's.
    std::string text;
    for (const Kept& kept : memory_) text += LineOf(kept.folder, kept.record);
    for (const FileRecord& kept : ReadFile(path)) text += LineOf(kept.folder, kept.record);
    if (!ReplaceFile(path, text)) {
      PlatformLog(kTag, ("Error saving the kept ids to " + path).c_str());
      return;
    }
    DropFromMemory(memory_.size());
  }
  // The file is the only record now; the next use looks at it again (after a stop, a
  // program may go on with another private folder).
  fileLooked_ = false;
  fileHolds_ = false;
  UpdateWaiting();
}

void MessageIdBacklog::ResetForTest() {
  std::lock_guard<std::mutex> writing(writer_);
  std::lock_guard<std::mutex> hold(lock_);
  memory_.clear();
  newest_.clear();
  fileHolds_ = false;
  fileLooked_ = false;
  retryAfterMs_ = 0;
  waiting_ = false;
}
