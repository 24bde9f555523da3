// Send pacing and interval gates on the 32-bit millisecond count.
//
// Subtle: the waits must start a paced sender within about a millisecond of its turn without
// holding a core: they yield while at most 2 ms remain and sleep 1 ms per round before that.
// Every sleep goes through the clock seam, so tests move the time by hand.
#include "foundation/accounting/send_throttle.h"

#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"

namespace {

// Guards every pacing decision of the gateway.
std::recursive_mutex g_throttleLock;
// Time of the last allowed send; 0 at start.
uint32_t g_lastAllowedSend = 0;

// Yields, or sleeps 1 ms when more than 2 ms of the wait remain.
void PauseBeforeNextTry(uint32_t remainingMs) { Sleep(remainingMs > 2 ? 1 : 0); }

// The throttle decision; *remainingMs receives the wait left when it refuses.
bool TryThrottle(uint32_t delayMs, uint32_t* remainingMs) {
  std::lock_guard<std::recursive_mutex> guard(g_throttleLock);
  timeBeginPeriod(1);
  const uint32_t now = timeGetTime();
  const uint32_t elapsed = now - g_lastAllowedSend;
  bool allowed = false;
  if (elapsed < delayMs) {
    *remainingMs = delayMs - elapsed;
  } else {
    g_lastAllowedSend = now;
    *remainingMs = 0;
    allowed = true;
  }
  timeEndPeriod(1);
  return allowed;
}

}  // namespace

void ClearSendPacingStamps() {
  std::lock_guard<std::recursive_mutex> guard(g_throttleLock);
  g_lastAllowedSend = 0;
}

bool ThrottleCheckSend() {
  const unsigned delayMs = GatewayOptionsSnapshot()->messageThrottleDelay;
  if (delayMs == 0) return true;
  uint32_t remainingMs = 0;
  return TryThrottle(delayMs, &remainingMs);
}

bool ThrottleWaitSend() {
  for (;;) {
    const unsigned delayMs = GatewayOptionsSnapshot()->messageThrottleDelay;
    if (delayMs == 0) return true;
    uint32_t remainingMs = 0;
    if (TryThrottle(delayMs, &remainingMs)) return true;
    if (GetShutdownFlag() != 0) return true;
    PauseBeforeNextTry(remainingMs);
  }
}

bool IntervalElapsed(uint32_t intervalMs, uint32_t* stamp) {
  timeBeginPeriod(1);
  const uint32_t now = timeGetTime();
  timeEndPeriod(1);
  if (intervalMs == 0) {
    *stamp = now;
    return true;
  }
  const uint32_t elapsed = now - *stamp;
  if (elapsed < intervalMs) return false;
  // A one-millisecond overshoot is not carried into the next interval.
  *stamp = elapsed == intervalMs + 1 ? now - 1 : now;
  return true;
}

uint32_t WaitIntervalElapsed(uint32_t intervalMs, uint32_t stamp) {
  if (intervalMs == 0) return timeGetTime();
  timeBeginPeriod(1);
  uint32_t result = stamp;
  for (;;) {
    uint32_t attempt = stamp;
    if (IntervalElapsed(intervalMs, &attempt)) {
      result = attempt;
      break;
    }
    if (GetShutdownFlag() != 0) break;
    const uint32_t elapsed = timeGetTime() - stamp;
    PauseBeforeNextTry(elapsed < intervalMs ? intervalMs - elapsed : 0);
  }
  timeEndPeriod(1);
  return result;
}
