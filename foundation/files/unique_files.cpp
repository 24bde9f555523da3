// Unique numbers (seeded from UID.DAT so that numbers keep rising across restarts), the
// names of new queue, temporary and segment files, folder creation and the retried open.
//
// Subtle: a run starts 1000 above the stored seed, so the seed must stay at most 999 below
// every number handed out, or a crash hands numbers of queued files out again (a busy
// gateway takes far more than 1000 between two regular saves). While numbers are handed out
// the seed is therefore stored well ahead of the counter, by the caller that crosses the
// half-way mark and outside the counter's lock; the regular saves store the exact counter,
// and the next number stores a new reserve.
#include "foundation/files/unique_files.h"

#include <errno.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "platform/files/queue_file_pool.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr unsigned kUniqueNameAttempts = 1000;
// A run starts this far above the stored seed.
constexpr uint32_t kSeedStartGap = 1000;
// While numbers are handed out, the seed is stored this far ahead of the counter and again
// once half of that is used, outside the counter's lock: a file write can take 100 ms on a
// busy disk, and every thread that wants a number would wait for it.
constexpr uint32_t kSeedReserve = 100000;
constexpr size_t kSarSenderLength = 50;
constexpr size_t kNoNameLimit = std::numeric_limits<size_t>::max();

std::recursive_mutex g_uniqueIdLock;
bool g_uniqueIdInitialised = false;
uint32_t g_uniqueId = 0;
// What UID.DAT holds (or is being given): numbers up to it + 999 are safe from the next run.
bool g_seedKnown = false;
uint32_t g_seedStored = 0;
bool g_seedSaving = false;  // one reservation at a time
bool g_seedSaveFailed = false;
// One writer of UID.DAT at a time; taken before g_uniqueIdLock, never while holding it.
std::mutex g_seedFileLock;
bool g_randomIdInitialised = false;
uint32_t g_randomId = 0;

std::recursive_mutex g_messageRefLock;
bool g_messageRefInitialised = false;
uint8_t g_messageRef = 0;

std::string SeedFilePath() { return PrivateDataDirectory() + "UID.DAT"; }

// A number file (4 bytes little-endian); false when it is missing or shorter.
bool ReadNumberFile(const std::string& path, uint32_t* value) {
  SharedFile file;
  if (OpenForReading(path, &file) != FileStatus::kOk) return false;
  unsigned char bytes[4];
  size_t done = 0;
  while (done < sizeof(bytes)) {
    const ssize_t n = pread(file.Fd(), bytes + done, sizeof(bytes) - done, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  file.Close();
  if (done != sizeof(bytes)) return false;
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

std::array<unsigned char, 4> NumberFileBytes(uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// The stored seed; false when the file is missing or not 4 bytes long at least.
bool ReadStoredSeed(uint32_t* value) { return ReadNumberFile(SeedFilePath(), value); }

bool WriteAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// ---- What sets this machine's numbers apart ---------------------------------------------
// Machines that share one data folder draw numbers from the same clock; without a prefix
// their queue files and segment groups must still not meet. Each machine's private folder
// keeps a random number (MACHINEID.DAT), drawn once and mixed with the host's machine id,
// that offsets where its counters start.
std::mutex g_machineSeedLock;
bool g_machineSeedKnown = false;
uint32_t g_machineSeed = 0;

uint32_t Fnv1a(std::string_view text, uint32_t hash = 2166136261u) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The host's /etc/machine-id (empty when there is none).
std::string HostMachineId() {
  SharedFile file;
  if (OpenForReading("/etc/machine-id", &file) != FileStatus::kOk) return "";
  char text[64];
  const ssize_t n = pread(file.Fd(), text, sizeof(text), 0);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// This machine's random number, drawn and written to MACHINEID.DAT on first use.
uint32_t ReadOrMakeMachineRandom() {
  const std::string path = PrivateDataDirectory() + "MACHINEID.DAT";
  uint32_t value = 0;
  if (ReadNumberFile(path, &value)) return value;
  if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
    value = Fnv1a(std::to_string(getpid()) + std::to_string(MonotonicMs()));
  }
  SharedFile created;
  if (CreateNewFile(path, &created) != FileStatus::kOk) {
    CreateDirectoryPath(path);
    if (CreateNewFile(path, &created) != FileStatus::kOk) {
      // Another process of this machine made it first: take its number.
      uint32_t theirs = 0;
      return ReadNumberFile(path, &theirs) ? theirs : value;
    }
  }
  const std::array<unsigned char, 4> bytes = NumberFileBytes(value);
  if (!WriteAll(created.Fd(), bytes.data(), bytes.size())) {
    created.Abandon();
    return value;
  }
  created.Close();
  return value;
}

uint32_t MachineSeed() {
  std::lock_guard<std::mutex> hold(g_machineSeedLock);
  if (!g_machineSeedKnown) {
    g_machineSeed = Fnv1a(HostMachineId(), ReadOrMakeMachineRandom());
    g_machineSeedKnown = true;
  }
  return g_machineSeed;
}

// A folder a new file may be created in: absolute (an empty folder is a getter's refusal).
bool UsableFolder(std::string_view folder, const char* caller) {
  if (!folder.empty() && folder.front() == '/') return true;
  WriteDebugLogF(caller, "No usable folder for a new file (\"%.*s\")",
                 static_cast<int>(folder.size()), folder.data());
  return false;
}

std::string HexNumber(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", number);
  return text;
}

std::string WithExtension(std::string name, std::string_view extension) {
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

// Creates folder + prefix + <8 hex digits of a number> + extension exclusively; numbers come
// from nextNumber. The folders are made once, after the first failure, then the same name is
// tried again; every later failure draws a new number.
template <typename NextNumber>
bool CreateNumberedFile(std::string* outName, std::string_view folder, std::string_view prefix,
                        std::string_view extension, size_t nameLimit, SharedFile* out,
                        NextNumber nextNumber,
                        FileStatus (*create)(const std::string&, SharedFile*)) {
  outName->clear();
  uint32_t number = nextNumber();
  for (unsigned attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    std::string name(folder);
    name += prefix;
    name = WithExtension(name + HexNumber(number), extension);
    if (name.size() >= nameLimit) return false;
    if (create(name, out) == FileStatus::kOk) {
      *outName = std::move(name);
      return true;
    }
    if (attempt == 0) {
      CreateDirectoryPath(name);
    } else {
      number = nextNumber();
    }
  }
  return false;
}

bool CopyName(const std::string& name, char* outName) {
  if (name.size() >= kQuillonPathSize) {
    outName[0] = '\0';
    return false;
  }
  std::memcpy(outName, name.c_str(), name.size() + 1);
  return true;
}

std::string SarSender(const char* sender) {
  std::string text;
  if (sender != nullptr) text.assign(sender, strnlen(sender, kSarSenderLength));
  SanitizeSARSender(text.data());
  return text;
}

std::string SarNumbers(unsigned reference, unsigned count, unsigned number) {
  char text[48];
  std::snprintf(text, sizeof(text), "-%x-%u-%u", reference, count & 0xFFu, number & 0xFFu);
  return text;
}

// Creates or replaces the segment file; once more after making the folders.
bool CreateSegment(const std::string& name, char* outName, SharedFile* out) {
  outName[0] = '\0';
  if (name.size() >= kQuillonPathSize) return false;
  if (CreateAlwaysFile(name, out) != FileStatus::kOk) {
    CreateDirectoryPath(name);
    if (CreateAlwaysFile(name, out) != FileStatus::kOk) return false;
  }
  return CopyName(name, outName);
}

FileStatus OpenOnce(const std::string& path, FileOpenMode mode, FileSharing sharing,
                    SharedFile* out) {
  const bool exclusive = sharing == FileSharing::kExclusive;
  switch (mode) {
    case FileOpenMode::kOpenExisting:
      return exclusive ? ClaimFile(path, out) : OpenForReading(path, out);
    case FileOpenMode::kOpenAlways: {
      if (!exclusive) return OpenForAppend(path, out);
      FileStatus status = ClaimFile(path, out);
      if (status != FileStatus::kNotFound) return status;
      // Created empty in place (as the Windows disposition does), then claimed.
      SharedFile created;
      status = OpenForAppend(path, &created);
      if (status != FileStatus::kOk) return status;
      created.Close();
      return ClaimFile(path, out);
    }
    case FileOpenMode::kCreateAlways:
      return CreateAlwaysFile(path, out);
    case FileOpenMode::kCreateNew:
      return CreateNewFile(path, out);
  }
  return FileStatus::kError;
}

// Replaces UID.DAT whole with value and records it; the caller holds g_seedFileLock.
bool StoreSeed(uint32_t value) {
  const std::array<unsigned char, 4> bytes = NumberFileBytes(value);
  SharedFile file;
  bool saved = CreateAlwaysFile(SeedFilePath(), &file) == FileStatus::kOk;
  if (saved && !WriteAll(file.Fd(), bytes.data(), bytes.size())) {
    file.Abandon();
    saved = false;
  }
  saved = saved && file.Close() == FileStatus::kOk;
  const int error = errno;
  std::lock_guard<std::recursive_mutex> hold(g_uniqueIdLock);
  if (!saved && !g_seedSaveFailed) {
    WriteDebugLogF("UniqueIdSeed", "Unable to save the unique number seed (error %d)", error);
  }
  g_seedSaveFailed = !saved;
  // A failed save is tried again when half of the reserve is used.
  g_seedKnown = true;
  g_seedStored = value;
  return saved;
}

}  // namespace

uint32_t GetNextUniqueId() {
  uint32_t id = 0;
  uint32_t reserve = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(g_uniqueIdLock);
    if (!g_uniqueIdInitialised) {
      g_uniqueIdInitialised = true;
      g_uniqueId = static_cast<uint32_t>(CurrentPosixTime()) + MachineSeed();
      uint32_t stored = 0;
      g_seedKnown = ReadStoredSeed(&stored);
      g_seedStored = stored;
      if (g_seedKnown) g_uniqueId = stored + kSeedStartGap;
    } else {
      ++g_uniqueId;
    }
    id = g_uniqueId;
    const bool due = !g_seedKnown || static_cast<int32_t>(g_seedStored - id) <
                                         static_cast<int32_t>(kSeedReserve / 2);
    if (due && !g_seedSaving) {
      g_seedSaving = true;
      reserve = id + kSeedReserve;
    }
  }
  // Only this caller waits for the file; the others go on inside the previous reserve.
  if (reserve != 0) {
    std::lock_guard<std::mutex> file(g_seedFileLock);
    StoreSeed(reserve);
    std::lock_guard<std::recursive_mutex> hold(g_uniqueIdLock);
    g_seedSaving = false;
  }
  return id;
}

bool SaveUniqueIdSeed() {
  std::lock_guard<std::mutex> file(g_seedFileLock);
  uint32_t current = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(g_uniqueIdLock);
    if (!g_uniqueIdInitialised) return true;
    current = g_uniqueId;
  }
  uint32_t stored = 0;
  if (ReadStoredSeed(&stored) && stored == current) return true;
  // The exact counter: the next number takes a new reserve.
  return StoreSeed(current);
}

uint32_t GetNextRandomId() {
  std::lock_guard<std::recursive_mutex> hold(g_uniqueIdLock);
  if (!g_randomIdInitialised) {
    g_randomIdInitialised = true;
    g_randomId = static_cast<uint32_t>(CurrentPosixTime()) ^ MachineSeed();
  }
  g_randomId = g_randomId * 1345u + 9876543u;
  return g_randomId;
}

uint8_t GetNextMessageRef() {
  std::lock_guard<std::recursive_mutex> hold(g_messageRefLock);
  if (!g_messageRefInitialised) {
    g_messageRefInitialised = true;
    g_messageRef = static_cast<uint8_t>((CurrentPosixTime() + MachineSeed()) & 0xFF);
  } else {
    ++g_messageRef;
  }
  return g_messageRef;
}

void ResetUniqueIdStateForTest() {
  {
    std::lock_guard<std::recursive_mutex> hold(g_uniqueIdLock);
    g_uniqueIdInitialised = false;
    g_uniqueId = 0;
    g_seedKnown = false;
    g_seedStored = 0;
    g_seedSaving = false;
    g_seedSaveFailed = false;
    g_randomIdInitialised = false;
    g_randomId = 0;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(g_messageRefLock);
    g_messageRefInitialised = false;
    g_messageRef = 0;
  }
  // Tests count from the clock alone unless they ask for the machine's number.
  std::lock_guard<std::mutex> hold(g_machineSeedLock);
  g_machineSeedKnown = true;
  g_machineSeed = 0;
}

void ForgetMachineSeedForTest() {
  std::lock_guard<std::mutex> hold(g_machineSeedLock);
  g_machineSeedKnown = false;
  g_machineSeed = 0;
}

namespace {

// folder + "MessageIDPrefix" + the next unique number + extension, made by create.
bool CreateNumberedQueueFile(std::string* outName, std::string_view folder,
                             std::string_view extension, size_t nameLimit, SharedFile* out,
                             FileStatus (*create)(const std::string&, SharedFile*)) {
  outName->clear();
  if (!UsableFolder(folder, "CreateUniqueQueueFile")) return false;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return CreateNumberedFile(outName, folder, options->messageIDPrefix, extension, nameLimit, out,
                            GetNextUniqueId, create);
}

}  // namespace

std::string QueueFilePoolFolder() { return PrivateDataDirectory() + ".queue-pool/"; }

bool CreateUniqueQueueFile(std::string* outName, std::string_view folder,
                           std::string_view extension, SharedFile* out) {
  return CreateNumberedQueueFile(outName, folder, extension, kNoNameLimit, out,
                                 CreateNewQueueFile);
}

bool CreateUniqueQueueFileClaimedAtClose(std::string* outName, std::string_view folder,
                                         std::string_view extension, SharedFile* out) {
  return CreateNumberedQueueFile(outName, folder, extension, kQuillonPathSize, out,
                                 CreateNewQueueFileClaimedAtClose);
}

bool CreateUniqueQueueFile(char* outName, const char* folder, const char* extension,
                           SharedFile* out) {
  outName[0] = '\0';
  std::string name;
  if (!CreateNumberedQueueFile(&name, folder != nullptr ? folder : "",
                               extension != nullptr ? extension : "", kQuillonPathSize, out,
                               CreateNewQueueFile)) {
    return false;
  }
  return CopyName(name, outName);
}

bool CreateUniqueTempFile(char* outName, const char* folder, const char* extension,
                          SharedFile* out) {
  outName[0] = '\0';
  const std::string_view folderText = folder != nullptr ? folder : "";
  if (!UsableFolder(folderText, "CreateUniqueTempFile")) return false;
  std::string name;
  if (!CreateNumberedFile(&name, folderText, "", extension != nullptr ? extension : "",
                          kQuillonPathSize, out, GetNextRandomId, CreateNewUniqueFile)) {
    return false;
  }
  return CopyName(name, outName);
}

bool CreateSARSegmentFile(char* outName, const char* folder, const char* sender,
                          unsigned reference, unsigned count, unsigned number,
                          const char* extension, SharedFile* out) {
  outName[0] = '\0';
  const std::string_view folderText = folder != nullptr ? folder : "";
  if (!UsableFolder(folderText, "CreateSARSegmentFile")) return false;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  std::string name(folderText);
  name += "SAR-" + options->messageIDPrefix + SarSender(sender) +
          SarNumbers(reference, count, number);
  name = WithExtension(std::move(name), extension != nullptr ? extension : "");
  return CreateSegment(name, outName, out);
}

FileStatus CreateOwnSARSegmentFile(char* outName, const char* folder, const char* sender,
                                   unsigned reference, unsigned count, unsigned number,
                                   const char* extension, SharedFile* out) {
  outName[0] = '\0';
  const std::string_view folderText = folder != nullptr ? folder : "";
  if (!UsableFolder(folderText, "CreateOwnSARSegmentFile")) return FileStatus::kError;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  std::string name(folderText);
  name += "SAR-" + options->messageIDPrefix + SarSender(sender) +
          SarNumbers(reference, count, number);
  name = WithExtension(std::move(name), extension != nullptr ? extension : "");
  if (name.size() >= kQuillonPathSize) return FileStatus::kError;
  FileStatus status = CreateNewFile(name, out);
  if (status != FileStatus::kOk && status != FileStatus::kExists) {
    CreateDirectoryPath(name);
    status = CreateNewFile(name, out);
  }
  if (status == FileStatus::kOk) CopyName(name, outName);
  return status;
}

bool CreateSARRequestFile(char* outName, const char* folder, const char* sender,
                          unsigned reference, unsigned count, unsigned number, SharedFile* out) {
  outName[0] = '\0';
  const std::string_view folderText = folder != nullptr ? folder : "";
  if (!UsableFolder(folderText, "CreateSARRequestFile")) return false;
  std::string name(folderText);
  name += "SAR-" + SarSender(sender) + SarNumbers(reference, count, number) + ".req";
  return CreateSegment(name, outName, out);
}

void SanitizeSARSender(char* text) {
  for (; *text != '\0'; ++text) {
    if (std::strchr("?*:/\\|", *text) != nullptr) *text = '!';
  }
}

void ReplacePathSeparators(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == ':' || *text == '/' || *text == '\\') *text = '-';
  }
}

bool IsScheduledTimeInFuture(const LocalTime* schedule) {
  if (schedule == nullptr || schedule->year == 0) return false;
  LocalTime now;
  GetLocalTime(&now);
  const uint16_t scheduled[] = {schedule->year, schedule->month, schedule->day, schedule->hour,
                                schedule->minute};
  const uint16_t current[] = {now.year, now.month, now.day, now.hour, now.minute};
  for (size_t i = 0; i < sizeof(scheduled) / sizeof(scheduled[0]); ++i) {
    if (scheduled[i] != current[i]) return scheduled[i] > current[i];
  }
  return false;  // this very minute is not the future
}

bool CreateDirectoryPath(std::string_view path) { return MakeFoldersAbove(path); }

FileStatus CreateFileWithRetry(const std::string& path, FileOpenMode mode, uint32_t timeoutMs,
                               SharedFile* out, FileSharing sharing) {
  const int64_t start = MonotonicMs();
  bool foldersMade = false;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt > 0) Sleep(1);
    FileStatus status = OpenOnce(path, mode, sharing, out);
    if (status != FileStatus::kOk && status != FileStatus::kInUse &&
        mode != FileOpenMode::kOpenExisting && !foldersMade) {
      foldersMade = true;
      CreateDirectoryPath(path);
      status = OpenOnce(path, mode, sharing, out);
    }
    if (status == FileStatus::kOk) return status;
    // Only a file that another holder has is worth waiting for.
    if (status != FileStatus::kInUse) return status;
    if (MonotonicMs() - start >= static_cast<int64_t>(timeoutMs)) return status;
    if (timeoutMs >= 1000 && SleepStopRequested()) return status;
  }
}
