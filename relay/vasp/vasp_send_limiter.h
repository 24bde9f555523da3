// Send pacing of a route, shared by all of its workers: the route's [VASP] SendLimit
// ("count" or "count/seconds") gives the least time between two sends by any of them.
//
// Subtle: the record's own lock is held through the wait, so the route's workers take turns
// and each waits for the delay after the previous worker's send; the global list lock is held
// only while the list is searched or changed, never while a worker waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// One route's pacing record; found and created by GetVASPSendLimiter.
struct VaspSendLimiter {
  std::string route;           // up to 249 characters
  uint32_t lastSendTick = 0;   // 32-bit millisecond count (timeGetTime), wrapping
  std::atomic<uint32_t> delayMs{0};  // 0: no pacing; stored without the lock by the loads
  unsigned references = 0;
  std::mutex waitLock;         // serialises the waits of the route's workers
};

// The route's record (name compared without regard to case) with one more reference, or a new
// one with time 0, delay 0 and one reference. Null when memory runs out.
VaspSendLimiter* GetVASPSendLimiter(std::string_view route);
// One reference less; the record is freed with the last one (its next holder starts afresh).
void ReleaseVASPSendLimiter(std::string_view route);

// Waits until the record's delay has passed since the last send of any of the route's workers,
// then records now as the last send. Returns at once (recording nothing) for a null record or
// a delay of 0. Sleeps 1 ms at a time, at most twice the delay in sleeps, and stops waiting
// when the relay stops.
void WaitVASPSendLimit(VaspSendLimiter* limiter);

// The delay of a SendLimit text in milliseconds: leading digits give the count; blanks after
// it are skipped; a '/' followed at once by digits gives the seconds (missing or 0: 1). The
// delay is seconds x 1000 / count; 0 for a count of 0 or a text that does not begin with a
// digit. "10" 100, "10/60" 6000, "10 /60" 6000, "10/ 60" 100, "3/1" 333, "0" 0.
uint32_t ParseVASPSendLimit(std::string_view text);

// Reads [VASP] SendLimit of the route's VASP.INI and stores its delay in the record; a changed
// delay is logged ("%s Tick Delay = %u", tag "LoadVASPOutTickDelay"). Null does nothing.
void LoadVASPOutTickDelay(VaspSendLimiter* limiter);
// The same with the text already read (the worker's loaded settings).
void LoadVASPOutTickDelay(VaspSendLimiter* limiter, std::string_view sendLimit);
