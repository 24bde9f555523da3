// Mailbox settings, address-book look-ups, reply tags and distribution list members.
#include "relay/email/address_lists.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "foundation/base/settings_source.h"
#include "foundation/files/distribution_lists.h"
#include "foundation/files/file_helpers.h"
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/email/sender_lists.h"

namespace {

constexpr size_t kMailboxValueSize = 500;
constexpr size_t kListLineLength = 499;

// A name from mail that may stand for one folder or file: no separators, NUL or "..".
bool IsListName(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name != "." && name.find("..") == std::string_view::npos;
}

std::string ReadMailboxKey(uint32_t kind, const char* key, const char* defaultValue) {
  const SettingDecl& nameRow = kind == kSmsMailbox ? kSmsMailboxSetting : kMmsMailboxSetting;
  const std::string mailbox = ReadGatewaySetting(nameRow).text;
  if (mailbox.empty()) return "";
  const std::string section = "Mailbox-" + mailbox;
  std::string value(kMailboxValueSize, '\0');
  const unsigned length = ORLIXIniGetProfileString(section.c_str(), key, defaultValue != nullptr ? defaultValue : "",
                                                    value.data(), kMailboxValueSize);
  value.resize(length);
  return value;
}

}  // namespace

std::string GetMailboxSetting(uint32_t kind, const char* key, const char* defaultValue) {
  const uint32_t own = kind & ~kMailboxFallBack;
  std::string value = ReadMailboxKey(own, key, defaultValue);
  if (value.empty() && (kind & kMailboxFallBack) != 0) {
    value = ReadMailboxKey(own == kSmsMailbox ? kMmsMailbox : kSmsMailbox, key, defaultValue);
  }
  if (value.empty() && defaultValue != nullptr) value = defaultValue;
  return value;
}

void GetMailboxSetting(uint32_t kind, const char* key, const char* defaultValue, char* output, size_t outputSize) {
  if (output == nullptr || outputSize == 0) return;
  const std::string value = GetMailboxSetting(kind, key, defaultValue);
  const size_t length = value.size() < outputSize - 1 ? value.size() : outputSize - 1;
  std::memcpy(output, value.data(), length);
  output[length] = '\0';
}

bool FindAddressListEntry(std::string_view number, std::string_view list, std::string* value) {
  if (value == nullptr) return false;
  value->clear();
  const std::string owner = IsListName(list) ? std::string(list) : "";
  return LookupDistributionListName(std::string(number).c_str(), owner.c_str(), value);
}

bool FindAddressListNumber(std::string_view name, std::string_view list, std::string* number) {
  if (number == nullptr) return false;
  number->clear();
  const std::string owner = IsListName(list) ? std::string(list) : "";
  return LookupDistributionListNumber(std::string(name).c_str(), owner.c_str(), number);
}

bool ParseAddressPrefix(std::string* text, std::string* tag) {
  if (tag != nullptr) tag->clear();
  if (text == nullptr) return false;
  size_t start = 0;
  while (start < text->size() && ((*text)[start] == ' ' || (*text)[start] == '\t')) ++start;
  size_t blank = start;
  while (blank < text->size() && (*text)[blank] != ' ' && (*text)[blank] != '\t') ++blank;
  if (blank >= text->size() || blank == start || (*text)[blank - 1] != ':') return false;
  if (blank >= 9) return false;
  if (tag != nullptr) *tag = text->substr(0, blank);
  size_t rest = blank;
  while (rest < text->size() && ((*text)[rest] == ' ' || (*text)[rest] == '\t')) ++rest;
  if (rest >= text->size()) {
    text->resize(blank);
    return false;
  }
  text->erase(0, rest);
  return true;
}

bool RelaySkipUTF8BOM(int file) { return SkipUTF8BOM(file); }

bool ReadDistributionListMembers(const std::string& path, std::vector<std::string>* members) {
  if (members == nullptr) return false;
  SharedFile file;
  if (path.empty() || OpenForReading(path, &file) != FileStatus::kOk) return false;
  RelaySkipUTF8BOM(file.Fd());
  char line[kMaxFileLineLength + 1];
  while (ReadFileLine(file.Fd(), line, sizeof line)) {
    if (std::strlen(line) > kListLineLength) line[kListLineLength] = '\0';
    std::string member(line);
    const size_t blank = member.find_first_of(" \t");
    if (blank != std::string::npos) member.resize(blank);
    StripNonDigits(&member);
    if (!member.empty() && member != "+") members->push_back(std::move(member));
  }
  return true;
}

std::string FindDistributionListFile(std::string_view owner, std::string_view list) {
  if (!IsListName(list) || (!owner.empty() && !IsListName(owner))) return "";
  std::string folder = ProgramDataDirectory() + "DLists/";
  if (!owner.empty()) {
    const std::string ownerFolder = ResolveNameInFolder(folder, owner);
    if (ownerFolder.empty()) return "";
    folder = ownerFolder + "/";
  }
  const std::string path = ResolveNameInFolder(folder, std::string(list) + ".TXT");
  struct stat status;
  if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  return path;
}
