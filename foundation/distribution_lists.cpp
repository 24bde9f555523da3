// Expansion of distribution lists in a recipient field.
//
// Subtle: list lines are read whole (up to the line reader's limit) and only then cut to 249
// characters, so the tail of an over-long line (a long display name) never turns into a
// recipient of its own.
#include "foundation/distribution_lists.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/file_helpers.h"
#include "foundation/phone_numbers.h"
#include "foundation/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kMaxItemLength = 100;
constexpr size_t kMaxListLineLength = 249;

bool IsItemSeparator(char c) { return c == ',' || c == ';' || static_cast<unsigned char>(c) < 0x20; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = CharToLower(c);
  return lower;
}

// The list file an item names, or "" when it names none (not a plain name, or no such file).
std::string FindListFile(std::string item, const char* userName) {
  if (item.find_first_of("/\\") != std::string::npos || item.find("..") != std::string::npos) {
    return "";
  }
  std::string folder = ProgramDataDirectory() + "DLists/";
  if (item[0] == '#') {
    if (item.back() != '#') item.erase(0, 1);
  } else if (userName != nullptr && *userName != '\0') {
    const std::string user = ToLowerAscii(userName);
    if (!IsSafeNameComponent(user)) return "";
    folder += user + "/";
  }
  if (item.empty()) return "";
  return ResolveNameInFolder(folder, item + ".TXT");
}

// Appends one recipient after clean-up; false when memory ran out.
bool AddRecipient(std::string recipient, StringList** recipients, char* suffix, size_t suffixSize,
                  int* added) {
  if (!ParseIPv4Address(recipient)) {
    std::string found;
    const bool wantSuffix = suffix != nullptr && suffixSize > 0 && suffix[0] == '\0';
    CleanPhoneNumber(&recipient, wantSuffix ? &found : nullptr);
    if (wantSuffix && !found.empty()) {
      const size_t length = found.size() < suffixSize - 1 ? found.size() : suffixSize - 1;
      found.copy(suffix, length);
      suffix[length] = '\0';
    }
  }
  if (recipient.empty()) return true;
  ApplyGlobalRecipPrefixConvert(&recipient);
  if (StringListAdd(recipients, recipient.c_str()) == nullptr) return false;
  ++*added;
  return true;
}

// Adds every line of an open list file; false when memory ran out.
bool AddListFile(int file, StringList** recipients, char* suffix, size_t suffixSize, int* added) {
  SkipUTF8BOM(file);
  char line[kMaxFileLineLength + 1];
  while (ReadFileLine(file, line, sizeof line)) {
    if (std::strlen(line) > kMaxListLineLength) line[kMaxListLineLength] = '\0';
    CutAtBlank(line);
    if (line[0] == '\0') continue;
    if (!AddRecipient(line, recipients, suffix, suffixSize, added)) return false;
  }
  return true;
}

}  // namespace

int ExpandDistributionLists(const char* listText, const char* userName, StringList** recipients,
                            char* suffix, size_t suffixSize) {
  if (listText == nullptr || recipients == nullptr) return 0;
  int added = 0;
  const std::string_view text(listText);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsItemSeparator(text[end])) ++end;
    std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    item = item.substr(0, kMaxItemLength);
    if (item.empty()) continue;

    const std::string listPath = FindListFile(std::string(item), userName);
    if (!listPath.empty()) {
      SharedFile listFile;
      struct stat status;
      if (OpenForReading(listPath, &listFile) == FileStatus::kOk && fstat(listFile.Fd(), &status) == 0 &&
          S_ISREG(status.st_mode)) {
        if (!AddListFile(listFile.Fd(), recipients, suffix, suffixSize, &added)) return -1;
        continue;
      }
    }
    if (!AddRecipient(std::string(item), recipients, suffix, suffixSize, &added)) return -1;
  }
  return added;
}
