// Pieces shared by the INI reader, cache and writer: the line rules, the parsed snapshot
// and whole-file reading. Not for use outside platform/ini.
//
// Subtle: every name and value in a snapshot is a view into the snapshot's own copy of the
// file text, so a snapshot is built in place and never copied or moved once parsed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ini_detail {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b);

// Blanks and tabs at both ends removed.
std::string_view TrimBlanks(std::string_view text);

struct NoCaseHash {
  size_t operator()(std::string_view text) const noexcept;
};
struct NoCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return EqualsNoCase(a, b);
  }
};
// Name -> position, names compared ignoring ASCII case.
using NoCaseIndex = std::unordered_map<std::string_view, uint32_t, NoCaseHash, NoCaseEqual>;

// What one line (without its line end) means.
struct IniLine {
  enum class Kind { kOther, kSection, kKey };
  Kind kind = Kind::kOther;
  std::string_view name;   // section name or key
  std::string_view value;  // key's value: trimmed, one pair of enclosing quotes removed
};
IniLine ClassifyLine(std::string_view content);

// The text after a UTF-8 byte-order mark, if there is one.
std::string_view SkipByteOrderMark(std::string_view text);

// Walks text line by line: content without its line end, and the line end itself ("\n",
// "\r\n", or "" for a last line without one).
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : rest_(text) {}
  bool Next(std::string_view* content, std::string_view* ending);

 private:
  std::string_view rest_;
  bool done_ = false;
};

struct IniSection {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> entries;  // file order
  NoCaseIndex keys;                                                    // key -> entries index
};

// One parsed state of a file; immutable once published.
struct IniSnapshot {
  IniSnapshot() = default;
  IniSnapshot(const IniSnapshot&) = delete;
  IniSnapshot& operator=(const IniSnapshot&) = delete;

  bool Find(std::string_view section, std::string_view key, std::string_view* value) const;
  const IniSection* FindSection(std::string_view section) const;

  std::string text;     // the bytes every view points into
  bool exists = false;  // false: the file was missing or unreadable (all defaults)
  std::vector<IniSection> sections;  // first of each name, file order
  NoCaseIndex sectionIndex;          // name -> sections index
};

// Parses the text (taken over by the snapshot).
std::shared_ptr<const IniSnapshot> ParseIni(std::string text, bool exists);

// Reads a regular file whole (at most kMaxIniFileBytes). info receives its fstat.
enum class ReadStatus { kOk, kMissing, kError };
constexpr size_t kMaxIniFileBytes = 64u * 1024 * 1024;
ReadStatus ReadWholeFile(const std::string& path, std::string* text, struct stat* info);

// A snapshot held for one look-up: either borrowed from this thread's memo of recent reads
// (valid until this thread's next CachedSnapshot call, so use it before reading another
// file) or owned.
class SnapshotRef {
 public:
  SnapshotRef(const IniSnapshot* borrowed, std::shared_ptr<const IniSnapshot> owned)
      : snapshot_(borrowed), owned_(std::move(owned)) {}
  const IniSnapshot* operator->() const { return snapshot_; }
  const IniSnapshot& operator*() const { return *snapshot_; }

 private:
  const IniSnapshot* snapshot_;
  std::shared_ptr<const IniSnapshot> owned_;  // null when borrowed
};

// The current snapshot of a file through the cache.
SnapshotRef CachedSnapshot(std::string_view file);

// Forgets the cached snapshot of the file named by its canonical path or by the caller's path.
void DropCachedFile(const std::string& canonicalPath, std::string_view callerPath);

}  // namespace ini_detail
