// Page templates of the administration and user pages: a template is read whole as lines,
// and a page walks them with the shared rules: "@@BeginNoCrlf@@"/"@@EndNoCrlf@@" switch the
// line ends off and on, "@@BeginIf<Name>@@"/"@@EndIf<Name>@@" keep or drop the lines between
// them, "@@ErrorMessage@@" is the page's message, and a row block (the lines between a start
// and an end marker) is replayed once per item by walking its lines again.
//
// Subtle: marker lines are dropped whole (whatever else they hold), and a condition block
// that is never closed drops or keeps everything to the end, as a template with a lost end
// marker would; pages never see marker lines, so a row is never emitted twice by accident.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Longest template line; a longer one is broken after its last blank.
constexpr size_t kTemplateLineLength = 999;

struct PageTemplate {
  std::vector<std::string> lines;
};

// Reads the template (ReadFileLine rules, lines of up to 999 characters). False when it
// cannot be opened.
bool LoadPageTemplate(const std::string& path, PageTemplate* page);

// The page as it is built: every emitted line gets CR LF while line ends are on.
struct PageWriter {
  std::string text;
  bool lineEnds = true;
  void EmitLine(std::string_view line) {
    text += line;
    if (lineEnds) text += "\r\n";
  }
};

// One copy of line per value, token replaced HTML-escaped (a list line such as
// "<OPTION>@@Name@@</OPTION>").
void EmitLinePerValue(PageWriter& page, const std::string& line, std::string_view token,
                      const std::vector<std::string>& values);

// What the walk does with the shared markers.
struct TemplateRules {
  // "@@BeginIf<name>@@" blocks and whether their lines stay.
  std::vector<std::pair<std::string, bool>> conditions;
  // The text of "@@ErrorMessage@@" (HTML-escaped); the "Error" condition is true when it is
  // not empty unless conditions name it.
  std::string errorMessage;
};

// Handles one line of the walk and returns the index of the next line to walk: index + 1,
// or the line after a row block it consumed.
using TemplateLineHandler = std::function<size_t(size_t index, std::string& line, PageWriter& page)>;

// Walks lines [from, to) of page: the shared markers are applied and dropped, every other
// line (with "@@ErrorMessage@@" replaced) goes to handle.
void WalkTemplate(const PageTemplate& page, size_t from, size_t to, const TemplateRules& rules, PageWriter& out,
                  const TemplateLineHandler& handle);

// The first line at or after from holding marker; page.lines.size() when none.
size_t FindTemplateLine(const PageTemplate& page, size_t from, std::string_view marker);

// The lines of [from, to) each with the line-end markers applied and "@@PostURL@@" and
// "@@QuitURL@@" replaced, joined without line ends (the pages that send in steps).
std::string JoinTemplateLines(const PageTemplate& page, size_t from, size_t to, std::string_view postUrl,
                              std::string_view quitUrl);
