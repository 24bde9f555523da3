// Statistics counters: per kind an open file, its array of day slots, a dirty flag and a
// lock; counting changes the array, flushing writes dirty arrays back in place.
//
// Subtle: the year change closes every open kind. It takes each kind's lock in turn (the
// year lock is always taken first and never inside a kind lock), so a thread that is
// counting never sees its file closed under it.
#include "foundation/accounting/statistics.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/quotas.h"
#include "foundation/files/spool_directories.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

struct StatKindState {
  std::recursive_mutex lock;
  SharedFile file;                 // guarded by lock
  uint32_t counters[kDailyCounterSlots] = {};  // guarded by lock
  std::atomic<bool> open{false};   // mirrors file.IsOpen() for the unlocked flush test
  std::atomic<bool> dirty{false};
};

StatKindState g_kinds[kStatCounterKinds];
std::recursive_mutex g_yearLock;
std::atomic<unsigned> g_rememberedYear{0};

constexpr const char* kKindFileNames[kStatCounterKinds] = {
    "SMSSUBMIT", "SMSSENT", "SMSRECEIVED", "SMSFAILED", "SMSRETRY", "MMSIN-MODEM",
    "SMSQSIZE",  "SMSINQSIZE", "SMSRCPTQSIZE", "MMSIN-USER", "MMSIN-VASP", "MMSOUT-ORLIX",
    "MMSOUT-VASP", "MMSOUT-SMTP", "MMSRETRIEVED"};

bool IsQueueSizeKind(unsigned kind) { return kind >= SMSQSIZE && kind <= SMSRCPTQSIZE; }

std::string StatsFolder() {
  char folder[kQuillonPathSize];
  GetPrivateDataDirectory(folder);
  return std::string(folder) + "STATS/";
}

// Writes back a dirty array and closes the kind's file; the caller holds the kind's lock.
void CloseKindLocked(StatKindState& state, bool writeBack) {
  if (state.file.IsOpen() && writeBack && state.dirty.load()) {
    WriteDailyCounters(state.file.Fd(), state.counters);
  }
  state.file.Abandon();
  state.open.store(false);
  state.dirty.store(false);
}

// A new year closes every open kind, so the next count opens the new year's file.
void CheckYearChange(unsigned year) {
  if (year == g_rememberedYear.load()) return;
  std::lock_guard<std::recursive_mutex> yearGuard(g_yearLock);
  if (year == g_rememberedYear.load()) return;
  for (StatKindState& state : g_kinds) {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (state.file.IsOpen()) CloseKindLocked(state, true);
  }
  g_rememberedYear.store(year);
}

// Opens the kind's file when it is closed; the caller holds the kind's lock. A file shorter
// than a full year is reset to zeros at once.
bool EnsureKindOpenLocked(unsigned kind, unsigned year) {
  StatKindState& state = g_kinds[kind];
  if (state.file.IsOpen()) return true;
  const std::string path = BuildStatCounterPath(static_cast<StatCounter>(kind), year);
  SharedFile file;
  if (path.empty() || !OpenDailyCounterFile(path, &file)) return false;
  if (ReadDailyCounters(file.Fd(), state.counters) < kDailyCounterFileSize) {
    std::fill(std::begin(state.counters), std::end(state.counters), 0u);
    WriteDailyCounters(file.Fd(), state.counters);
    ::fdatasync(file.Fd());
  }
  state.file = std::move(file);
  state.dirty.store(false);
  state.open.store(true);
  return true;
}

// Runs fn on the kind's current slot with the file open; false when it cannot be opened.
template <typename Function>
bool WithCurrentSlot(StatCounter kind, Function fn) {
  if (kind >= kStatCounterKinds) return false;
  LocalTime now;
  GetLocalTime(&now);
  CheckYearChange(now.year);
  const unsigned slot = IsQueueSizeKind(kind) ? 0 : DailyCounterSlot(now.year, now.month, now.day);
  StatKindState& state = g_kinds[kind];
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (!EnsureKindOpenLocked(kind, now.year)) return false;
  fn(state, state.counters[slot]);
  return true;
}

unsigned InboundBacklog() {
  return GetStatCounterToday(SMSINQSIZE) + GetStatCounterToday(SMSRCPTQSIZE);
}

}  // namespace

std::string BuildStatCounterPath(StatCounter kind, unsigned year) {
  if (kind >= kStatCounterKinds) return {};
  std::string path = StatsFolder() + kKindFileNames[kind];
  if (!IsQueueSizeKind(kind)) {
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), "-%u", year);
    path += suffix;
  }
  return path + ".CTR";
}

void InitStatistics() {
  for (StatKindState& state : g_kinds) {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    CloseKindLocked(state, false);
  }
  g_rememberedYear.store(0);
  // The queue sizes are recounted from the folders right after this.
  for (unsigned kind = SMSQSIZE; kind <= SMSRCPTQSIZE; ++kind) {
    ::unlink(BuildStatCounterPath(static_cast<StatCounter>(kind), 0).c_str());
  }
  SetInboundQueueSizeFunction(InboundBacklog);
}

void IncrementStatCounter(StatCounter kind, unsigned n) {
  WithCurrentSlot(kind, [n](StatKindState& state, uint32_t& slot) {
    slot += n;
    state.dirty.store(true);
  });
}

void DecrementStatCounter(StatCounter kind, unsigned n) {
  WithCurrentSlot(kind, [n](StatKindState& state, uint32_t& slot) {
    slot = slot > n ? slot - n : 0;
    state.dirty.store(true);
  });
}

uint32_t GetStatCounterToday(StatCounter kind) {
  uint32_t value = 0;
  WithCurrentSlot(kind, [&value](StatKindState&, uint32_t& slot) { value = slot; });
  return value;
}

void FlushStatCounters() {
  for (StatKindState& state : g_kinds) {
    if (!state.dirty.load() || !state.open.load()) continue;
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!state.dirty.load() || !state.file.IsOpen()) continue;
    state.dirty.store(false);
    WriteDailyCounters(state.file.Fd(), state.counters);
  }
  FlushLinkCounters();
}

void CloseStatCounters() {
  FlushStatCounters();
  for (StatKindState& state : g_kinds) {
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    CloseKindLocked(state, true);
  }
  CloseLinkCounters();
}

void ThreadFlushCounters(void*) {
  ThreadFrame frame("ThreadFlushCounters");
  while (GetShutdownFlag() == 0) {
    FlushUserQuotaCounters();
    FlushUserCreditBalances();
    FlushStatCounters();
    Sleep(500);
  }
}
