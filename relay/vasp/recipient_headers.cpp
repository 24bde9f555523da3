// Recipient headers of a queued MMS, and the sender embedded in a subject.
#include "relay/vasp/recipient_headers.h"

#include <algorithm>

#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/embed_sender_settings.h"
#include "foundation/settings/relay_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr unsigned char kBcc = 0x81;
constexpr unsigned char kCc = 0x82;
constexpr unsigned char kTo = 0x97;
constexpr unsigned char kContentType = 0x84;
constexpr unsigned char kLengthQuote = 0x1F;

constexpr size_t kWorkingSubjectMax = 149;
constexpr size_t kTagMax = 39;
constexpr size_t kComparedPrefixMax = 5;

size_t FindNoCaseIn(std::string_view text, std::string_view pattern) {
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), pattern)) return i;
  }
  return std::string_view::npos;
}

std::string_view CutAtRouteSuffix(std::string_view address) { return address.substr(0, FindNoCaseIn(address, "/TYPE=")); }

// The text of a value at [cursor, end): up to its zero octet.
std::string_view TextUpToZero(const unsigned char* cursor, const unsigned char* end) {
  const unsigned char* stop = cursor;
  while (stop < end && *stop != 0) ++stop;
  return std::string_view(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor));
}

void AddEntry(std::string_view prefix, std::string_view address, std::vector<std::string>* entries) {
  std::string entry(prefix);
  entry += RemoveControlBytes(address);
  if (entry.size() > kMaxRecipientHeaderEntry) entry.resize(kMaxRecipientHeaderEntry);
  entries->push_back(std::move(entry));
}

// One To, Cc or Bcc value starting at cursor (its end at valueEnd).
void ReadAddressValue(unsigned char code, const unsigned char* cursor, const unsigned char* valueEnd,
                      std::vector<std::string>* entries) {
  if (cursor >= valueEnd) return;
  const std::string_view prefix = code == kTo ? "TO:" : code == kCc ? "CC:" : "BCC:";
  const unsigned char first = *cursor;
  if (first == 0 || (first & 0x80) != 0) return;
  if (first >= 0x20) {
    AddEntry(prefix, CutAtRouteSuffix(TextUpToZero(cursor, valueEnd)), entries);
    return;
  }
  // Encoded-string-value: a value length, the charset (read, not applied), the text.
  ++cursor;
  const unsigned char* end = valueEnd;
  if (first == kLengthQuote) {
    const uint32_t length = WSPDecodeValueLength(cursor, valueEnd);
    end = cursor + length;
  } else {
    end = cursor + std::min<size_t>(first, static_cast<size_t>(valueEnd - cursor));
  }
  WSPDecodeInteger(cursor, end);
  if (cursor > end) cursor = end;
  const std::string_view text = TextUpToZero(cursor, end);
  AddEntry(prefix, code == kTo ? text : CutAtRouteSuffix(text), entries);
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// The working copy of the subject without an earlier "(FM:...)" tag.
std::string WithoutEarlierTag(std::string_view subject) {
  subject = subject.substr(0, kWorkingSubjectMax);
  const size_t tag = FindNoCaseIn(subject, "(FM:");
  if (tag == std::string_view::npos) return std::string(subject);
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

void ParseMMSRecipientHeaders(const unsigned char* start, const unsigned char* end,
                              std::vector<std::string>* entries) {
  if (start == nullptr || end == nullptr || entries == nullptr) return;
  const unsigned char* cursor = start;
  while (cursor < end) {
    const unsigned char code = *cursor;
    if (code == kContentType) return;
    cursor = SkipWSPFieldValue(cursor, end);
    const unsigned char* valueEnd = SkipWSPFieldValue(cursor, end);
    if (code == kTo || code == kCc || code == kBcc) ReadAddressValue(code, cursor, valueEnd, entries);
    cursor = valueEnd;
  }
}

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
