// Expansion of distribution lists in a recipient field.
//
// Subtle: list lines are read whole (up to the line reader's limit) and only then cut to 249
// characters, so the tail of an over-long line (a long display name) never turns into a
// recipient of its own.
#include "foundation/files/distribution_lists.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files/file_helpers.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/files/watched_names.h"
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

// The list files of the folders one expansion looks at: the folders' names are kept between
// requests (a request naming thousands of numbers would otherwise look each one up on disk,
// and every request would read the list folders again).
class ListFolders {
 public:
  // The path of name in folder (exact spelling first, else in other letter case), or "".
  std::string Find(const std::string& folder, const std::string& name) {
    return ResolveNameInWatchedFolder(folder, name);
  }
};

// The list file an item names, or "" when it names none (not a plain name, or no such file).
std::string FindListFile(std::string item, const char* userName, ListFolders& folders) {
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
  if (item.empty() || !IsSafeNameComponent(item + ".TXT")) return "";
  return folders.Find(folder, item + ".TXT");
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
  if (IsEmptyAfterCleanUp(recipient)) return true;  // "+" or "../x" names nobody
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

// One entry "<number> - <name>" of an address book.
struct AddressBookEntry {
  std::string number;
  std::string name;
};

// The first entry of one address book that match accepts; false when none does or there is
// no book.
template <typename Match>
bool FindInAddressBook(const std::string& folder, Match match, AddressBookEntry* found) {
  const std::string path = ResolveNameInFolder(folder, "ADDRESS.LST");
  SharedFile book;
  if (path.empty() || OpenForReading(path, &book) != FileStatus::kOk) return false;
  SkipUTF8BOM(book.Fd());
  char line[kMaxFileLineLength + 1];
  while (ReadFileLine(book.Fd(), line, sizeof line)) {
    const std::string_view entry(line);
    const size_t dash = entry.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::string_view number = Trim(entry.substr(0, dash));
    const std::string_view name = Trim(entry.substr(dash + 3));
    if (!number.empty() && match(number, name)) {
      *found = {std::string(number), std::string(name)};
      return true;
    }
  }
  return false;
}

// The name of the address in one address book, or "" (also when there is no book).
std::string FindNameInAddressBook(const std::string& folder, std::string_view address) {
  AddressBookEntry found;
  const auto byNumber = [&](std::string_view number, std::string_view) { return PhoneNumbersMatch(number, address); };
  return FindInAddressBook(folder, byNumber, &found) ? found.name : "";
}

// The number filed for a name in one address book, or "" (also when there is no book).
std::string FindNumberInAddressBook(const std::string& folder, std::string_view wanted) {
  AddressBookEntry found;
  const auto byName = [&](std::string_view, std::string_view name) { return EqualsNoCase(name, wanted); };
  return FindInAddressBook(folder, byName, &found) ? found.number : "";
}

}  // namespace

bool LookupDistributionListNumber(const char* name, const char* owner, std::string* number) {
  if (number == nullptr) return false;
  number->clear();
  const std::string_view wanted = Trim(name != nullptr ? name : "");
  if (wanted.empty()) return false;
  const std::string lists = ProgramDataDirectory() + "DLists/";
  const std::string user = ToLowerAscii(owner != nullptr ? owner : "");
  if (!user.empty() && IsSafeNameComponent(user)) *number = FindNumberInAddressBook(lists + user + "/", wanted);
  if (number->empty()) *number = FindNumberInAddressBook(lists, wanted);
  return !number->empty();
}

bool LookupDistributionListName(const char* address, const char* owner, std::string* name) {
  if (name == nullptr) return false;
  name->clear();
  const std::string_view number = Trim(address != nullptr ? address : "");
  if (number.empty()) return false;
  const std::string lists = ProgramDataDirectory() + "DLists/";
  const std::string user = ToLowerAscii(owner != nullptr ? owner : "");
  if (!user.empty() && IsSafeNameComponent(user)) *name = FindNameInAddressBook(lists + user + "/", number);
  if (name->empty()) *name = FindNameInAddressBook(lists, number);
  return !name->empty();
}

int ExpandDistributionLists(const char* listText, const char* userName, StringList** recipients,
                            char* suffix, size_t suffixSize) {
  if (listText == nullptr || recipients == nullptr) return 0;
  int added = 0;
  ListFolders folders;
  const std::string_view text(listText);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsItemSeparator(text[end])) ++end;
    std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    item = item.substr(0, kMaxItemLength);
    if (item.empty()) continue;

    const std::string listPath = FindListFile(std::string(item), userName, folders);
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
