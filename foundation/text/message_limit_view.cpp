// The message limits of the account forms (see message_limit_view.h).
#include "foundation/text/message_limit_view.h"

#include <algorithm>

#include "foundation/text/templates.h"

MessageLimitView ViewMessageLimits(int64_t defaultPerDay, int64_t defaultPerMonth, int32_t perDay,
                                   int32_t perMonth) {
  MessageLimitView view;
  view.defaultPerDay = static_cast<int32_t>(std::max<int64_t>(defaultPerDay, 0));
  view.defaultPerMonth = static_cast<int32_t>(std::max<int64_t>(defaultPerMonth, 0));
  view.enabled = true;
  // An account with one limit of its own is held to it (a 0 takes only that limit's default),
  // so the form shows both its values: ticking the default box there, or posting the defaults
  // back, would drop the limit it has.
  view.useDefault = (perDay == 0 && perMonth == 0) ||
                    (perDay == view.defaultPerDay && perMonth == view.defaultPerMonth);
  view.perDay = view.useDefault ? view.defaultPerDay : perDay;
  view.perMonth = view.useDefault ? view.defaultPerMonth : perMonth;
  return view;
}

void ReplaceMessageLimitTokens(std::string& line, const MessageLimitView& limits) {
  ReplaceTokenHTMLEscaped(line, "@@DefaultMessageLimitPerDay@@", std::to_string(limits.defaultPerDay));
  ReplaceTokenHTMLEscaped(line, "@@DefaultMessageLimitPerMonth@@", std::to_string(limits.defaultPerMonth));
  ReplaceTokenHTMLEscaped(line, "@@MessageLimitPerDay@@", std::to_string(limits.perDay));
  ReplaceTokenHTMLEscaped(line, "@@MessageLimitPerMonth@@", std::to_string(limits.perMonth));
  ReplaceTokenHTMLEscaped(line, "@@CheckedIfMessageLimitDefault@@", limits.useDefault ? "CHECKED" : "");
}
