// The [AuthEMail] and [AuthEMailSMS] sender lists and the digit filter of list members.
#include "relay/email/sender_lists.h"

#include <cstdio>
#include <string_view>

#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/outbound_routing.h"

namespace {

constexpr unsigned kMaxEntries = 10000;
constexpr unsigned kEntrySize = 500;

bool MatchSenderList(const char* section, const char* sender, std::string* value) {
  if (sender == nullptr) return false;
  char key[32];
  char entry[kEntrySize];
  for (unsigned index = 1; index <= kMaxEntries; ++index) {
    std::snprintf(key, sizeof key, "User%u", index);
    if (ORLIXIniGetProfileString(section, key, "", entry, sizeof entry) == 0) break;
    const std::string_view text(entry);
    const size_t comma = text.find(',');
    const std::string_view pattern = text.substr(0, comma);
    if (!CheckPatternMatch(pattern, sender)) continue;
    if (comma != std::string_view::npos && value != nullptr) {
      std::string_view rest = text.substr(comma + 1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (!rest.empty()) *value = std::string(rest);
    }
    return true;
  }
  return false;
}

}  // namespace

bool CheckAuthEMail(const char* sender, std::string* value) { return MatchSenderList("AuthEMail", sender, value); }

bool CheckAuthEMailSMS(const char* sender, std::string* value) {
  return MatchSenderList("AuthEMailSMS", sender, value);
}

void StripNonDigits(std::string* number) {
  if (number == nullptr) return;
  std::string kept;
  for (size_t i = 0; i < number->size(); ++i) {
    const char c = (*number)[i];
    if ((c >= '0' && c <= '9') || (c == '+' && i == 0)) kept.push_back(c);
  }
  *number = std::move(kept);
}

void StripNonDigits(char* number) {
  if (number == nullptr) return;
  char* out = number;
  for (const char* in = number; *in != '\0'; ++in) {
    if ((*in >= '0' && *in <= '9') || (*in == '+' && in == number)) *out++ = *in;
  }
  *out = '\0';
}
