#include "relay/foundation/relay_upkeep.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/accounting/user_state.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/upkeep/housekeeping.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_main.h"

namespace {

constexpr uint32_t kMergeOpenWaitMs = 30000;
constexpr size_t kQuotaBytes = kQuotaDaySlots * sizeof(uint32_t);

// Up to 366 counts from the file's start; missing ones stay 0.
std::vector<uint32_t> ReadCounts(int fd) {
  std::vector<uint32_t> counts(kQuotaDaySlots, 0);
  size_t have = 0;
  while (have < kQuotaBytes) {
    const ssize_t got = pread(fd, reinterpret_cast<char*>(counts.data()) + have, kQuotaBytes - have, have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  return counts;
}

void MergeQuotaFile(const std::string& source, const std::string& target) {
  SharedFile into;
  if (CreateFileWithRetry(target, FileOpenMode::kOpenAlways, kMergeOpenWaitMs, &into) != FileStatus::kOk) {
    WriteDebugLogF("MoveORLIXUsersFiles", "Cannot open %s", target.c_str());
    return;
  }
  SharedFile from;
  if (CreateFileWithRetry(source, FileOpenMode::kOpenExisting, kMergeOpenWaitMs, &from) != FileStatus::kOk) return;
  std::vector<uint32_t> counts = ReadCounts(into.Fd());
  const std::vector<uint32_t> old = ReadCounts(from.Fd());
  for (size_t day = 0; day < counts.size(); ++day) counts[day] = std::max(counts[day], old[day]);
  if (pwrite(into.Fd(), counts.data(), kQuotaBytes, 0) != static_cast<ssize_t>(kQuotaBytes)) {
    WriteDebugLogF("MoveORLIXUsersFiles", "Cannot write %s", target.c_str());
    return;  // the old file stays for the next start
  }
  into.Close();
  from.Close();
  unlink(source.c_str());
}

// Each entry "<number>-<anything><extension>" of the old folder, in listing order.
void MoveFiles(const std::string& folder, const char* mask, bool merge) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + mask, &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (RelayStopRequested()) return;
    const size_t dash = entry.name.find('-');
    if (entry.isDirectory || dash == std::string::npos || dash == 0) continue;
    const std::string account = GetORLIXUserDirectory(entry.name.substr(0, dash));
    if (account.empty()) continue;
    const std::string source = folder + entry.name;
    const std::string target = account + entry.name;
    if (!PathExists(target)) {
      if (rename(source.c_str(), target.c_str()) != 0) {
        WriteDebugLogF("MoveORLIXUsersFiles", "Cannot move %s", source.c_str());
      }
    } else if (merge) {
      MergeQuotaFile(source, target);
    } else {
      unlink(source.c_str());
    }
  }
}

}  // namespace

void RelayCheckDatabaseIntegrity(const std::string& path) {
  if (BindSqlLibrary() == nullptr || !PathExists(path)) return;
  using TestDatabase = int (*)(const char*);
  const auto test = ModuleEntryAs<TestDatabase>(BoundModule::kVeldra, "sqlTestDatabaseOK");
  if (test == nullptr) return;
  WriteDebugLog("CheckDatabaseIntegrity", path.c_str());
  if (test(path.c_str()) != 0) return;
  RebuildDatabase(path);
}

void MoveOldLayoutUserFiles() {
  char data[kQuillonPathSize];
  GetProgramDataDirectory(data);
  const std::string folder = std::string(data) + "ORLIXUsers/";
  MoveFiles(folder, "*.QTA", true);
  MoveFiles(folder, "*.ERR", false);
}
