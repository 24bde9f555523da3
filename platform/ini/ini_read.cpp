// Reading values, sections and section names of INI files, cached and uncached.
//
// Subtle: the uncached read stops at the end of the first section of the requested name,
// which gives the same answer as the cached read (later duplicates never count).
#include <cstring>
#include <string>

#include "platform/ini/ini.h"
#include "platform/ini/ini_internal.h"

using ini_detail::CachedSnapshot;
using ini_detail::IniLine;
using ini_detail::IniSection;
using ini_detail::IniSnapshot;
using ini_detail::SnapshotRef;

// A key present with an empty value counts as found and gives "", not the default. The result is
// copied out while the snapshot is held, since a borrowed one lasts only until this thread's next
// CachedSnapshot call.
std::string IniGetString(const std::string& file, std::string_view section, std::string_view key,
                         std::string_view defaultValue, bool* found) {
  const SnapshotRef snapshot = CachedSnapshot(file);
  std::string_view value;
  const bool present = snapshot->Find(section, key, &value);
  if (found != nullptr) *found = present;
  return std::string(present ? value : defaultValue);
}

// Cuts the value to fit and returns the length without the closing NUL: "abcdef" into a buffer of
// size 4 stores "abc" and returns 3.
size_t IniCopyString(std::string_view file, std::string_view section, std::string_view key,
                     std::string_view defaultValue, char* buffer, size_t size, bool* found) {
  const SnapshotRef snapshot = CachedSnapshot(file);
  std::string_view value;
  const bool present = snapshot->Find(section, key, &value);
  if (found != nullptr) *found = present;
  // found is already set by now, so a call with no buffer can still ask whether the key exists.
  // Returning on size 0 also keeps size - 1 below from wrapping round.
  if (buffer == nullptr || size == 0) return 0;
  const std::string_view chosen = present ? value : defaultValue;
  const size_t length = chosen.size() < size - 1 ? chosen.size() : size - 1;
  std::memmove(buffer, chosen.data(), length);  // the default may be the buffer itself
  buffer[length] = '\0';
  return length;
}

// Names come in file order, each once, in the spelling of its first header. An empty list with
// true means a readable file without sections; with false the file was missing or unreadable.
bool IniGetSectionNames(const std::string& file, std::vector<std::string>* out) {
  out->clear();
  const SnapshotRef snapshot = CachedSnapshot(file);
  out->reserve(snapshot->sections.size());
  for (const IniSection& section : snapshot->sections) out->emplace_back(section.name);
  return snapshot->exists;
}

// False covers both an unreadable file and an absent section, while a section without keys gives
// true and an empty list.
bool IniGetSection(const std::string& file, std::string_view section,
                   std::vector<std::pair<std::string, std::string>>* out) {
  out->clear();
  const SnapshotRef snapshot = CachedSnapshot(file);
  const IniSection* found = snapshot->FindSection(section);
  if (found == nullptr) return false;
  out->reserve(found->entries.size());
  for (const auto& [key, value] : found->entries) out->emplace_back(key, value);
  return true;
}

std::string IniGetStringUncached(const std::string& file, std::string_view section,
                                 std::string_view key, std::string_view defaultValue,
                                 bool* found) {
  if (found != nullptr) *found = false;
  std::string text;
  struct stat info {};
  if (file.empty() || ini_detail::ReadWholeFile(file, &text, &info) != ini_detail::ReadStatus::kOk) {
    return std::string(defaultValue);
  }
  // EqualsNoCase does not trim, and ClassifyLine's names are already trimmed, so the request is
  // brought to the same form once before the loop.
  section = ini_detail::TrimBlanks(section);
  key = ini_detail::TrimBlanks(key);
  bool inSection = false;
  ini_detail::LineSplitter lines(ini_detail::SkipByteOrderMark(text));
  std::string_view content;
  std::string_view ending;
  while (lines.Next(&content, &ending)) {
    const IniLine line = ini_detail::ClassifyLine(content);
    if (line.kind == IniLine::Kind::kSection) {
      // With "[a]", "x=1", "[b]", "[A]", "y=2", asking for y in "a" stops at "[b]" and gives the
      // default.
      if (inSection) break;  // end of the first section of that name
      inSection = ini_detail::EqualsNoCase(line.name, section);
      continue;
    }
    // Returning at the first match agrees with ParseIni, where the first copy of a key wins.
    if (inSection && line.kind == IniLine::Kind::kKey && ini_detail::EqualsNoCase(line.name, key)) {
      if (found != nullptr) *found = true;
      return std::string(line.value);
    }
  }
  return std::string(defaultValue);
}

// Reads the file once, past the cache, so later look-ups on this object all answer from the same
// state whatever is written meanwhile. A failed read still stores an empty snapshot, so the other
// methods have one to ask.
IniReading::IniReading(const std::string& file) {
  std::string text;
  struct stat info {};
  const bool read = !file.empty() && ini_detail::ReadWholeFile(file, &text, &info) == ini_detail::ReadStatus::kOk;
  snapshot_ = ini_detail::ParseIni(read ? std::move(text) : std::string(), read);
}

// The cast names the type that ParseIni returned to the constructor; the two must change together.
bool IniReading::Exists() const { return static_cast<const IniSnapshot*>(snapshot_.get())->exists; }

std::string IniReading::Get(std::string_view section, std::string_view key, std::string_view defaultValue,
                            bool* found) const {
  std::string_view value;
  const bool present = static_cast<const IniSnapshot*>(snapshot_.get())->Find(section, key, &value);
  if (found != nullptr) *found = present;
  return std::string(present ? value : defaultValue);
}

// An absent section and one without keys both give an empty list, unlike IniGetSection, which
// tells them apart.
std::vector<std::pair<std::string, std::string>> IniReading::Section(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  const IniSection* found = static_cast<const IniSnapshot*>(snapshot_.get())->FindSection(section);
  if (found == nullptr) return out;
  out.reserve(found->entries.size());
  for (const auto& [key, value] : found->entries) out.emplace_back(key, value);
  return out;
}
