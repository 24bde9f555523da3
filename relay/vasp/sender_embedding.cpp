// The "(FM:sender)" tag in front of a subject, for routes that force their own sender.
#include <string>

#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/embed_sender_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"
#include "relay/vasp/recipient_headers.h"

namespace {

constexpr size_t kWorkingSubjectMax = 149;
constexpr size_t kTagMax = 39;
constexpr size_t kComparedPrefixMax = 5;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// The working copy of the subject without an earlier "(FM:...)" tag.
std::string WithoutEarlierTag(std::string_view text) {
  const std::string copy(text.substr(0, kWorkingSubjectMax));
  const char* found = FindNoCase(copy.c_str(), "(FM:");
  if (found == nullptr) return copy;
  const std::string_view subject = copy;
  const size_t tag = static_cast<size_t>(found - copy.c_str());
  const std::string_view prefix = subject.substr(0, tag);
  std::string_view compared;
  if (prefix.size() <= kComparedPrefixMax) {
    compared = prefix;
    while (!compared.empty() && IsBlankOrControl(compared.back())) compared.remove_suffix(1);
  }
  std::string_view after = subject.substr(tag + 4);
  const size_t close = after.find(')');
  after = close == std::string_view::npos ? std::string_view() : after.substr(close + 1);
  while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
  if (!compared.empty() && StartsWithNoCase(after, compared)) return std::string(after);
  return std::string(prefix) + std::string(after);
}

// The sender as the tag shows it: without the domain when that is the relay's own.
std::string TaggedSender(std::string_view sender) {
  const size_t at = sender.find('@');
  if (at == std::string_view::npos) return std::string(sender);
  std::string domain = ReadGatewaySetting(kEmbedSenderDomainSetting).text;
  if (domain.empty()) domain = ReadGatewaySetting(OrlixDomainNameSetting()).text;
  if (EqualsNoCase(sender.substr(at + 1), domain)) return std::string(sender.substr(0, at));
  return std::string(sender);
}

void SwitchEmbeddingOn() {
  if (ReadGatewaySetting(kEmbedSenderAddressSetting).Yes()) return;
  ORLIXIniWriteProfileString(kEmbedSenderAddressSetting.section.name, kEmbedSenderAddressSetting.key, "Yes");
}

}  // namespace

void EmbedSenderAddress(std::string_view sender, std::string* subject) {
  if (subject == nullptr) return;
  SwitchEmbeddingOn();
  const std::string rest = WithoutEarlierTag(*subject);
  std::string result = "(FM:" + RemoveControlBytes(TaggedSender(sender));
  if (result.size() > kTagMax) result.resize(kTagMax);
  result += ')';
  if (result.size() < kMaxEmbeddedSubject) {
    result += ' ';
    result += rest.substr(0, kMaxEmbeddedSubject - result.size());
  }
  *subject = std::move(result);
}
