// The commented sample settings files, written from the rows: each key commented out with its
// default, after its note and what its row's fields say in words.
//
// Subtle: the text depends on the rows alone (never on the machine or the settings in use),
// because the samples kept in docs/ are compared with it.
#include "platform/settings/sample_settings.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

constexpr size_t kSampleWidth = 96;

// What the row's own fields say about its value, in words.
std::string Annotation(const SettingDecl& decl) {
  std::string words;
  auto add = [&words](const std::string& sentence) { words += (words.empty() ? "" : " ") + sentence; };
  if (decl.firstIndex != 0) {
    add("Numbered from " + std::to_string(decl.firstIndex) +
        (decl.lastIndex != 0 ? " to " + std::to_string(decl.lastIndex) : std::string(" on")) + ".");
  }
  switch (decl.kind) {
    case SettingKind::kNumber:
      if (decl.minimum == 1) add("0 reads as the default.");
      if (decl.minimum > 1) add("Below " + std::to_string(decl.minimum) + " reads as the default.");
      if (decl.maximum != UINT_MAX) add("Held at " + std::to_string(decl.maximum) + " at most.");
      if (decl.notANumberIsDefault) add("Text that is not a number reads as the default.");
      break;
    case SettingKind::kLimit: add("0 means no limit."); break;
    case SettingKind::kHexByte: add("Two hexadecimal digits."); break;
    case SettingKind::kByte: add("0 to 255; empty leaves it unset."); break;
    case SettingKind::kPortPair: add("local:remote, either may be left out."); break;
    case SettingKind::kChoice: {
      std::string list;
      for (const SettingChoice& choice : decl.choices) list += (list.empty() ? "" : " or ") + std::string(choice.word);
      add(list + ".");
      break;
    }
    case SettingKind::kText:
      if (decl.size - 1 < kSettingTextSize - 1) add("At most " + std::to_string(decl.size - 1) + " characters.");
      break;
    default: break;
  }
  if (decl.orTollan) add("Empty here: the same key under [TOLLAN].");
  if (decl.fallback != nullptr) {
    const SettingDecl& other = *decl.fallback;
    const bool elsewhere =
        other.section.name != nullptr && !setting_checks::SameNoCase(other.section.name, decl.section.name);
    add(std::string(decl.emptyIsDefault ? "Empty" : "Present but empty") + ": " +
        (elsewhere ? std::string("[") + other.section.name + "] " : std::string()) +
        SettingKey(other, other.firstIndex) + ".");
  }
  if (decl.defaultFrom != nullptr) add(std::string("Absent: the value of ") + decl.defaultFrom->key + ".");
  if (decl.use == SettingUse::kEachCall) add("Read at each use.");
  if (decl.use == SettingUse::kAtStart) add("Read at start-up only.");
  return words;
}

// Comment lines of at most kSampleWidth characters.
std::string CommentLines(const std::string& text) {
  std::string out;
  std::string line = ";";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (line.size() > 1 && line.size() + 1 + word.size() > kSampleWidth) {
      out += line + "\n";
      line = ";";
    }
    line += " " + word;
    start = end + 1;
  }
  if (line.size() > 1) out += line + "\n";
  return out;
}

std::string Described(const SettingDecl& decl) {
  const std::string annotation = Annotation(decl);
  return annotation.empty() ? decl.note : std::string(decl.note) + " " + annotation;
}

std::string SectionTitle(const SettingDecl& decl, std::string_view exampleConnection) {
  return decl.section.name != nullptr ? decl.section.name : std::string(exampleConnection);
}

}  // namespace

std::string SampleSettingsText(SettingsFile file, std::span<const SettingDecl* const> decls, std::string_view header,
                               std::string_view exampleConnection) {
  std::vector<std::string> titles;
  for (const SettingDecl* decl : decls) {
    if (decl->section.file != file) continue;
    const std::string title = SectionTitle(*decl, exampleConnection);
    if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);
  }
  std::string out(header);
  for (const std::string& title : titles) {
    out += "\n[" + title + "]\n";
    for (const SettingDecl* decl : decls) {
      if (decl->section.file != file || SectionTitle(*decl, exampleConnection) != title) continue;
      if (decl->kind == SettingKind::kSection) {
        out += CommentLines(Described(*decl));
        continue;
      }
      out += "\n" + CommentLines(Described(*decl));
      out += ";" + SettingKey(*decl, decl->firstIndex) + "=" + decl->defaultText + "\n";
    }
  }
  return out;
}
