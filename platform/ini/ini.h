// INI files with Windows profile semantics: the settings files of both programs, the
// operator's lists and the message files' "SMS" section.
//
// Reading rules: lines end with LF or CR LF; a UTF-8 byte-order mark is skipped; a line whose
// first non-blank is "[" starts a section (the name is the text up to "]", trimmed); inside a
// section a line with "=" is a key (text before the first "=", trimmed) and its value (the
// rest, blanks and tabs trimmed, one pair of enclosing single or double quotes removed);
// lines starting with ";" and lines without "=" are never keys; lines before the first
// section belong to none. Names match ignoring ASCII case. When a section name appears twice
// only the first section counts: a later duplicate section and its keys are ignored (as
// Windows does). Within a section the first of duplicate keys counts. Values are bytes; there
// are no escapes.
//
// Subtle: cached reads keep one immutable parsed snapshot per file (shared by every path
// that names it) and look at the file again at most every 100 ms on the installed clock, so
// an edit by another process is seen within about 100 ms while a read of an unchanged file
// costs no system call. A write by this process drops the snapshot at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Interval between two looks at a cached file's identity (device, inode, size, time).
constexpr int64_t kIniRecheckIntervalMs = 100;

// Cached read: the value of [section] key, else defaultValue. found (optional) tells whether
// the key is present; a present key with an empty value gives "" and found = true.
// A missing or unreadable file reads as all defaults.
std::string IniGetString(const std::string& file, std::string_view section, std::string_view key,
                         std::string_view defaultValue, bool* found = nullptr);

// Cached read without allocation once the file is cached: copies the value (else the default)
// cut to size - 1 bytes and zero-terminated into buffer; returns the number of bytes copied
// (0 when size is 0).
size_t IniCopyString(std::string_view file, std::string_view section, std::string_view key,
                     std::string_view defaultValue, char* buffer, size_t size,
                     bool* found = nullptr);

// Every section name in file order (each name once, as first written). False (and an empty
// list) when the file is missing or unreadable.
bool IniGetSectionNames(const std::string& file, std::vector<std::string>* out);

// The key=value pairs of a section in file order (each key once, with its first value).
// False (and an empty list) when the section does not exist.
bool IniGetSection(const std::string& file, std::string_view section,
                   std::vector<std::pair<std::string, std::string>>* out);

// Reads the file itself at each call, bypassing the cache (files that are read once, such
// as message files). Same rules and results as IniGetString.
std::string IniGetStringUncached(const std::string& file, std::string_view section,
                                 std::string_view key, std::string_view defaultValue,
                                 bool* found = nullptr);

// Sets [section] key=value, keeping every other line, its comments, order and line ends.
// A null value deletes the key; a null key deletes the whole section (every copy of its name,
// with its comment lines). A new key goes after the last key of its section, a new section at the end of
// the file; a new file gets CR LF line ends. The change is made under an exclusive flock on
// ".<name>.lock" in the file's folder and published by renaming a complete temporary file
// over the original, so concurrent writers of any process lose no update and readers never
// see a partial file. Refused (false): a section holding "]", CR or LF; a key that is empty
// or holds "=", CR or LF or starts with "[" or ";"; a value holding CR or LF; a missing
// folder or an I/O failure.
bool IniWriteString(const std::string& file, std::string_view section, const char* key,
                    const char* value);

// Removes the file, and the companion file of its write lock with it, under that lock; true
// when the file is gone (also when there was none), else errno says why.
bool IniRemoveFile(const std::string& file);

// The outcome of a change made under a file's write lock.
enum class IniUpdateResult {
  kWritten,    // the change was published
  kUnchanged,  // the file exists and needed no change (or the test said no)
  kMissing,    // the file does not exist and was left so
  kFailed,     // refused text, a missing folder or an I/O failure
};

// Several keys of one section set in one publication under the lock, with IniWriteString's
// rules (a new file when missing); nothing is written when any pair would be refused.
struct IniKeyValue {
  std::string_view key;
  std::string_view value;
};
bool IniWriteStrings(const std::string& file, std::string_view section, std::span<const IniKeyValue> pairs);

// Check and set in one step, for state that several threads or both programs change: under
// the file's write lock, reads the current [section] key and, when test(value, found) holds,
// sets it to value. A missing file is never created (kMissing); kUnchanged when the test said
// no. Two callers racing on one key see each other's result, so only one of them can win.
IniUpdateResult IniTestAndSetString(const std::string& file, std::string_view section, std::string_view key,
                                    const std::function<bool(std::string_view current, bool found)>& test,
                                    std::string_view value);

// Appends text as it stands at the end of an existing file, under the lock, published whole
// like every write (kMissing when there is no file; a zero byte is refused).
IniUpdateResult IniAppendText(const std::string& file, std::string_view text);

// One reading of a file's current state without the cache, for several look-ups that must
// agree with each other (files that many writers change and that are read a few times, such
// as the status files of stored messages, which would only fill the cache).
class IniReading {
 public:
  explicit IniReading(const std::string& file);
  // False when the file was missing or unreadable (every look-up then gives its default).
  bool Exists() const;
  std::string Get(std::string_view section, std::string_view key, std::string_view defaultValue = {},
                  bool* found = nullptr) const;
  // The key=value pairs of a section in file order; empty when there is none.
  std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

 private:
  std::shared_ptr<const void> snapshot_;
};

// Forgets the cached snapshot of the file; the next read parses it again.
void IniDropCache(const std::string& file);

// The path under which a file is cached and written: symbolic links resolved, made absolute
// (the folder is resolved when the file itself does not exist yet).
std::string IniCanonicalPath(const std::string& file);

// ---- What the reader makes of each line ---------------------------------------------------

// One line of a file as the reader above takes it, for a check that names the lines the
// reader passes over (they are never an error to the reader: Windows skips them too).
struct IniLineReading {
  enum class Kind {
    kBlank,     // empty, or blanks only
    kComment,   // first non-blank is ";"
    kSection,   // a section header; unclosed when its "]" is missing
    kKey,       // key=value
    kNotRead,   // neither of the above: no "=", or nothing before it
  };
  Kind kind = Kind::kBlank;
  unsigned number = 0;          // 1 for the first line
  std::string_view text;        // the line without its line end
  std::string_view name;        // kSection: the section's name; kKey: the key
  std::string_view value;       // kKey: the value as read
  bool unclosed = false;        // kSection without "]"
};
// Every line of the text (a file's bytes, a byte-order mark skipped), in order.
std::vector<IniLineReading> ReadIniLines(std::string_view text);
