#include "relay/delivery/store/store_walk.h"

#include <cctype>
#include <thread>
#include <vector>

#include "foundation/files/spool_directories.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_main.h"

namespace {

bool AllDigits(std::string_view name, size_t length) {
  if (name.size() != length) return false;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::vector<FolderEntry> Folders(const std::string& folder, size_t digits) {
  std::vector<FolderEntry> entries;
  std::vector<FolderEntry> folders;
  if (!FindFiles(folder + "*", &entries, false, FolderDetail::kDirectoriesOnly)) return folders;
  for (FolderEntry& entry : entries) {
    if (entry.isDirectory && AllDigits(entry.name, digits)) folders.push_back(std::move(entry));
  }
  return folders;
}

}  // namespace

void WalkMessageStatusFiles(const std::function<bool(const std::string& path, std::string_view storeName)>& visit) {
  char data[kQuillonPathSize] = {};
  if (!GetORLIXDataDirectory(data)) return;
  std::string root = data;
  if (root.empty()) return;
  if (root.back() != '/') root += '/';
  for (const FolderEntry& day : Folders(root, 8)) {
    for (const FolderEntry& hour : Folders(root + day.name + "/", 2)) {
      const std::string folder = root + day.name + "/" + hour.name + "/";
      std::vector<FolderEntry> files;
      if (!FindFiles(folder + "*.INI", &files, false, FolderDetail::kNamesAndTypes)) continue;
      for (const FolderEntry& file : files) {
        if (RelayStopRequested()) return;
        if (file.isDirectory) continue;
        const std::string storeName = day.name + "/" + hour.name + "/" + file.name.substr(0, file.name.size() - 4);
        if (!visit(folder + file.name, storeName)) return;
        std::this_thread::yield();
      }
    }
  }
}
