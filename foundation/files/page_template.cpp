// The template walk of the pages (see page_template.h).
#include "foundation/files/page_template.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "foundation/files/file_helpers.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"

namespace {

bool Holds(const std::string& line, std::string_view marker) { return line.find(marker) != std::string::npos; }

// The condition named by a "@@BeginIf...@@" or "@@EndIf...@@" marker on the line, if any.
bool ConditionMarker(const std::string& line, const char* prefix, std::string* name) {
  const size_t at = line.find(prefix);
  if (at == std::string::npos) return false;
  const size_t start = at + strlen(prefix);
  const size_t end = line.find("@@", start);
  if (end == std::string::npos) return false;
  *name = line.substr(start, end - start);
  return true;
}

bool ConditionHolds(const TemplateRules& rules, const std::string& name) {
  for (const auto& [condition, holds] : rules.conditions) {
    if (EqualsNoCase(condition, name)) return holds;
  }
  if (EqualsNoCase(name, "Error")) return !rules.errorMessage.empty();
  return true;
}

}  // namespace

bool LoadPageTemplate(const std::string& path, PageTemplate* page) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  page->lines.clear();
  char line[kTemplateLineLength + 1];
  while (ReadFileLine(file, line, sizeof(line))) page->lines.emplace_back(line);
  close(file);
  return true;
}

void WalkTemplate(const PageTemplate& page, size_t from, size_t to, const TemplateRules& rules, PageWriter& out,
                  const TemplateLineHandler& handle) {
  // Names of the open condition blocks that drop their lines.
  std::vector<std::string> dropping;
  size_t index = from;
  while (index < to && index < page.lines.size()) {
    const std::string& text = page.lines[index];
    std::string name;
    if (Holds(text, "@@BeginNoCrlf@@")) {
      if (dropping.empty()) out.lineEnds = false;
      ++index;
      continue;
    }
    if (Holds(text, "@@EndNoCrlf@@")) {
      if (dropping.empty()) out.lineEnds = true;
      ++index;
      continue;
    }
    if (ConditionMarker(text, "@@BeginIf", &name)) {
      if (!dropping.empty() || !ConditionHolds(rules, name)) dropping.push_back(name);
      ++index;
      continue;
    }
    if (ConditionMarker(text, "@@EndIf", &name)) {
      if (!dropping.empty() && EqualsNoCase(dropping.back(), name)) dropping.pop_back();
      ++index;
      continue;
    }
    if (!dropping.empty()) {
      ++index;
      continue;
    }
    std::string line = text;
    if (Holds(line, "@@ErrorMessage@@")) ReplaceTokenHTMLEscaped(line, "@@ErrorMessage@@", rules.errorMessage);
    const size_t next = handle(index, line, out);
    index = next > index ? next : index + 1;
  }
}

void EmitLinePerValue(PageWriter& page, const std::string& line, std::string_view token,
                      const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    std::string copy = line;
    ReplaceTokenHTMLEscaped(copy, token, value);
    page.EmitLine(copy);
  }
}

size_t FindTemplateLine(const PageTemplate& page, size_t from, std::string_view marker) {
  for (size_t i = from; i < page.lines.size(); ++i) {
    if (Holds(page.lines[i], marker)) return i;
  }
  return page.lines.size();
}

std::string JoinTemplateLines(const PageTemplate& page, size_t from, size_t to, std::string_view postUrl,
                              std::string_view quitUrl) {
  PageWriter out;
  out.lineEnds = false;
  WalkTemplate(page, from, to, TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& writer) {
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", postUrl);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", quitUrl);
    writer.text += line;
    return index + 1;
  });
  return out.text;
}
