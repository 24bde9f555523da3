// The in-memory INI text of queue entries: look-ups, section lists, in-place edits and the
// one write-back.
#include "relay/vasp/mem_ini.h"

#include <strings.h>

#include <algorithm>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Length of the line end at pos: LF, CR, CR LF, CR CR or CR CR LF; 0 at the end of the text.
size_t LineEndLength(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  if (text[pos] == '\n') return 1;
  size_t length = 1;
  if (pos + length < text.size() && text[pos + length] == '\r') ++length;
  if (pos + length < text.size() && text[pos + length] == '\n') ++length;
  return length;
}

// One line of the text: [begin, end) without its line end, next = the following line's start.
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
};

Line LineAt(std::string_view text, size_t begin) {
  Line line;
  line.begin = begin;
  size_t end = begin;
  while (end < text.size() && !IsLineBreak(text[end])) ++end;
  line.end = end;
  line.next = end + LineEndLength(text, end);
  return line;
}

// The part of a line that is looked at.
std::string_view Visible(std::string_view text, const Line& line) {
  return text.substr(line.begin, std::min(line.end - line.begin, kMemIniLineMax));
}

std::string Bracketed(std::string_view section) {
  std::string name = "[";
  name.append(section.substr(0, kMemIniSectionNameMax));
  name += ']';
  return name;
}

bool StartsSection(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == '[';
}

// The section's lines: [first, stop), stop being the next header line's start or the end.
struct SectionSpan {
  bool found = false;
  size_t first = 0;
  size_t stop = 0;
};

// The section's header is the first line that begins (after blanks and tabs) with its
// bracketed name; the rest of that line is ignored.
SectionSpan FindSection(std::string_view text, std::string_view section) {
  SectionSpan span;
  const std::string header = Bracketed(section);
  size_t pos = 0;
  while (pos < text.size() && !span.found) {
    const Line line = LineAt(text, pos);
    std::string_view visible = Visible(text, line);
    while (!visible.empty() && (visible.front() == ' ' || visible.front() == '\t')) visible.remove_prefix(1);
    if (visible.size() >= header.size() && strncasecmp(visible.data(), header.data(), header.size()) == 0) {
      span.found = true;
    }
    pos = line.next;
  }
  if (!span.found) return span;
  span.first = pos;
  while (pos < text.size()) {
    const Line line = LineAt(text, pos);
    if (StartsSection(Visible(text, line))) break;
    pos = line.next;
  }
  span.stop = std::min(pos, text.size());
  return span;
}

// A key line: the key (any case) and '=' at once.
bool IsKeyLine(std::string_view line, std::string_view key) {
  return !key.empty() && line.size() > key.size() && line[key.size()] == '=' &&
         strncasecmp(line.data(), key.data(), key.size()) == 0;
}

// The key's line in the section, or npos for its begin.
Line FindKeyLine(std::string_view text, const SectionSpan& span, std::string_view key, bool* found) {
  *found = false;
  for (size_t pos = span.first; pos < span.stop;) {
    const Line line = LineAt(text, pos);
    if (IsKeyLine(Visible(text, line), key)) {
      *found = true;
      return line;
    }
    if (line.next == pos) break;
    pos = line.next;
  }
  return Line{};
}

bool IsBlankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string Cut(std::string_view text, size_t resultSize) {
  if (resultSize == 0) return {};
  return std::string(text.substr(0, resultSize - 1));
}

}  // namespace

std::string MemIniGetString(std::string_view section, std::string_view key, std::string_view defaultText,
                            size_t resultSize, const std::string* text) {
  if (text == nullptr) return Cut(defaultText, resultSize);
  const SectionSpan span = FindSection(*text, section);
  if (!span.found) return Cut(defaultText, resultSize);
  bool found = false;
  const Line line = FindKeyLine(*text, span, key, &found);
  if (!found) return Cut(defaultText, resultSize);
  return Cut(Visible(*text, line).substr(key.size() + 1), resultSize);
}

std::vector<std::string> MemIniGetSection(std::string_view section, size_t resultSize, const std::string* text) {
  std::vector<std::string> lines;
  if (text == nullptr || resultSize < 2) return lines;
  const SectionSpan span = FindSection(*text, section);
  if (!span.found) return lines;
  size_t used = 0;
  for (size_t pos = span.first; pos < span.stop;) {
    const Line line = LineAt(*text, pos);
    const std::string_view visible = Visible(*text, line);
    if (!visible.empty() && !IsBlankLine(visible) && used + visible.size() < resultSize - 1) {
      lines.emplace_back(visible);
      used += visible.size() + 1;
    }
    if (line.next == pos) break;
    pos = line.next;
  }
  return lines;
}

bool MemIniSetString(std::string_view section, std::string_view key, std::string_view value, std::string* text) {
  if (text == nullptr || key.empty() || ContainsControlByte(key) || key.find('=') != std::string_view::npos) {
    return false;
  }
  // A value from a peer (an error text) must not add a line of its own.
  const std::string clean = EscapeLineValue(value);
  const std::string original = *text;
  SectionSpan span = FindSection(*text, section);
  if (!span.found) {
    if (clean.empty()) return false;
    *text += "\r\n" + Bracketed(section) + "\r\n";
    span = FindSection(*text, section);
  }
  bool found = false;
  const Line line = FindKeyLine(*text, span, key, &found);
  const std::string replacement = clean.empty() ? std::string() : std::string(key) + "=" + clean + "\r\n";
  if (found) {
    text->replace(line.begin, line.next - line.begin, replacement);
  } else if (!clean.empty()) {
    if (span.stop >= text->size()) {
      if (text->empty() || text->back() != '\n') *text += "\r\n";
      *text += replacement;
    } else {
      text->insert(span.stop, replacement);
    }
  }
  return *text != original;
}

bool MemIniSetString(std::string_view section, std::string_view key, std::string_view value, MemIniText* ini) {
  if (ini == nullptr) return false;
  const bool changed = MemIniSetString(section, key, value, &ini->text);
  if (changed) ini->dirty = true;
  return changed;
}

bool SaveIniData(const std::string& path, const std::string* text) {
  if (text == nullptr) return true;
  WriteDebugLog("SaveIniData", EscapeLineValue(*text).c_str());
  SharedFile file;
  FileStatus status = CreateAlwaysFile(path, &file);
  if (status != FileStatus::kOk) {
    WriteDebugLogF("SaveIniData", "Unable to write %s", EscapeLineValue(path).c_str());
    return false;
  }
  if (!WriteFully(file.Fd(), text->data(), text->size())) {
    file.Abandon();
    WriteDebugLogF("SaveIniData", "Unable to write %s", EscapeLineValue(path).c_str());
    return false;
  }
  status = file.Close();
  if (status != FileStatus::kOk) {
    WriteDebugLogF("SaveIniData", "Unable to publish %s", EscapeLineValue(path).c_str());
    return false;
  }
  return true;
}

bool SaveIniData(const SharedFile& claim, const std::string* text) { return SaveIniData(claim.Path(), text); }

void CursorAppendBytes(std::string* cursor, const void* bytes, size_t count) {
  if (cursor == nullptr || count == 0) return;
  cursor->append(static_cast<const char*>(bytes), count);
}

void CursorAppendString(std::string* cursor, std::string_view text) {
  CursorAppendBytes(cursor, text.data(), text.size());
}
