// The per-route send limiter of the VASP workers.
#include "relay/vasp/vasp_send_limiter.h"

#include <strings.h>

#include <list>
#include <memory>
#include <new>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "relay/foundation/relay_main.h"
#include "platform/clock/clock.h"
#include "relay/vasp/vasp_route_settings.h"

namespace {

constexpr size_t kRouteNameMax = 249;

// Guards the list only; never held while a worker waits.
std::mutex g_listLock;
std::list<std::unique_ptr<VaspSendLimiter>> g_limiters;

std::string_view RouteKey(std::string_view route) { return route.substr(0, kRouteNameMax); }

bool SameRoute(const VaspSendLimiter& limiter, std::string_view route) {
  const std::string_view key = RouteKey(route);
  return limiter.route.size() == key.size() && strncasecmp(limiter.route.data(), key.data(), key.size()) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t ReadDigits(std::string_view text, size_t* at) {
  uint64_t value = 0;
  while (*at < text.size() && IsDigit(text[*at])) {
    value = value * 10 + static_cast<uint64_t>(text[*at] - '0');
    if (value > UINT32_MAX) value = UINT32_MAX;
    ++*at;
  }
  return value;
}

}  // namespace

VaspSendLimiter* GetVASPSendLimiter(std::string_view route) {
  std::lock_guard<std::mutex> guard(g_listLock);
  for (const std::unique_ptr<VaspSendLimiter>& limiter : g_limiters) {
    if (SameRoute(*limiter, route)) {
      ++limiter->references;
      return limiter.get();
    }
  }
  try {
    auto limiter = std::make_unique<VaspSendLimiter>();
    limiter->route = std::string(RouteKey(route));
    limiter->references = 1;
    g_limiters.push_front(std::move(limiter));
    return g_limiters.front().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ReleaseVASPSendLimiter(std::string_view route) {
  std::lock_guard<std::mutex> guard(g_listLock);
  for (auto it = g_limiters.begin(); it != g_limiters.end(); ++it) {
    if (!SameRoute(**it, route)) continue;
    if ((*it)->references > 0) --(*it)->references;
    if ((*it)->references == 0) g_limiters.erase(it);
    return;
  }
}

void WaitVASPSendLimit(VaspSendLimiter* limiter) {
  if (limiter == nullptr) return;
  const uint32_t delay = limiter->delayMs.load();
  if (delay == 0) return;
  std::lock_guard<std::mutex> turn(limiter->waitLock);
  const uint64_t sleepsAllowed = static_cast<uint64_t>(delay) * 2;
  for (uint64_t sleeps = 0; !RelayStopRequested(); ++sleeps) {
    if (timeGetTime() - limiter->lastSendTick >= delay || sleeps >= sleepsAllowed) break;
    Sleep(1);
  }
  limiter->lastSendTick = timeGetTime();
}

uint32_t ParseVASPSendLimit(std::string_view text) {
  if (text.empty() || !IsDigit(text[0])) return 0;
  size_t at = 0;
  const uint64_t count = ReadDigits(text, &at);
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  uint64_t seconds = 0;
  if (at < text.size() && text[at] == '/') {
    ++at;
    seconds = ReadDigits(text, &at);
  }
  if (seconds == 0) seconds = 1;
  if (count == 0) return 0;
  const uint64_t delay = seconds * 1000 / count;
  return delay > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delay);
}

void LoadVASPOutTickDelay(VaspSendLimiter* limiter, std::string_view sendLimit) {
  if (limiter == nullptr) return;
  const uint32_t delay = ParseVASPSendLimit(sendLimit.substr(0, 999));
  if (limiter->delayMs.exchange(delay) == delay) return;
  WriteDebugLogF("LoadVASPOutTickDelay", "%s Tick Delay = %u", EscapeLineValue(limiter->route).c_str(), delay);
}

void LoadVASPOutTickDelay(VaspSendLimiter* limiter) {
  if (limiter == nullptr) return;
  LoadVASPOutTickDelay(limiter, ReadVaspRouteKey(limiter->route, kVaspRouteSection, kVaspSendLimitKey));
}
