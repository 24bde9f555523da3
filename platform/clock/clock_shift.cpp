#include "platform/clock/clock_shift.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ClockShiftView::~ClockShiftView() {
  if (mapping_ != nullptr) ::munmap(mapping_, kClockShiftFileSize);
}

bool ClockShiftView::Open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the clock shift file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  void* mapping = MAP_FAILED;
  if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kClockShiftFileSize)) {
    *error = "the clock shift file " + path + " is shorter than 8 bytes";
  } else {
    mapping = ::mmap(nullptr, kClockShiftFileSize, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
      *error = "cannot map the clock shift file " + path + ": " + std::strerror(errno);
    }
  }
  ::close(fd);  // the mapping stays
  if (mapping == MAP_FAILED) return false;
  if (mapping_ != nullptr) ::munmap(mapping_, kClockShiftFileSize);
  mapping_ = mapping;
  return true;
}

int64_t ClockShiftView::ShiftNs() const {
  if (mapping_ == nullptr) return 0;
  // The test stores the count atomically through its own mapping of the same page.
  return std::atomic_ref<int64_t>(*static_cast<int64_t*>(mapping_)).load(std::memory_order_relaxed);
}

bool InstallClockShiftFromEnvironment() {
  const char* path = std::getenv(kClockShiftVariable);
  if (path == nullptr || path[0] == '\0') return true;
  // Both live for the rest of the process: threads read the clock until the very end.
  static ClockShiftView view;
  static ShiftedClock clock(view);
  std::string error;
  if (!view.Open(path, &error)) {
    std::fprintf(stderr, "%s=%s: %s\n", kClockShiftVariable, path, error.c_str());
    return false;
  }
  InstallClock(&clock);
  return true;
}
