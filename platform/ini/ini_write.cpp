// Changing one key or section of an INI file in place of the operator's text.
//
// Subtle: the read of the current text, the edit and the rename all happen under one
// exclusive flock on a companion file ".<name>.lock"; locking the INI file itself would not
// do, because each write replaces it with a new inode and a writer waiting on the old one
// would then edit a stale copy. The companion goes only with its file (IniRemoveFile), while
// held, and a writer that gets the flock of a companion no longer under its name takes the
// new one instead.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/log_hook.h"
#include "platform/ini/ini.h"
#include "platform/ini/ini_internal.h"

using ini_detail::EqualsNoCase;
using ini_detail::IniLine;
using ini_detail::TrimBlanks;

namespace {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }
  // Closes now and reports the result (a failed close can mean lost data).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

void LogWriteFailure(const std::string& what, const std::string& path, int error) {
  const std::string text = what + " " + path + ": " + std::strerror(error);
  PlatformLog("IniWriteString", text.c_str());
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsWritableSection(std::string_view section) {
  return !HasLineBreakOrNul(section) && section.find(']') == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
  return !key.empty() && key[0] != '[' && key[0] != ';' && !HasLineBreakOrNul(key) &&
         key.find('=') == std::string_view::npos;
}

struct TextLine {
  std::string_view content;
  std::string_view ending;
  IniLine meaning;
};

// The edit of one write. Returns false when the text needs no change.
bool EditText(std::string_view original, std::string_view section, const char* key,
              const char* value, std::string* out) {
  section = TrimBlanks(section);
  const std::string_view body = ini_detail::SkipByteOrderMark(original);
  const std::string_view bom = original.substr(0, original.size() - body.size());

  std::vector<TextLine> lines;
  std::string_view newline;
  {
    ini_detail::LineSplitter splitter(body);
    TextLine line;
    while (splitter.Next(&line.content, &line.ending)) {
      line.meaning = ini_detail::ClassifyLine(line.content);
      if (newline.empty()) newline = line.ending;
      lines.push_back(line);
    }
  }
  if (newline.empty()) newline = "\r\n";  // a new or one-line file

  auto isHeader = [&](size_t i) { return lines[i].meaning.kind == IniLine::Kind::kSection; };
  auto isOurHeader = [&](size_t i) { return isHeader(i) && EqualsNoCase(lines[i].meaning.name, section); };
  auto sectionEnd = [&](size_t header) {
    size_t end = header + 1;
    while (end < lines.size() && !isHeader(end)) ++end;
    return end;
  };
  size_t first = 0;
  while (first < lines.size() && !isOurHeader(first)) ++first;
  const bool sectionFound = first < lines.size();

  // What becomes of each line: kept, dropped, replaced, or followed by an inserted line.
  std::vector<bool> drop(lines.size(), false);
  size_t replaceAt = lines.size();
  size_t insertAfter = lines.size();
  std::string newLine;
  if (key != nullptr && value != nullptr) newLine = std::string(TrimBlanks(key)) + "=" + value;

  if (key == nullptr) {
    // Delete the section, every copy of its name, with all its lines.
    if (!sectionFound) return false;
    for (size_t header = first; header < lines.size(); ++header) {
      if (!isOurHeader(header)) continue;
      const size_t end = sectionEnd(header);
      for (size_t i = header; i < end; ++i) drop[i] = true;
      header = end - 1;
    }
  } else {
    const std::string_view wantedKey = TrimBlanks(key);
    const size_t end = sectionFound ? sectionEnd(first) : first;
    size_t lastKey = first;
    bool keyFound = false;
    for (size_t i = first + 1; i < end; ++i) {
      if (lines[i].meaning.kind != IniLine::Kind::kKey) continue;
      lastKey = i;
      if (!EqualsNoCase(lines[i].meaning.name, wantedKey)) continue;
      if (value == nullptr) {
        drop[i] = true;  // every copy, so no older duplicate shows through
      } else if (!keyFound) {
        if (lines[i].meaning.value == value) return false;  // the operator's layout stays
        // The key keeps its spelling in the file.
        newLine = std::string(lines[i].meaning.name) + "=" + value;
        replaceAt = i;
      }
      keyFound = true;
    }
    if (value == nullptr && !keyFound) return false;
    if (value != nullptr && !keyFound && sectionFound) insertAfter = lastKey;
  }

  out->clear();
  out->reserve(original.size() + newLine.size() + section.size() + 8);
  out->append(bom);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (drop[i]) continue;
    out->append(i == replaceAt ? std::string_view(newLine) : lines[i].content);
    if (i == insertAfter) {
      out->append(lines[i].ending.empty() ? newline : lines[i].ending);
      out->append(newLine);
      out->append(newline);
    } else {
      out->append(lines[i].ending);
    }
  }
  if (!sectionFound && key != nullptr && value != nullptr) {
    // A new section at the end, after a blank line.
    if (!lines.empty()) {
      if (lines.back().ending.empty()) out->append(newline);
      if (!TrimBlanks(lines.back().content).empty()) out->append(newline);
    }
    out->append("[");
    out->append(section);
    out->append("]");
    out->append(newline);
    out->append(newLine);
    out->append(newline);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Publishes text as path: a complete temporary file renamed over it. mode < 0: a new file.
bool ReplaceFile(const std::string& path, const std::string& folder, const std::string& name,
                 std::string_view text, int mode) {
  const std::string temporary = folder + "/." + name + ".~tmp";
  OwnedFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  mode < 0 ? 0666 : 0600));
  if (fd.Get() < 0) {
    LogWriteFailure("cannot create", temporary, errno);
    return false;
  }
  // Held so that a sweep of abandoned temporaries leaves this one alone.
  flock(fd.Get(), LOCK_EX | LOCK_NB);
  const char* failed = nullptr;
  if (mode >= 0 && fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0) {
    failed = "cannot set the mode of";
  } else if (!WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0) {
    failed = "cannot write";
  } else if (!fd.Close()) {
    failed = "cannot complete the new copy of";
  } else if (rename(temporary.c_str(), path.c_str()) != 0) {
    failed = "cannot rename over";
  }
  if (failed != nullptr) {
    LogWriteFailure(failed, path, errno);
    unlink(temporary.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

// The file's folder and name, from its canonical path; false for a path without both.
bool SplitIniPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  *folder = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
  return true;
}

std::string LockPathOf(const std::string& folder, const std::string& name) { return folder + "/." + name + ".lock"; }

// The file's write lock, held (-1 when it cannot be had; without create also when there is
// no lock file). A lock file that IniRemoveFile removed while this caller waited for it is no
// lock any more: the one that now stands under the name is taken instead.
int TakeWriteLock(const std::string& lockPath, bool create) {
  for (;;) {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0660);
    if (fd < 0) {
      if (create || errno != ENOENT) LogWriteFailure("cannot open lock file", lockPath, errno);
      return -1;
    }
    int locked = 0;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      LogWriteFailure("cannot lock", lockPath, errno);
      close(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
  }
}

// What an edit under the lock makes of the file's current text.
enum class EditOutcome { kChanged, kUnchanged, kRefused };

// Runs edit on the file's current text under its write lock and publishes the changed text
// by renaming a complete copy over it. present tells the edit whether the file exists.
IniUpdateResult LockedEdit(const std::string& file,
                           const std::function<EditOutcome(std::string_view current, bool present,
                                                           std::string* changed)>& edit) {
  const std::string path = IniCanonicalPath(file);
  std::string folder, name;
  if (!SplitIniPath(path, &folder, &name)) return IniUpdateResult::kFailed;
  const OwnedFd lock(TakeWriteLock(LockPathOf(folder, name), true));
  if (lock.Get() < 0) return IniUpdateResult::kFailed;

  std::string current;
  struct stat info {};
  const ini_detail::ReadStatus status = ini_detail::ReadWholeFile(path, &current, &info);
  if (status == ini_detail::ReadStatus::kError) {
    LogWriteFailure("cannot read (not a readable regular file of at most 64 MiB)", path, errno);
    return IniUpdateResult::kFailed;
  }
  const bool present = status == ini_detail::ReadStatus::kOk;
  std::string changed;
  switch (edit(current, present, &changed)) {
    case EditOutcome::kUnchanged:
      return present ? IniUpdateResult::kUnchanged : IniUpdateResult::kMissing;
    case EditOutcome::kRefused:
      return IniUpdateResult::kFailed;
    case EditOutcome::kChanged:
      break;
  }
  const int mode = present ? static_cast<int>(info.st_mode & 0777) : -1;
  if (!ReplaceFile(path, folder, name, changed, mode)) return IniUpdateResult::kFailed;
  ini_detail::DropCachedFile(path, file);
  return IniUpdateResult::kWritten;
}

bool IsWritablePair(std::string_view key, std::string_view value) {
  return IsWritableKey(TrimBlanks(key)) && !HasLineBreakOrNul(value);
}

}  // namespace

bool IniRemoveFile(const std::string& file) {
  const std::string path = IniCanonicalPath(file);
  std::string folder, name;
  if (!SplitIniPath(path, &folder, &name)) return false;
  const std::string lockPath = LockPathOf(folder, name);
  const OwnedFd lock(TakeWriteLock(lockPath, false));
  const bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  const int error = errno;
  // Removed while held: a writer waiting for it sees it go and makes a lock file of its own.
  if (lock.Get() >= 0) unlink(lockPath.c_str());
  ini_detail::DropCachedFile(path, file);
  errno = error;
  return removed;
}

bool IniWriteString(const std::string& file, std::string_view section, const char* key,
                    const char* value) {
  if (file.empty()) return false;
  if (!IsWritableSection(section)) return false;
  if (key != nullptr && !IsWritableKey(TrimBlanks(key))) return false;
  if (key != nullptr && value != nullptr && HasLineBreakOrNul(value)) return false;
  return LockedEdit(file, [&](std::string_view current, bool, std::string* changed) {
           return EditText(current, section, key, value, changed) ? EditOutcome::kChanged
                                                                   : EditOutcome::kUnchanged;
         }) != IniUpdateResult::kFailed;
}

bool IniWriteStrings(const std::string& file, std::string_view section,
                     std::span<const IniKeyValue> pairs) {
  if (file.empty() || !IsWritableSection(section)) return false;
  for (const IniKeyValue& pair : pairs) {
    if (!IsWritablePair(pair.key, pair.value)) return false;
  }
  return LockedEdit(file, [&](std::string_view current, bool, std::string* changed) {
           std::string text(current);
           bool any = false;
           for (const IniKeyValue& pair : pairs) {
             const std::string key(pair.key);
             const std::string value(pair.value);
             if (EditText(text, section, key.c_str(), value.c_str(), changed)) {
               text.swap(*changed);
               any = true;
             }
           }
           changed->swap(text);
           return any ? EditOutcome::kChanged : EditOutcome::kUnchanged;
         }) != IniUpdateResult::kFailed;
}

IniUpdateResult IniTestAndSetString(const std::string& file, std::string_view section,
                                    std::string_view key,
                                    const std::function<bool(std::string_view current, bool found)>& test,
                                    std::string_view value) {
  if (file.empty() || !IsWritableSection(section) || !IsWritablePair(key, value)) {
    return IniUpdateResult::kFailed;
  }
  return LockedEdit(file, [&](std::string_view current, bool present, std::string* changed) {
    if (!present) return EditOutcome::kUnchanged;
    const std::shared_ptr<const ini_detail::IniSnapshot> snapshot =
        ini_detail::ParseIni(std::string(current), true);
    std::string_view found;
    const bool isThere = snapshot->Find(section, TrimBlanks(key), &found);
    if (!test(isThere ? found : std::string_view(), isThere)) return EditOutcome::kUnchanged;
    const std::string keyText(key);
    const std::string valueText(value);
    if (!EditText(current, section, keyText.c_str(), valueText.c_str(), changed)) {
      return EditOutcome::kUnchanged;
    }
    return EditOutcome::kChanged;
  });
}

IniUpdateResult IniAppendText(const std::string& file, std::string_view text) {
  if (file.empty() || text.find('\0') != std::string_view::npos) return IniUpdateResult::kFailed;
  return LockedEdit(file, [&](std::string_view current, bool present, std::string* changed) {
    if (!present || text.empty()) return EditOutcome::kUnchanged;
    changed->reserve(current.size() + text.size());
    changed->assign(current);
    changed->append(text);
    return EditOutcome::kChanged;
  });
}
