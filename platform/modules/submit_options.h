// The options text the gateway hands a protocol engine with a submission: "name=value" items
// separated by ";", blanks trimmed, names without regard to case; unknown items are ignored.
// Header-only, for the engine modules that link nothing of the project.
#pragma once

#include <string>
#include <string_view>

struct SubmitOptions {
  std::string billingInfo;  // "BillingInfo="
  std::string localUser;    // "LocalUser="
  std::string ourMsgId;     // "OurMsgId=": the queue file's local id
};

namespace submit_options_detail {
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}
}  // namespace submit_options_detail

inline SubmitOptions ParseSubmitOptions(std::string_view options) {
  using namespace submit_options_detail;
  SubmitOptions parsed;
  while (!options.empty()) {
    const size_t end = options.find(';');
    const std::string_view item = options.substr(0, end);
    const size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view name = Trim(item.substr(0, equals));
      const std::string value(Trim(item.substr(equals + 1)));
      if (SameNoCase(name, "BillingInfo")) parsed.billingInfo = value;
      else if (SameNoCase(name, "LocalUser")) parsed.localUser = value;
      else if (SameNoCase(name, "OurMsgId")) parsed.ourMsgId = value;
    }
    if (end == std::string_view::npos) break;
    options.remove_prefix(end + 1);
  }
  return parsed;
}
