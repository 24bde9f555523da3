// Merging repeated recipients of a submission and its recipient cap.
#include "relay/delivery/routing/submission_recipients.h"

#include <cctype>
#include <unordered_set>

#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "relay/delivery/shared/delivery_call.h"

namespace {

bool ShownOnly(const MmsRecipientEntry& entry) { return entry.prefix == "D-TO" || entry.prefix == "D-CC"; }

std::string Folded(const MmsRecipientEntry& entry) {
  std::string key = entry.address + (entry.hasRoute ? "/TYPE=" + entry.route : std::string());
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

size_t MergeRepeatedRecipients(std::vector<std::string>* lines) {
  std::unordered_set<std::string> named;
  size_t kept = 0;
  std::vector<std::string> merged;
  merged.reserve(lines->size());
  for (std::string& line : *lines) {
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const MmsRecipientEntry entry = SplitRecipientEntry(std::string_view(line).substr(at));
    if (!ShownOnly(entry)) {
      if (!named.insert(Folded(entry)).second) continue;
      ++kept;
    }
    merged.push_back(std::move(line));
  }
  *lines = std::move(merged);
  return kept;
}

size_t SubmissionRecipientLimit() {
  return static_cast<size_t>(ReadGatewaySetting(kMmsMaxRecipientsSetting).number);
}

bool MergeWithinRecipientLimit(std::vector<std::string>* lines) {
  return MergeRepeatedRecipients(lines) <= SubmissionRecipientLimit();
}

std::string TooManyRecipientsText() {
  return "Too many recipients (at most " + std::to_string(SubmissionRecipientLimit()) + ")";
}
