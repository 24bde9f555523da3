// The INI line rules and the parsed snapshot of a whole file.
//
// Subtle: a section name seen a second time starts a section whose keys are ignored, so a
// later duplicate can never change what the first one says.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/ini/ini.h"
#include "platform/ini/ini_internal.h"

namespace ini_detail {

// Only A to Z are folded, so bytes of non-ASCII UTF-8 letters must match exactly. NoCaseHash folds
// through the same AsciiLower, and the two have to stay in step: names equal here but hashed
// differently would be missed by NoCaseIndex.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

size_t NoCaseHash::operator()(std::string_view text) const noexcept {
  // FNV-1a over the lower-cased bytes.
  uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which would
    // flip the upper bits of the hash.
    hash ^= static_cast<unsigned char>(AsciiLower(c));
    hash *= 1099511628211ULL;
  }
  return static_cast<size_t>(hash);
}

// Text of blanks alone gives an empty view. A '\r' is not a blank here and stays.
std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// Comments count only at the start of a line: "port=80 ; web" has the value "80 ; web". Whatever
// is neither a header nor a key with "=" comes back as kOther with empty name and value.
IniLine ClassifyLine(std::string_view content) {
  IniLine line;
  const std::string_view trimmed = TrimBlanks(content);
  if (trimmed.empty() || trimmed[0] == ';') return line;
  if (trimmed[0] == '[') {
    // A header without "]" names its section by the rest of the line.
    std::string_view name = trimmed.substr(1);
    // The first "]" ends the name and the rest of the line is dropped, so "[net] x" names "net".
    const size_t close = name.find(']');
    if (close != std::string_view::npos) name = name.substr(0, close);
    line.kind = IniLine::Kind::kSection;
    line.name = TrimBlanks(name);
    return line;
  }
  // Only the first "=" splits, so "a=b=c" is key "a" with value "b=c".
  const size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return line;
  const std::string_view key = TrimBlanks(trimmed.substr(0, equals));
  if (key.empty()) return line;
  std::string_view value = TrimBlanks(trimmed.substr(equals + 1));
  // The size test keeps a lone quote from counting as both ends of a pair. Trimming came first, so
  // blanks inside the quotes survive: x = " a " gives the value " a " with its blanks.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  line.kind = IniLine::Kind::kKey;
  line.name = key;
  line.value = value;
  return line;
}

// With the mark left in place, a "[name]" on the first line would not begin with "[" and its
// section would be lost.
std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// "a\r\nb" gives "a" with "\r\n", then "b" with "", then false; a text ending in a newline yields
// no extra empty line. Contents and endings joined in order give back the text byte for byte,
// which EditText relies on to keep untouched lines as they are.
bool LineSplitter::Next(std::string_view* content, std::string_view* ending) {
  if (done_ || rest_.empty()) return false;
  const size_t newline = rest_.find('\n');
  if (newline == std::string_view::npos) {
    *content = rest_;
    *ending = std::string_view();
    rest_ = std::string_view();
    done_ = true;
    return true;
  }
  size_t contentEnd = newline;
  // One '\r' directly before the '\n' belongs to the ending; any other stays in the content.
  if (contentEnd > 0 && rest_[contentEnd - 1] == '\r') --contentEnd;
  *content = rest_.substr(0, contentEnd);
  *ending = rest_.substr(contentEnd, newline + 1 - contentEnd);
  rest_.remove_prefix(newline + 1);
  return true;
}

// Names were trimmed when parsed, so trimming the request makes " net " match "[ Net ]". The
// pointer lives as long as the snapshot.
const IniSection* IniSnapshot::FindSection(std::string_view section) const {
  const auto found = sectionIndex.find(TrimBlanks(section));
  return found == sectionIndex.end() ? nullptr : &sections[found->second];
}

// value is left untouched when false is returned, and otherwise views the snapshot's text.
bool IniSnapshot::Find(std::string_view section, std::string_view key,
                       std::string_view* value) const {
  const IniSection* inSection = FindSection(section);
  if (inSection == nullptr) return false;
  const auto found = inSection->keys.find(TrimBlanks(key));
  if (found == inSection->keys.end()) return false;
  *value = inSection->entries[found->second].second;
  return true;
}

std::shared_ptr<const IniSnapshot> ParseIni(std::string text, bool exists) {
  auto snapshot = std::make_shared<IniSnapshot>();
  // The move comes before any parsing because a short string may keep its bytes inside the string
  // object, and views into the parameter would then dangle.
  snapshot->text = std::move(text);
  snapshot->exists = exists;
  // From here on views point into snapshot->text, which stays where it is.
  IniSection* current = nullptr;
  LineSplitter lines(SkipByteOrderMark(snapshot->text));
  std::string_view content;
  std::string_view ending;
  while (lines.Next(&content, &ending)) {
    const IniLine line = ClassifyLine(content);
    if (line.kind == IniLine::Kind::kSection) {
      // The index stored is the position the section is about to take; for a name already present
      // emplace changes nothing, so the first position stands.
      const auto [where, added] = snapshot->sectionIndex.emplace(
          line.name, static_cast<uint32_t>(snapshot->sections.size()));
      if (added) {
        snapshot->sections.push_back(IniSection{line.name, {}, {}});
        // push_back may move the sections, so the pointer is taken afresh after each one and only
        // ever names the last section.
        current = &snapshot->sections.back();
      } else {
        current = nullptr;  // duplicate section: ignored
      }
      continue;
    }
    // Keys before the first header belong to no section and are skipped too.
    if (line.kind != IniLine::Kind::kKey || current == nullptr) continue;
    // The first copy of a key wins: "a=1" then "A=2" leaves one entry, "a" with "1".
    const auto [where, added] =
        current->keys.emplace(line.name, static_cast<uint32_t>(current->entries.size()));
    if (added) current->entries.emplace_back(line.name, line.value);
  }
  return snapshot;
}

// Only kOk makes text usable; a failure midway can leave part of the file in it. info is filled
// once the file has been opened and fstat succeeds.
ReadStatus ReadWholeFile(const std::string& path, std::string* text, struct stat* info) {
  text->clear();
  // O_NONBLOCK so a FIFO in the file's place cannot hang the reader; regular files ignore it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::kMissing : ReadStatus::kError;
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  // Checked on the open descriptor rather than the path, so a rename in between cannot swap in
  // another file.
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) return ReadStatus::kError;
  if (static_cast<uint64_t>(info->st_size) > kMaxIniFileBytes) return ReadStatus::kError;
  text->reserve(static_cast<size_t>(info->st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::kError;
    }
    if (got == 0) break;
    // The file may grow after fstat, so the limit is applied again to the bytes really read.
    if (text->size() + static_cast<size_t>(got) > kMaxIniFileBytes) return ReadStatus::kError;
    text->append(chunk, static_cast<size_t>(got));
  }
  return ReadStatus::kOk;
}

}  // namespace ini_detail

// Each line is judged alone, so repeated sections and keys are reported here although ParseIni
// ignores them. ClassifyLine's kOther is split further into blank, comment and not read.
std::vector<IniLineReading> ReadIniLines(std::string_view text) {
  using ini_detail::IniLine;
  std::vector<IniLineReading> lines;
  ini_detail::LineSplitter splitter(ini_detail::SkipByteOrderMark(text));
  std::string_view content;
  std::string_view ending;
  while (splitter.Next(&content, &ending)) {
    IniLineReading reading;
    reading.number = static_cast<unsigned>(lines.size() + 1);
    reading.text = content;
    const std::string_view trimmed = ini_detail::TrimBlanks(content);
    const IniLine line = ini_detail::ClassifyLine(content);
    if (line.kind == IniLine::Kind::kSection) {
      reading.kind = IniLineReading::Kind::kSection;
      reading.name = line.name;
      // "[net" is still a section named "net", but marked unclosed.
      reading.unclosed = trimmed.find(']') == std::string_view::npos;
    } else if (line.kind == IniLine::Kind::kKey) {
      reading.kind = IniLineReading::Kind::kKey;
      reading.name = line.name;
      reading.value = line.value;
    } else if (trimmed.empty()) {
      reading.kind = IniLineReading::Kind::kBlank;
    } else if (trimmed.front() == ';') {
      reading.kind = IniLineReading::Kind::kComment;
    } else {
      // Such as "hello" without "=", or "=5" without a key.
      reading.kind = IniLineReading::Kind::kNotRead;
    }
    lines.push_back(reading);
  }
  return lines;
}
