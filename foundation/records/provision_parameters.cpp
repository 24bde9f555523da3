#include "foundation/records/provision_parameters.h"

#include <algorithm>
#include <charconv>
#include <span>

namespace {

constexpr size_t kNameColumn = 23;
constexpr size_t kLineWidth = 100;

// One row: the name in its column, the meaning wrapped at word ends under its own column.
void AddRow(std::string* text, const RequestParameter& row) {
  std::string line = "  " + std::string(row.name);
  line.resize(std::max(line.size() + 1, kNameColumn), ' ');
  std::string_view rest = row.meaning;
  while (!rest.empty()) {
    const size_t room = kLineWidth - line.size();
    size_t cut = rest.size();
    if (cut > room) {
      cut = rest.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) cut = rest.find(' ');
      if (cut == std::string_view::npos) cut = rest.size();
    }
    line += rest.substr(0, cut);
    *text += line + "\n";
    rest.remove_prefix(std::min(cut + 1, rest.size()));
    line.assign(kNameColumn, ' ');
  }
}

void AddList(std::string* text, std::string_view heading, std::span<const RequestParameter> rows) {
  *text += std::string(heading) + "\n";
  for (const RequestParameter& row : rows) AddRow(text, row);
}

}  // namespace

std::string ReadRequestedLimit(std::string_view name, std::string_view text, std::optional<int32_t>* limit) {
  if (text.empty()) return "";
  std::string_view digits = text;
  digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
  int32_t value = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return std::string(name) + " " + AnswerLineText(text) + " is not a whole number";
  }
  *limit = value;
  return "";
}

void ApplyRequestedLimits(const RequestedLimits& limits, int32_t* perDay, int32_t* perMonth) {
  if (limits.useDefault) {
    *perDay = 0;
    *perMonth = 0;
    return;
  }
  if (limits.perDay) *perDay = *limits.perDay;
  if (limits.perMonth) *perMonth = *limits.perMonth;
}

std::string ProvisionParametersText() {
  std::string text =
      "/PROVISION on the gateway's web port ([TOLLAN] WebPort, 8800): one change per request, GET or form\n"
      "POST, from the addresses of [TOLLAN] AdminIPAddressList (empty: any). The answer is \"OK\" (with a\n"
      "\"Credits=\" line where the account has a balance) or \"ERROR\" and the reason. A field its Type\n"
      "does not read is refused and nothing is changed; field names ignore case, Yes/No values take\n"
      "Yes, 1, True or On.\n\n";
  AddList(&text, "Every request:", kProvisionLoginParameters);
  AddList(&text, "\nType=SMS, SMS accounts:", kSmsAccountParameters);
  AddList(&text, "\nType=MMS, the relay's phone accounts:", kRelayAccountParameters);
  AddList(&text,
          "\nType=SDKLink, SDK-link registrations (no login; only from [TOLLAN] SDKLinkAllowedAddresses,\n"
          "by default this machine, and only with SDKLinkEnabled=Yes):",
          kSdkLinkParameters);
  text +=
      "\n/PROVISION? on the relay's web port ([ORLIX] WebPort, 8080): GET, the fields in the query\n"
      "string, Basic credentials of [ORLIX] AdminUser with AdminPassword (or AdminPasswordModify,\n"
      "AdminPasswordDelete), from the addresses of [ORLIX] AdminIPAddressList. The answer is \"OK\" or\n"
      "\"ERROR\" and the reason; a field it does not read, or a limit that is not a whole number, is\n"
      "refused and nothing is changed. The gateway's Type=MMS fields are taken too (Type and User mean\n"
      "nothing here) and mean the same, so one provisioning script serves both programs.\n\n";
  AddList(&text, "Fields:", kRelayProvisionParameters);
  return text;
}
