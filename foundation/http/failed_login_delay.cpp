// The shared failed-login delay (see failed_login_delay.h).
#include "foundation/http/failed_login_delay.h"

#include <algorithm>

#include "platform/clock/clock.h"

std::atomic<unsigned> g_FailedLoginCount{0};

namespace {

void SleepThroughClock(uint32_t ms) { Sleep(ms); }
std::atomic<FailedLoginSleepFunction> g_failedLoginSleep{SleepThroughClock};

}  // namespace

void DelayFailedLogin() {
  const unsigned failures = ++g_FailedLoginCount;
  const unsigned seconds = std::min(failures, kMaxFailedLoginDelaySeconds);
  g_failedLoginSleep.load()(seconds * 1000U);
}

void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep) {
  g_failedLoginSleep.store(sleep != nullptr ? sleep : SleepThroughClock);
}
