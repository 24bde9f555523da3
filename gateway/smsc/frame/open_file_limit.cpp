// The open-file limit: raised once at start, and the asynchronous window capped below it.
//
// Subtle: the reserve grows with the limit, because the other links, the listeners and the
// queue threads scale with the same installation that set the limit high.
#include "gateway/smsc/frame/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

#include "foundation/base/debug_log.h"

namespace {

constexpr uint64_t kMinimumReserve = 256;

uint64_t CurrentSoftLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

}  // namespace

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    WriteDebugLogF("main", "Open-file limit stays at %llu",
                   static_cast<unsigned long long>(limit.rlim_cur));
    return limit.rlim_cur;
  }
  return raised.rlim_cur;
}

unsigned WindowCapForOpenFileLimit(uint64_t openFileLimit) {
  if (openFileLimit == RLIM_INFINITY) return ~0u;
  const uint64_t reserve = std::max(kMinimumReserve, openFileLimit / 4);
  if (openFileLimit <= reserve + 1) return 1;
  return static_cast<unsigned>(std::min<uint64_t>(openFileLimit - reserve, ~0u));
}

unsigned CurrentWindowCap() {
  const uint64_t softLimit = CurrentSoftLimit();
  return softLimit == 0 ? ~0u : WindowCapForOpenFileLimit(softLimit);
}

unsigned CapWindowByOpenFileLimit(unsigned windowSize) {
  if (windowSize == 0) return 0;
  const uint64_t softLimit = CurrentSoftLimit();
  // An unreadable limit gives no grounds to shrink the window.
  if (softLimit == 0) return windowSize;
  const unsigned cap = WindowCapForOpenFileLimit(softLimit);
  if (windowSize <= cap) return windowSize;
  WriteDebugLogF("CapWindowByOpenFileLimit", "WindowSize %u reduced to %u by the open-file limit",
                 windowSize, cap);
  return cap;
}
