// The message store: store names and the stored m-retrieve-conf of a message for phones.
#include "relay/delivery/message_store.h"

#include <sys/random.h>

#include <cstdio>
#include <string>

#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kStoreNameLength = 20;  // YYYYMMDD/HH/XXXXXXXX
constexpr int kNameDraws = 100;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string DataFolder() {
  char folder[kQuillonPathSize] = {};
  if (!GetORLIXDataDirectory(folder)) return {};
  return folder;
}

uint32_t RandomNumber() {
  uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

}  // namespace

bool StoreNameFromMessageId(std::string_view id, std::string* storeName) {
  storeName->clear();
  if (id.size() != kStoreNameLength) return false;
  const char separator = id[8];
  if (separator != '/' && separator != '-' && separator != '\\') return false;
  if (id[11] != separator) return false;
  std::string name(id);
  for (size_t i = 0; i < kStoreNameLength; ++i) {
    if (i == 8 || i == 11) {
      name[i] = '/';
    } else if (i < 11) {
      if (!IsDigit(id[i])) return false;
    } else {
      if (HexDigitOrNone(id[i]) < 0) return false;
      name[i] = CharToUpper(id[i]);
    }
  }
  *storeName = std::move(name);
  return true;
}

bool NewStoreName(std::string* storeName, uint32_t* number) {
  storeName->clear();
  const std::string root = DataFolder();
  if (root.empty()) return false;
  LocalTime now;
  GetLocalTime(&now);
  char folderText[48];
  std::snprintf(folderText, sizeof folderText, "%04u%02u%02u/%02u/", now.year, now.month, now.day, now.hour);
  const std::string folder = folderText;
  if (!IsDirectory(root + folder) && !CreateDirectoryPath(root + folder)) return false;
  for (int draw = 0; draw < kNameDraws; ++draw) {
    const uint32_t value = RandomNumber();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", value);
    const std::string name = folder + std::string(hex);
    const std::string base = root + name;
    if (PathExists(base + ".MMS") || PathExists(base + ".INI")) continue;
    *storeName = name;
    *number = value;
    return true;
  }
  return false;
}

std::string StoredMessagePath(std::string_view storeName) {
  std::string name;
  if (!StoreNameFromMessageId(storeName, &name)) return {};
  const std::string root = DataFolder();
  return root.empty() ? std::string() : root + name + ".MMS";
}
