// Daily and monthly message quotas: the limits of an account, the check and booking on the
// cached quota file of an active account or on the file alone, and the periodic flush.
//
// Subtle: the refusal is reported (event log, alert mail) only after the quota lock is
// released; the mail dialogue can take many seconds and other submitters of the account
// must not wait behind it.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/accounting/statistics.h"
#include "foundation/files/unique_files.h"
#include "foundation/accounting/user_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

// Decides whether more messages fit an account's day and month, and books them in a year file
// holding one count per day. With a UserState, the counts live in memory under quotaLock: a check
// opens or switches the cached file, tests and books there, and the flush writes the result later.
// Without one, a single call opens, reads, tests, writes and closes the file. Both ways share the
// same refusal test and the same saturating booking, and both let messages through uncounted when
// the file cannot be opened.
static_assert(kQuotaDaySlots == kDailyCounterSlotCount, "the cache holds one quota file");

namespace {

constexpr unsigned kQuotaCheckFlushesBeforeReopen = 8;
constexpr unsigned kQuotaCheckFlushesBeforeReopenNetwork = 3;

// Today's place in the year's counts and the slots of this month.
struct QuotaDay {
  unsigned year = 0;
  unsigned todaySlot = 0;
  unsigned monthFirstSlot = 0;
  unsigned monthLastSlot = 0;
};

// All fields come from one clock reading, so the year and the slots belong to the same date even
// when midnight passes during the call.
QuotaDay Today() {
  LocalTime now;
  GetLocalTime(&now);
  QuotaDay day;
  day.year = now.year;
  day.todaySlot = DailyCounterSlot(now.year, now.month, now.day);
  day.monthFirstSlot = DailyCounterSlot(now.year, now.month, 1);
  const unsigned lastDay = DaysInCounterMonth(now.year, now.month);
  day.monthLastSlot = DailyCounterSlot(now.year, now.month, lastDay);
  return day;
}

struct Limits {
  uint32_t daily = kNoMessageLimit;
  uint32_t monthly = kNoMessageLimit;
};

// Empty when count more messages fit; else the refusal text. Sums run in 64 bits so that
// large counts never wrap past a limit.
std::string QuotaRefusal(std::string_view account, const uint32_t* counts, const QuotaDay& day,
                         uint32_t count, const Limits& limits, const QuotaWording& wording = {}) {
  char text[400];
  // The cut keeps a long name from pushing the sentence with the limit out of the 400-byte buffer.
  const std::string name(account.substr(0, 250));
  // Reaching the limit exactly is allowed: with a limit of 100 and 98 booked today, 2 more fit and
  // 3 are refused.
  if (static_cast<uint64_t>(counts[day.todaySlot]) + count > limits.daily) {
    std::snprintf(text, sizeof(text),
                  "%s %s:  message quota exceeded.  Account can %s no more than %d "
                  "messages per day.",
                  wording.label, name.c_str(), wording.verb, static_cast<int32_t>(limits.daily));
    return text;
  }
  // The new messages are added once and today's slot is already inside the inclusive range, so
  // nothing is counted twice.
  uint64_t month = count;
  for (unsigned slot = day.monthFirstSlot; slot <= day.monthLastSlot; ++slot) month += counts[slot];
  if (month > limits.monthly) {
    std::snprintf(text, sizeof(text),
                  "%s %s:  message quota exceeded.  Account can %s no more than %d "
                  "messages per month.",
                  wording.label, name.c_str(), wording.verb, static_cast<int32_t>(limits.monthly));
    return text;
  }
  return "";
}

// Stops at the largest 32-bit value: 4294967290 plus 10 becomes 4294967295. Wrapping would store 4
// and make a full day look almost empty.
void Book(uint32_t* counts, const QuotaDay& day, uint32_t count) {
  const uint64_t sum = static_cast<uint64_t>(counts[day.todaySlot]) + count;
  counts[day.todaySlot] = static_cast<uint32_t>(std::min<uint64_t>(sum, kNoMessageLimit));
}

// The result is false in every case, so callers can return it directly. The name is copied because
// a string_view need not end in a null byte.
bool QuotaCheckRefuse(std::string_view account, const std::string& refusal, std::string* rejectText) {
  if (rejectText != nullptr) *rejectText = refusal;
  const std::string name(account);
  ReportUserQuotaExceeded(name.c_str(), refusal.c_str());
  return false;
}

void QuotaCheckLogOpenFailure(const char* tag, std::string_view account, const std::string& path, int error) {
  if (path.empty()) {
    WriteDebugLogF(tag, "No quota file for account %.*s (unusable name); message not counted",
                   static_cast<int>(std::min<size_t>(account.size(), 200)), account.data());
  } else {
    WriteDebugLogF(tag, "Error opening quota file %s (error %d); message not counted", path.c_str(),
                   error);
  }
}

// Moves the cache to path (writing back a dirty file it leaves) and reads its counts.
// Caller holds the quota lock. False when the file cannot be opened.
bool OpenCachedQuotaFile(UserState& state, std::string_view account, const std::string& path) {
  // The counts in memory may include bookings the file does not have yet, so they must not be read
  // again while the path stays the same. The path contains the year, so the first check of a new
  // year goes on to switch files.
  if (state.quotaFile.IsOpen() && state.quotaPath == path) return true;
  if (state.quotaFile.IsOpen()) {
    // The write needs the old descriptor, and its log line the old path, so both come before the
    // close and the resets below.
    if (state.quotaDirty && !WriteDailyCounters(state.quotaFile.Fd(), state.quotaCounts.data())) {
      WriteDebugLogF("CheckUserMessageQuota", "Error %d writing quota file %s", errno,
                     state.quotaPath.c_str());
    }
    state.quotaFile.Close();
  }
  // Cleared before the new open, so that a failure leaves no trace of the old file and the next
  // check tries the open again.
  state.quotaPath.clear();
  state.quotaDirty = false;
  state.quotaFlushCount = 0;
  if (path.empty()) {
    QuotaCheckLogOpenFailure("CheckUserMessageQuota", account, path, 0);
    return false;
  }
  SharedFile file;
  const FileStatus status =
      CreateFileWithRetry(path, FileOpenMode::kOpenAlways, kQuotaOpenRetryMs, &file);
  if (status != FileStatus::kOk) {
    QuotaCheckLogOpenFailure("CheckUserMessageQuota", account, path, errno);
    return false;
  }
  ReadDailyCounters(file.Fd(), state.quotaCounts.data());
  // The state takes over the handle only after the counts are loaded; an open file with a matching
  // path is what the shortcut at the top relies on.
  state.quotaFile = std::move(file);
  state.quotaPath = path;
  return true;
}

// A read-only open also succeeds on a folder, which holds no counts.
bool QuotaCheckIsRegularFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Both account checks ask this first, so such messages are neither limited nor counted.
// CheckQuotaFileDirect does not ask it and applies the limits it is given.
bool QuotaNotApplied(std::string_view account) {
  return IsLocalSystemAccount(account) || GatewayOptionsSnapshot()->disableUserQuota;
}

}  // namespace

// A negative own limit lifts the default: own -1 with default 500 gives no limit, while own 0
// gives 500. Values too large for 32 bits are capped, not cut.
uint32_t AccountMessageLimit(int64_t ownLimit, int64_t defaultLimit) {
  const int64_t limit = ownLimit != 0 ? ownLimit : defaultLimit;
  if (limit <= 0) return kNoMessageLimit;
  return static_cast<uint32_t>(std::min<int64_t>(limit, kNoMessageLimit));
}

void GetUserMessageLimits(std::string_view account, uint32_t* dailyLimit, uint32_t* monthlyLimit) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  SmsAccountRecord record;  // zeroed: no limits of its own
  // A failed lookup puts the record back to zeros, whatever the call left in it, so the defaults
  // apply.
  if (!account.empty() && !LookUpCachedAccount(account, &record)) record = SmsAccountRecord();
  if (dailyLimit != nullptr) {
    *dailyLimit = AccountMessageLimit(record.MessageLimitPerDay(), options->defaultMsgLimitPerDay);
  }
  if (monthlyLimit != nullptr) {
    *monthlyLimit = AccountMessageLimit(record.MessageLimitPerMonth(), options->defaultMsgLimitPerMonth);
  }
}

bool CheckUserMessageQuota(std::string_view account, std::string* rejectText, uint32_t count,
                           bool checkOnly) {
  if (QuotaNotApplied(account)) return true;
  const std::string name(account);
  UserState* state = FindUserState(name.c_str());
  if (state == nullptr) return CheckUserMessageQuotaDirect(account, rejectText, count, checkOnly);

  // This one date gives both the file's year and the slots, so the counts tested belong to the
  // file opened.
  const QuotaDay day = Today();
  Limits limits;
  GetUserMessageLimits(account, &limits.daily, &limits.monthly);
  const std::string path = QuotaFilePath(account, day.year);
  std::string refusal;
  {
    // The test and the booking share one hold of the lock. Otherwise two submitters could both see
    // 99 of 100 used and both take the last place.
    std::lock_guard<std::recursive_mutex> hold(state->quotaLock);
    if (!OpenCachedQuotaFile(*state, account, path)) return true;
    refusal = QuotaRefusal(account, state->quotaCounts.data(), day, count, limits);
    if (refusal.empty() && !checkOnly) {
      Book(state->quotaCounts.data(), day, count);
      // Nothing reaches the disk here; the flag makes FlushUserQuotaCounters, or a switch to
      // another file, write the counts.
      state->quotaDirty = true;
    }
  }
  if (!refusal.empty()) return QuotaCheckRefuse(account, refusal, rejectText);
  return true;
}

bool CheckUserMessageQuotaDirect(std::string_view account, std::string* rejectText,
                                 uint32_t count, bool checkOnly) {
  if (QuotaNotApplied(account)) return true;
  uint32_t daily = kNoMessageLimit;
  uint32_t monthly = kNoMessageLimit;
  GetUserMessageLimits(account, &daily, &monthly);
  std::string refusal;
  const std::string path = QuotaFilePath(account, Today().year);
  // The file is closed again when this returns, so the slow report below does not keep other
  // writers of it waiting.
  if (!CheckQuotaFileDirect(path, account, daily, monthly, count, checkOnly, QuotaWording{}, &refusal)) {
    return QuotaCheckRefuse(account, refusal, rejectText);
  }
  return true;
}

// Judges counts the caller already holds, by today's slots; it opens no file and books nothing.
std::string QuotaRefusalForCounts(std::string_view account, const uint32_t* counts, uint32_t count,
                                  uint32_t dailyLimit, uint32_t monthlyLimit, const QuotaWording& wording) {
  return QuotaRefusal(account, counts, Today(), count, Limits{dailyLimit, monthlyLimit}, wording);
}

unsigned TodayQuotaSlot() { return Today().todaySlot; }

bool CheckQuotaFileDirect(const std::string& path, std::string_view account, uint32_t dailyLimit,
                          uint32_t monthlyLimit, uint32_t count, bool checkOnly, const QuotaWording& wording,
                          std::string* refusalText) {
  const QuotaDay day = Today();
  const Limits limits{dailyLimit, monthlyLimit};
  if (path.empty()) {
    QuotaCheckLogOpenFailure("CheckUserMessageQuotaDirect", account, path, 0);
    return true;
  }

  // Zeroed because a check on a missing file goes on to use these counts unread.
  uint32_t counts[kDailyCounterSlotCount] = {};
  SharedFile file;
  // A check reads without a lock; a booking holds the file exclusively while it writes.
  const FileStatus status =
      checkOnly ? CreateFileWithRetry(path, FileOpenMode::kOpenExisting, kQuotaOpenRetryMs, &file,
                                      FileSharing::kShared)
                : CreateFileWithRetry(path, FileOpenMode::kOpenAlways, kQuotaOpenRetryMs, &file);
  // Without this test a folder at the path would be judged as a file of counts.
  if (status == FileStatus::kOk && !QuotaCheckIsRegularFile(file.Fd())) {
    QuotaCheckLogOpenFailure("CheckUserMessageQuotaDirect", account, path, EISDIR);
    return true;
  }
  if (status == FileStatus::kOk) {
    ReadDailyCounters(file.Fd(), counts);
  } else if (!(checkOnly && status == FileStatus::kNotFound)) {
    // (A missing file holds no bookings yet: a check goes on with zeros.)
    QuotaCheckLogOpenFailure("CheckUserMessageQuotaDirect", account, path, errno);
    return true;
  }

  const std::string refusal = QuotaRefusal(account, counts, day, count, limits, wording);
  // The handle that read the counts also writes them, so no other lock holder can book in between.
  // A failed write is only logged; the messages still pass.
  if (refusal.empty() && !checkOnly) {
    Book(counts, day, count);
    if (!WriteDailyCounters(file.Fd(), counts)) {
      WriteDebugLogF("CheckUserMessageQuotaDirect", "Error %d writing quota file %s", errno,
                     path.c_str());
    }
  }
  file.Close();
  if (refusalText != nullptr) *refusalText = refusal;
  return refusal.empty();
}

// A file with new bookings is written and normally stays open for the next pass; one without any
// since the last pass is closed, which frees its lock for other processes.
void FlushUserQuotaCounters() {
  for (UserState* state = FirstUserState(); state != nullptr; state = state->next) {
    std::lock_guard<std::recursive_mutex> hold(state->quotaLock);
    if (!state->quotaFile.IsOpen()) continue;
    const bool wasDirty = state->quotaDirty;
    if (wasDirty) {
      if (!WriteDailyCounters(state->quotaFile.Fd(), state->quotaCounts.data())) {
        // Kept open and dirty: closing would lose the bookings.
        WriteDebugLogF("FlushUserQuotaCounters", "Error %d writing quota file %s", errno,
                       state->quotaPath.c_str());
        continue;
      }
      state->quotaDirty = false;
      ++state->quotaFlushCount;
    }
    // Files are reopened regularly, sooner on a network file system.
    const unsigned maxFlushes = wasDirty && IsNetworkFileSystem(state->quotaPath)
                                    ? kQuotaCheckFlushesBeforeReopenNetwork
                                    : kQuotaCheckFlushesBeforeReopen;
    // The count already includes this pass's write, so a file booked in every pass closes at its
    // ninth write, or its fourth on a network file system. The next check then reads the counts
    // afresh, including what others booked meanwhile.
    if (!wasDirty || state->quotaFlushCount > maxFlushes) {
      state->quotaFile.Close();
      state->quotaPath.clear();
      state->quotaFlushCount = 0;
    }
  }
}
