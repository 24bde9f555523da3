// The VASP queue's folders, names, recipient lines, per-entry lock and the opening, reading
// and settling of one entry pair.
#include "relay/vasp/vasp_queue_entry.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kVaspQueueEntryTag[] = "ThreadProcessVASPQ";
constexpr char kDeleteTag[] = "ThreadProcessVASPQ: Delete";

// This process's entries in work, by folded bare .MMS name.
std::mutex g_entryLock;
std::set<std::string> g_entriesInWork;

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

std::string_view BareName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FolderPart(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

size_t VaspQueueEntryFindNoCase(std::string_view text, std::string_view pattern) {
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  }
  return std::string_view::npos;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

int64_t AgeSeconds(FileTime time) {
  const FileTime now = GetSystemTimeAsFileTime();
  return now > time ? static_cast<int64_t>((now - time) / kFileTimeUnitsPerSecond) : 0;
}

// Removes the sub-folder when it holds nothing and has not changed for five minutes.
void RemoveIdleBulkFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(path + "/*", &entries, true, FolderDetail::kNamesAndTypes)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.name != "." && entry.name != "..") return;
  }
  FileTime changed = 0;
  if (!GetFileLastWriteTime(path, &changed) || AgeSeconds(changed) <= kVaspBulkFolderIdleSeconds) return;
  if (::rmdir(path.c_str()) == 0) WriteDebugLogF(kVaspQueueEntryTag, "Removed empty folder %s", EscapeLineValue(path).c_str());
}

void AddFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>* out) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + "*.MMS", &entries, false, FolderDetail::kNamesAndTypes)) return;
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory && entry.name != "." && entry.name != "..") out->push_back(prefix + entry.name);
  }
}

// "NAME" or "SUB/NAME": one or two safe components, so nothing leads out of the queue.
bool IsQueueRelativePath(std::string_view path) {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return IsSafeNameComponent(path);
  return IsSafeNameComponent(path.substr(0, slash)) && IsSafeNameComponent(path.substr(slash + 1));
}

}  // namespace

std::string GetVASPQueueDirectory() {
  char folder[kQuillonPathSize] = "";
  LocateVASPQDirectory(folder);
  return folder;
}

std::string VaspIniNameFor(std::string_view mmsName) {
  const size_t slash = mmsName.find_last_of("/\\");
  const size_t dot = mmsName.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string(mmsName) + ".INI";
  }
  return std::string(mmsName.substr(0, dot)) + ".INI";
}

bool IsVaspBulkFolderName(std::string_view name) {
  if (name.size() != 8) return false;
  for (char c : name) {
    if (HexDigitOrNone(c) < 0) return false;
  }
  return true;
}

bool ScanVaspQueue(const std::string& folder, std::vector<std::string>* relativePaths) {
  relativePaths->clear();
  std::vector<FolderEntry> folders;
  if (!FindFiles(folder + "*", &folders, false, FolderDetail::kDirectoriesOnly)) return false;
  AddFiles(folder, "", relativePaths);
  for (const FolderEntry& entry : folders) {
    if (!entry.isDirectory || !IsVaspBulkFolderName(entry.name)) continue;
    const size_t before = relativePaths->size();
    AddFiles(folder + entry.name + "/", entry.name + "/", relativePaths);
    if (relativePaths->size() == before) RemoveIdleBulkFolder(folder + entry.name);
  }
  return true;
}

bool ParseVaspRecipientLine(std::string_view line, VaspRecipientLine* out) {
  *out = VaspRecipientLine{};
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  out->key = std::string(line.substr(0, equals));
  const std::string_view value = line.substr(equals + 1, kVaspRecipientValueMax);
  const size_t type = VaspQueueEntryFindNoCase(value, "/TYPE=");
  if (type == std::string_view::npos) {
    out->address = std::string(value);
    return true;
  }
  out->address = std::string(value.substr(0, type));
  out->type = std::string(value.substr(type + 6));
  if (StartsNoCase(out->type, "VASP:")) {
    out->routeList = out->type.substr(5);
    out->hasRouteList = true;
  }
  return true;
}

bool VaspRouteListNames(std::string_view routeList, std::string_view route) {
  size_t start = 0;
  while (start <= routeList.size()) {
    size_t end = routeList.find(':', start);
    if (end == std::string_view::npos) end = routeList.size();
    const std::string_view name = routeList.substr(start, end - start);
    if (!name.empty() && name.size() == route.size() && strncasecmp(name.data(), route.data(), route.size()) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

VaspEntryLock& VaspEntryLock::operator=(VaspEntryLock&& other) noexcept {
  if (this != &other) {
    Release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

bool VaspEntryLock::TryAcquire(std::string_view mmsName) {
  if (Held()) return false;
  std::string key = Folded(BareName(mmsName));
  if (key.empty()) return false;
  std::lock_guard<std::mutex> guard(g_entryLock);
  if (!g_entriesInWork.insert(key).second) return false;
  key_ = std::move(key);
  return true;
}

void VaspEntryLock::Release() {
  if (key_.empty()) return;
  std::lock_guard<std::mutex> guard(g_entryLock);
  g_entriesInWork.erase(key_);
  key_.clear();
}

VaspEntryOpen OpenVaspQueueEntry(const std::string& folder, const std::string& relativePath,
                                 VaspQueueEntryFiles* out) {
  *out = VaspQueueEntryFiles{};
  out->relativePath = ToForwardSlashes(relativePath);
  if (!IsQueueRelativePath(out->relativePath)) {
    WriteDebugLogF(kVaspQueueEntryTag, "Not a queue entry name: %s", EscapeLineValue(relativePath).c_str());
    return VaspEntryOpen::kError;
  }
  out->mmsPath = folder + out->relativePath;
  if (!out->lock.TryAcquire(out->relativePath)) return VaspEntryOpen::kBusy;

  switch (ClaimFile(out->mmsPath, &out->mms)) {
    case FileStatus::kOk: break;
    case FileStatus::kInUse: out->lock.Release(); return VaspEntryOpen::kBusy;
    case FileStatus::kNotFound: out->lock.Release(); return VaspEntryOpen::kMissing;
    default:
      WriteDebugLogF(kVaspQueueEntryTag, "Unable to open %s", EscapeLineValue(out->mmsPath).c_str());
      out->lock.Release();
      return VaspEntryOpen::kError;
  }

  const std::string entryFolder = folder + std::string(FolderPart(out->relativePath));
  out->iniPath = ResolveNameInFolder(entryFolder, VaspIniNameFor(BareName(out->relativePath)));
  const FileStatus iniStatus = out->iniPath.empty() ? FileStatus::kNotFound : ClaimFile(out->iniPath, &out->ini);
  if (iniStatus == FileStatus::kOk) return VaspEntryOpen::kOpened;

  VaspEntryOpen result = VaspEntryOpen::kError;
  if (iniStatus == FileStatus::kInUse) {
    result = VaspEntryOpen::kBusy;
  } else if (iniStatus == FileStatus::kNotFound) {
    // Writers publish the .INI first: a .MMS alone is a leftover once it is not brand new.
    FileTime created = 0;
    const bool old = GetFileCreationTimeFd(out->mms.Fd(), &created) && AgeSeconds(created) > kVaspOrphanAgeSeconds;
    result = VaspEntryOpen::kOrphanKept;
    if (old && ::unlink(out->mmsPath.c_str()) == 0) {
      WriteDebugLogF(kDeleteTag, "%s", EscapeLineValue(out->mmsPath).c_str());
      result = VaspEntryOpen::kOrphanDeleted;
    }
  } else {
    WriteDebugLogF(kVaspQueueEntryTag, "Unable to open the routing file of %s", EscapeLineValue(out->mmsPath).c_str());
  }
  out->mms.Close();
  out->lock.Release();
  return result;
}

bool ReadVaspEntryIni(const VaspQueueEntryFiles& files, MemIniText* out) {
  out->text.clear();
  out->dirty = false;
  if (!files.ini.IsOpen() || !ReadWholeFileContents(files.ini.Fd(), &out->text)) return false;
  // The text ends at a zero byte, as it always has; what follows it is not routing text.
  const size_t zero = out->text.find('\0');
  if (zero != std::string::npos) {
    WriteDebugLogF(kVaspQueueEntryTag, "Routing file %s cut at a zero byte", EscapeLineValue(files.iniPath).c_str());
    out->text.resize(zero);
  }
  return true;
}

bool ReadVaspEntryMessage(const VaspQueueEntryFiles& files, std::vector<unsigned char>* out) {
  out->clear();
  std::string bytes;
  if (!files.mms.IsOpen() || !ReadWholeFileContents(files.mms.Fd(), &bytes)) {
    WriteDebugLogF(kVaspQueueEntryTag, "message file access error %s", EscapeLineValue(files.mmsPath).c_str());
    return false;
  }
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool VaspEntryHasNoRecipients(const std::string& text) {
  return MemIniGetSection(kVaspRecipientsSection, text.size() + 1024, &text).empty();
}

bool DeleteVaspQueueEntry(VaspQueueEntryFiles* files, MemIniText* ini) {
  if (ini != nullptr && ini->dirty) {
    SaveIniData(files->iniPath, &ini->text);
    ini->dirty = false;
  }
  bool removed = true;
  if (!files->iniPath.empty() && ::unlink(files->iniPath.c_str()) != 0 && errno != ENOENT) {
    WriteDebugLogF(kVaspQueueEntryTag, "Unable to delete %s", EscapeLineValue(files->iniPath).c_str());
    removed = false;
  }
  if (removed) {
    if (::unlink(files->mmsPath.c_str()) != 0 && errno != ENOENT) {
      WriteDebugLogF(kVaspQueueEntryTag, "Unable to delete %s", EscapeLineValue(files->mmsPath).c_str());
      removed = false;
    } else {
      WriteDebugLogF(kDeleteTag, "%s", EscapeLineValue(files->mmsPath).c_str());
    }
  }
  files->ini.Close();
  files->mms.Close();
  files->lock.Release();
  return removed;
}

bool CloseVaspQueueEntry(VaspQueueEntryFiles* files, MemIniText* ini) {
  bool saved = true;
  if (ini != nullptr && ini->dirty) {
    saved = SaveIniData(files->iniPath, &ini->text);
    if (saved) ini->dirty = false;
  }
  files->mms.Close();
  files->ini.Close();
  files->lock.Release();
  return saved;
}
