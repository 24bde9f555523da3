// The shared parts of the account list pages.
#include "gateway/admin/user_page_common.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/http/server/request_params.h"
#include "foundation/text/templates.h"

int32_t FormDecimal(const std::string& text) { return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10)); }

std::vector<std::string> RepeatedBodyValues(char* request, const char* name) {
  std::vector<std::string> values;
  // A bound on the occurrences read, so a huge body cannot keep the page busy.
  constexpr unsigned kMaxOccurrences = 100000;
  for (unsigned n = 1; n <= kMaxOccurrences; ++n) {
    char value[1024] = "";
    if (!GetBodyParameterN(request, name, n, value, sizeof(value))) {
      // An empty occurrence reads as absent: the list ends only where the next is absent too.
      if (!GetBodyParameterN(request, name, n + 1, value, sizeof(value))) break;
      continue;
    }
    const std::string cut = CutAtDash(value);
    if (!cut.empty()) values.push_back(cut);
  }
  return values;
}

void EmitUserGroupOptions(PageWriter& out, const std::string& line, const char* topToken, const char* textToken,
                          const std::vector<UserGroup>& groups, unsigned current) {
  for (const UserGroup& group : groups) {
    std::string copy = line;
    ReplaceTokenHTMLEscaped(copy, topToken, std::to_string(group.top));
    ReplaceTokenHTMLEscaped(copy, textToken, group.text);
    if (group.top == current) ReplaceToken(copy, "<OPTION VALUE=", "<OPTION SELECTED VALUE=");
    out.EmitLine(copy);
  }
}

void EmitUserOption(PageWriter& out, const std::string& line, const char* token, const std::string& entry,
                    bool chosen) {
  std::string copy = line;
  ReplaceTokenHTMLEscaped(copy, token, entry);
  if (chosen) ReplaceToken(copy, "<OPTION>", "<OPTION SELECTED>");
  out.EmitLine(copy);
}

void ShowUserDeleteConfirmation(const AdminRequest& request, const char* templateName, const char* listUrl,
                                const char* definedField, const char* usersToken, const char* groupTopToken,
                                unsigned groupTop) {
  PageTemplate page;
  if (!LoadAdminTemplate(templateName, &page)) {
    SendText(request, kUserPageMissing);
    return;
  }
  const std::vector<std::string> users = RepeatedBodyValues(request.request, definedField);
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", listUrl);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", listUrl);
    ReplaceTokenHTMLEscaped(line, groupTopToken, std::to_string(groupTop));
    if (line.find(usersToken) != std::string::npos) {
      EmitLinePerValue(w, line, usersToken, users);
      return index + 1;
    }
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kPageHead, out);
}

bool ReadPostedMessageLimits(char* request, int32_t* perDay, int32_t* perMonth) {
  if (!BodyValue(request, "MessageLimitDefault", 20).empty()) {
    *perDay = 0;
    *perMonth = 0;
    return true;
  }
  // A browser posts both text fields whenever the form shows them, empty or not.
  std::string day, month;
  const bool dayPosted = GetRequestParameter(request, "MessageLimitPerDay", &day, 19);
  const bool monthPosted = GetRequestParameter(request, "MessageLimitPerMonth", &month, 19);
  if (!dayPosted && !monthPosted) return false;
  *perDay = FormDecimal(day);
  *perMonth = FormDecimal(month);
  return true;
}
