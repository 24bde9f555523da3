#include "tests/support/clock_shift_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "platform/clock/clock_shift.h"

ClockShiftFile::ClockShiftFile(const std::string& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, kClockShiftFileSize) == 0) {
    void* mapping = ::mmap(nullptr, kClockShiftFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping != MAP_FAILED) shift_ = static_cast<int64_t*>(mapping);
  }
  ::close(fd);
}

ClockShiftFile::~ClockShiftFile() {
  if (shift_ != nullptr) ::munmap(shift_, kClockShiftFileSize);
}

std::string ClockShiftFile::Environment() const { return std::string(kClockShiftVariable) + "=" + path_; }

void ClockShiftFile::AdvanceMs(int64_t ms) {
  if (shift_ != nullptr) std::atomic_ref<int64_t>(*shift_).fetch_add(ms * 1'000'000);
}

int64_t ClockShiftFile::ShiftMs() const {
  return shift_ != nullptr ? std::atomic_ref<int64_t>(*shift_).load() / 1'000'000 : 0;
}
