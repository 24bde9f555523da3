// Day-slot counter files: slot arithmetic, open-or-create by publication, and the
// little-endian array on disk.
#include "foundation/accounting/daily_counter_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/files/file_retry.h"
#include "foundation/accounting/statistics.h"
#include "foundation/files/unique_files.h"

namespace {

constexpr unsigned kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

void EncodeCounters(const uint32_t* counters, unsigned char* bytes) {
  for (unsigned i = 0; i < kDailyCounterSlotCount; ++i) {
    const uint32_t value = counters[i];
    bytes[i * 4] = static_cast<unsigned char>(value);
    bytes[i * 4 + 1] = static_cast<unsigned char>(value >> 8);
    bytes[i * 4 + 2] = static_cast<unsigned char>(value >> 16);
    bytes[i * 4 + 3] = static_cast<unsigned char>(value >> 24);
  }
}

void DecodeCounters(const unsigned char* bytes, uint32_t* counters) {
  for (unsigned i = 0; i < kDailyCounterSlotCount; ++i) {
    counters[i] = static_cast<uint32_t>(bytes[i * 4]) |
                  static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                  static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 |
                  static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
  }
}

// Publishes a zeroed file under the name; another creator winning the race is as good.
bool PublishZeroedFile(const std::string& path) {
  SharedFile file;
  FileStatus status = CreateNewFile(path, &file);
  if (status != FileStatus::kOk && status != FileStatus::kExists) {
    CreateDirectoryPath(path);
    status = CreateNewFile(path, &file);
  }
  if (status == FileStatus::kExists) return true;
  if (status != FileStatus::kOk) return false;
  unsigned char zeros[kDailyCounterBytes] = {};
  if (!WriteFileWithRetry(file.Fd(), zeros, sizeof(zeros), nullptr)) {
    file.Abandon();
    return false;
  }
  status = file.Close();
  return status == FileStatus::kOk || status == FileStatus::kExists;
}

}  // namespace

unsigned DailyCounterSlot(unsigned year, unsigned month, unsigned day) {
  month = std::clamp(month, 1u, 12u);
  day = std::clamp(day, 1u, 31u);
  unsigned slot = kDaysBeforeMonth[month - 1] + day - 1;
  if (month >= 3 && year % 4 == 0) ++slot;
  return std::min(slot, kDailyCounterSlotCount - 1);
}

unsigned DaysInCounterMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  month = std::clamp(month, 1u, 12u);
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[month - 1];
}

bool OpenDailyCounterFile(const std::string& path, SharedFile* out) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const FileStatus status = ClaimFileShared(path, out);
    if (status == FileStatus::kOk) return true;
    if (status != FileStatus::kNotFound) return false;
    if (!PublishZeroedFile(path)) return false;
  }
  return false;
}

unsigned ReadDailyCounters(int fd, uint32_t* counters) {
  unsigned char bytes[kDailyCounterBytes] = {};
  unsigned total = 0;
  if (::lseek(fd, 0, SEEK_SET) == 0) {
    while (total < kDailyCounterBytes) {
      unsigned done = 0;
      if (!ReadFileWithRetry(fd, bytes + total, kDailyCounterBytes - total, &done) || done == 0) {
        break;
      }
      total += done;
    }
  }
  std::memset(bytes + total, 0, kDailyCounterBytes - total);
  DecodeCounters(bytes, counters);
  return total;
}

void ReadDailyCounterFile(const std::string& path, uint32_t* counters) {
  SharedFile file;
  if (OpenForReading(path, &file) == FileStatus::kOk) {
    ReadDailyCounters(file.Fd(), counters);
  } else {
    std::fill(counters, counters + kDailyCounterSlotCount, 0u);
  }
}

bool WriteDailyCounters(int fd, const uint32_t* counters) {
  unsigned char bytes[kDailyCounterBytes];
  EncodeCounters(counters, bytes);
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  return WriteFileWithRetry(fd, bytes, kDailyCounterBytes, nullptr);
}
