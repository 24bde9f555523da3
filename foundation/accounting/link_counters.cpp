// Link counters: a cache of per-connection day-slot files, one entry per file path for the
// program's life, each file closed after 300 idle seconds and opened again on next use.
//
// Subtle: the cache lock is left while an entry is written to disk; the entry is marked as
// being written meanwhile so that no other flush closes its file, and the write itself is
// serialised per entry. Slots are atomics because readers and counters hold no lock on them.
#include "foundation/accounting/link_counters.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/accounting/statistics.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

struct LinkCounterEntry {
  std::string path;
  SharedFile file;                  // guarded by the cache lock (opened and closed under it)
  int64_t releaseTimeSeconds = 0;   // last release that left it dirty
  unsigned users = 0;               // acquired and not yet released
  unsigned writers = 0;             // flushes writing it with the cache lock left
  std::atomic<bool> dirty{false};
  std::atomic<uint32_t> counters[kDailyCounterSlots] = {};
  std::mutex writeLock;             // one write of the file at a time
  LinkCounterEntry* next = nullptr;
};

namespace {

constexpr int64_t kIdleCloseSeconds = 300;
constexpr size_t kMaxCounterPath = 260;

std::recursive_mutex g_cacheLock;
LinkCounterEntry* g_cacheHead = nullptr;  // guarded by g_cacheLock; entries never freed

int64_t NowSeconds() { return MonotonicMs() / 1000; }

const char* KindSuffix(int kind) {
  switch (kind) {
    case kLinkCounterSent: return "";
    case kLinkCounterReceived: return "-RECEIVED";
    case kLinkCounterRetry: return "-RETRY";
    case kLinkCounterFailed: return "-FAILED";
    default: return nullptr;
  }
}

// Opens the entry's file and loads its counters; the caller holds the cache lock.
void OpenEntryLocked(LinkCounterEntry& entry) {
  if (entry.file.IsOpen()) return;
  SharedFile file;
  if (!OpenDailyCounterFile(entry.path, &file)) return;
  uint32_t counters[kDailyCounterSlots];
  ReadDailyCounters(file.Fd(), counters);
  for (unsigned i = 0; i < kDailyCounterSlots; ++i) entry.counters[i].store(counters[i]);
  entry.dirty.store(false);
  entry.file = std::move(file);
}

// Writes a dirty entry with the cache lock left; the caller holds it once on entry.
void WriteEntryUnlocked(std::unique_lock<std::recursive_mutex>& cacheGuard,
                        LinkCounterEntry& entry) {
  if (!entry.file.IsOpen() || !entry.dirty.exchange(false)) return;
  ++entry.writers;
  const int fd = entry.file.Fd();
  cacheGuard.unlock();
  {
    std::lock_guard<std::mutex> writeGuard(entry.writeLock);
    uint32_t counters[kDailyCounterSlots];
    for (unsigned i = 0; i < kDailyCounterSlots; ++i) counters[i] = entry.counters[i].load();
    if (!WriteDailyCounters(fd, counters)) entry.dirty.store(true);
  }
  cacheGuard.lock();
  --entry.writers;
}

// Calls fn on the entry of the connection's counter for the path; false when the file
// cannot be had. The cache lock is held once for the whole use (the counters are atomics).
template <typename Function>
bool WithLinkCounter(const std::string& path, Function fn) {
  std::lock_guard<std::recursive_mutex> guard(g_cacheLock);
  LinkCounterEntry* entry = AcquireLinkCounter(path);
  if (entry == nullptr) return false;
  const bool open = entry->file.IsOpen();
  if (open) fn(*entry);
  ReleaseLinkCounter(entry);
  return open;
}

// The local date, converted at most once a second per thread: counting and the credit
// limit checks ask for it for every message. Only its date is used here.
void LocalTimeNow(LocalTime* out) {
  thread_local int64_t convertedSecond = -1;
  thread_local LocalTime converted;
  const FileTime now = GetSystemTimeAsFileTime();
  const int64_t second = static_cast<int64_t>(now / kFileTimeUnitsPerSecond);
  if (second != convertedSecond) {
    converted = LocalTime();
    convertedSecond = FileTimeToLocalTime(now, &converted) ? second : -1;
  }
  *out = converted;
}

uint32_t SumSlots(const std::atomic<uint32_t>* counters, unsigned first, unsigned last) {
  uint32_t sum = 0;
  for (unsigned slot = first; slot <= last && slot < kDailyCounterSlots; ++slot) {
    sum += counters[slot].load();
  }
  return sum;
}

uint32_t SumCachedRange(const char* connectionName, int kind, unsigned year, unsigned month,
                        unsigned firstDay, unsigned lastDay) {
  std::string path;
  if (firstDay > lastDay || !BuildLinkCounterPathForYear(connectionName, kind, path, year)) {
    return 0;
  }
  uint32_t sum = 0;
  WithLinkCounter(path, [&](LinkCounterEntry& entry) {
    sum = SumSlots(entry.counters, DailyCounterSlot(year, month, firstDay),
                   DailyCounterSlot(year, month, lastDay));
  });
  return sum;
}

}  // namespace

bool BuildLinkCounterPathForYear(const char* connectionName, int kind, std::string& out,
                                 unsigned year) {
  out.clear();
  const char* suffix = KindSuffix(kind);
  if (suffix == nullptr || connectionName == nullptr) return false;
  char folder[kQuillonPathSize];
  GetPrivateDataDirectory(folder);
  char yearText[24];
  std::snprintf(yearText, sizeof(yearText), "-%d", static_cast<int>(year));
  std::string path = std::string(folder) + ReplaceSeparatorsInName(connectionName) + yearText +
                     suffix + ".CTR";
  if (path.size() >= kMaxCounterPath) return false;
  out = std::move(path);
  return true;
}

bool BuildLinkCounterPath(const char* connectionName, int kind, std::string& out) {
  LocalTime now;
  GetLocalTime(&now);
  return BuildLinkCounterPathForYear(connectionName, kind, out, now.year);
}

LinkCounterEntry* AcquireLinkCounter(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(g_cacheLock);
  LinkCounterEntry* entry = g_cacheHead;
  while (entry != nullptr && entry->path != path) entry = entry->next;
  if (entry == nullptr) {
    entry = new (std::nothrow) LinkCounterEntry;
    if (entry == nullptr) return nullptr;
    entry->path = path;
    entry->next = g_cacheHead;
    g_cacheHead = entry;
  }
  OpenEntryLocked(*entry);
  // Every taker counts, opened or not, so that releases always balance.
  ++entry->users;
  return entry;
}

void ReleaseLinkCounter(LinkCounterEntry* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(g_cacheLock);
  if (entry->dirty.load()) entry->releaseTimeSeconds = NowSeconds();
  if (entry->users > 0) --entry->users;
}

void ReadLinkCounterSlots(const LinkCounterEntry* entry, uint32_t* counters) {
  for (unsigned i = 0; i < kDailyCounterSlots; ++i) counters[i] = entry != nullptr ? entry->counters[i].load() : 0;
}

void AddToLinkCounterSlot(LinkCounterEntry* entry, unsigned slot, uint32_t n) {
  if (entry == nullptr || slot >= kDailyCounterSlots) return;
  entry->counters[slot].fetch_add(n);
  entry->dirty.store(true);
}

void IncrementLinkCounter(const char* connectionName, int kind, unsigned n) {
  LocalTime now;
  LocalTimeNow(&now);
  std::string path;
  if (!BuildLinkCounterPathForYear(connectionName, kind, path, now.year)) return;
  const unsigned slot = DailyCounterSlot(now.year, now.month, now.day);
  WithLinkCounter(path, [&](LinkCounterEntry& entry) {
    entry.counters[slot].fetch_add(n);
    entry.dirty.store(true);
  });
}

uint32_t GetLinkCounterToday(const char* connectionName, int kind) {
  LocalTime now;
  LocalTimeNow(&now);
  return SumCachedRange(connectionName, kind, now.year, now.month, now.day, now.day);
}

uint32_t GetLinkCounterSince(const char* connectionName, int kind, unsigned dayOfMonth) {
  LocalTime now;
  LocalTimeNow(&now);
  if (dayOfMonth == 0) dayOfMonth = 1;
  if (dayOfMonth == now.day) return GetLinkCounterToday(connectionName, kind);
  const unsigned lastOfThisMonth = DaysInCounterMonth(now.year, now.month);
  if (dayOfMonth < now.day) {
    return SumCachedRange(connectionName, kind, now.year, now.month, dayOfMonth,
                          lastOfThisMonth);
  }
  // The period began last month: its tail, then all of this month.
  const unsigned lastMonth = now.month == 1 ? 12 : now.month - 1u;
  const unsigned lastMonthYear = now.month == 1 ? now.year - 1u : now.year;
  const unsigned lastOfLastMonth = DaysInCounterMonth(lastMonthYear, lastMonth);
  uint32_t sum = 0;
  if (dayOfMonth <= lastOfLastMonth) {
    if (lastMonthYear == now.year) {
      sum += SumCachedRange(connectionName, kind, lastMonthYear, lastMonth, dayOfMonth,
                            lastOfLastMonth);
    } else {
      // Last year's file is read directly; it is closed and nobody counts into it any more.
      std::string path;
      if (BuildLinkCounterPathForYear(connectionName, kind, path, lastMonthYear)) {
        uint32_t counters[kDailyCounterSlots];
        ReadDailyCounterFile(path, counters);
        const unsigned first = DailyCounterSlot(lastMonthYear, lastMonth, dayOfMonth);
        const unsigned last = DailyCounterSlot(lastMonthYear, lastMonth, lastOfLastMonth);
        for (unsigned slot = first; slot <= last; ++slot) sum += counters[slot];
      }
    }
  }
  sum += SumCachedRange(connectionName, kind, now.year, now.month, 1, lastOfThisMonth);
  return sum;
}

void FlushLinkCounters() {
  std::unique_lock<std::recursive_mutex> guard(g_cacheLock);
  for (LinkCounterEntry* entry = g_cacheHead; entry != nullptr; entry = entry->next) {
    WriteEntryUnlocked(guard, *entry);
  }
  const int64_t now = NowSeconds();
  for (LinkCounterEntry* entry = g_cacheHead; entry != nullptr; entry = entry->next) {
    if (entry->file.IsOpen() && entry->users == 0 && entry->writers == 0 &&
        !entry->dirty.load() && now - entry->releaseTimeSeconds > kIdleCloseSeconds) {
      entry->file.Abandon();
    }
  }
}

void CloseLinkCounters() {
  std::unique_lock<std::recursive_mutex> guard(g_cacheLock);
  for (LinkCounterEntry* entry = g_cacheHead; entry != nullptr; entry = entry->next) {
    WriteEntryUnlocked(guard, *entry);
  }
  for (LinkCounterEntry* entry = g_cacheHead; entry != nullptr; entry = entry->next) {
    if (entry->file.IsOpen() && entry->writers == 0) entry->file.Abandon();
  }
}

std::string RelayRouteCounterName(const std::string& routeName) { return "ORLIXROUTE--" + routeName; }

bool BuildRouteCounterPath(const std::string& routeName, int kind, std::string& out) {
  return BuildLinkCounterPath(RelayRouteCounterName(routeName).c_str(), kind, out);
}

void IncrementRouteCounter(const std::string& routeName, int kind, unsigned n) {
  IncrementLinkCounter(RelayRouteCounterName(routeName).c_str(), kind, n);
}
