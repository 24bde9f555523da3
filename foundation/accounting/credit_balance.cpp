// Prepaid credit: the debit and check of an account's balance on its cached credit file or
// on the file alone, the periodic flush, and creating and deleting the credit file.
//
// Subtle: a credit file that exists but cannot be opened means "no limit" (the message is
// not held up by a broken file) and is logged; a missing file means the account has no
// credit account at all. Both give kNoCreditLimit, and only the first is an error.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/accounting/quotas.h"
#include "foundation/files/unique_files.h"
#include "foundation/accounting/user_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/files/watched_names.h"

namespace {

constexpr unsigned kFlushesBeforeReopen = 8;
constexpr unsigned kFlushesBeforeReopenNetwork = 3;

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t SubtractSaturating(int64_t balance, int64_t amount) {
  int64_t result = 0;
  if (__builtin_sub_overflow(balance, amount, &result)) {
    return amount < 0 ? INT64_MAX : INT64_MIN;
  }
  return result;
}

// The balance mode stores for this result, or false when nothing is stored.
bool StoredBalance(int mode, int64_t result, int64_t* stored) {
  switch (mode) {
    case kCreditDebit:
      *stored = result < 0 ? 0 : result;
      return true;
    case kCreditDebitIfEnough:
      if (result < 0) return false;
      *stored = result;
      return true;
    default:
      return false;
  }
}

void LogOpenFailure(const char* tag, const std::string& path, int error) {
  WriteDebugLogF(tag, "Error opening credit file %s (error %d); no credit limit applied",
                 path.c_str(), error);
}

// Refusal text and once-a-day report for a negative result, when the caller wants a text.
void ReportOverdraft(std::string_view account, std::string* rejectText) {
  if (rejectText == nullptr) return;
  const std::string name(account.substr(0, 250));
  char text[320];
  std::snprintf(text, sizeof(text), "Account %s:  credit limit exceeded.", name.c_str());
  *rejectText = text;
  ReportUserQuotaExceeded(std::string(account).c_str(), text);
}

// Moves the cache to path (writing back a dirty balance it leaves) and reads the balance.
// Caller holds the credit lock. False when the file cannot be opened.
bool OpenCachedCreditFile(UserState& state, const std::string& path) {
  if (state.creditFile.IsOpen() && state.creditPath == path) return true;
  if (state.creditFile.IsOpen()) {
    if (state.creditDirty && !WriteCreditBalance(state.creditFile.Fd(), state.creditBalance)) {
      WriteDebugLogF("DebitUserCredit", "Error %d writing credit file %s", errno,
                     state.creditPath.c_str());
    }
    state.creditFile.Close();
  }
  state.creditPath.clear();
  state.creditDirty = false;
  state.creditFlushCount = 0;
  SharedFile file;
  const FileStatus status =
      CreateFileWithRetry(path, FileOpenMode::kOpenExisting, kCreditOpenRetryMs, &file);
  if (status != FileStatus::kOk) {
    LogOpenFailure("DebitUserCredit", path, errno);
    return false;
  }
  state.creditBalance = ReadCreditBalance(file.Fd());
  state.creditFile = std::move(file);
  state.creditPath = path;
  return true;
}

// True when the account's cache holds the file of that path open.
bool CacheHolds(UserState* state, const std::string& path) {
  if (state == nullptr) return false;
  std::lock_guard<std::recursive_mutex> hold(state->creditLock);
  return state->creditFile.IsOpen() && state->creditPath == path;
}

bool CacheHolds(std::string_view account, const std::string& path) {
  const std::string name(account);
  return CacheHolds(FindUserState(name.c_str()), path);
}

// UserHasCreditAccount for the account's credit file path and its record (null when it has
// none), which a debit has found already.
bool HasCreditAccountAt(const std::string& path, UserState* state) {
  if (path.empty()) return false;
  if (CacheHolds(state, path)) return true;
  // Most accounts have no credit file: asked on every request, the answer comes from the
  // account folder's names, and the disk is asked only about a name that is there.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos &&
      !WatchedFolderHasName(path.substr(0, slash + 1), std::string_view(path).substr(slash + 1))) {
    return false;
  }
  return IsRegularFile(path);
}

}  // namespace

bool UserHasCreditAccount(std::string_view account) {
  const std::string name(account);
  return HasCreditAccountAt(CreditFilePath(account), FindUserState(name.c_str()));
}

int64_t DebitUserCredit(std::string_view account, std::string* rejectText, int64_t amount,
                        int mode) {
  if (IsLocalSystemAccount(account)) return kNoCreditLimit;
  // The path and the record are found once for the check and the debit.
  const std::string path = CreditFilePath(account);
  const std::string name(account);
  UserState* state = FindUserState(name.c_str());
  if (!HasCreditAccountAt(path, state)) return kNoCreditLimit;
  if (state == nullptr) return DebitUserCreditDirect(account, rejectText, amount, mode);

  int64_t result = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(state->creditLock);
    if (!OpenCachedCreditFile(*state, path)) return kNoCreditLimit;
    result = SubtractSaturating(state->creditBalance < 0 ? 0 : state->creditBalance, amount);
    int64_t stored = 0;
    if (StoredBalance(mode, result, &stored)) {
      state->creditBalance = stored;
      state->creditDirty = true;
    }
  }
  if (result < 0) ReportOverdraft(account, rejectText);
  return result;
}

int64_t DebitUserCreditDirect(std::string_view account, std::string* rejectText, int64_t amount,
                              int mode) {
  if (IsLocalSystemAccount(account)) return kNoCreditLimit;
  const std::string path = CreditFilePath(account);
  if (path.empty()) return kNoCreditLimit;
  SharedFile file;
  // A check reads without a lock; a debit holds the file exclusively while it writes.
  const FileSharing sharing = mode == kCreditCheck ? FileSharing::kShared : FileSharing::kExclusive;
  const FileStatus status =
      CreateFileWithRetry(path, FileOpenMode::kOpenExisting, kCreditOpenRetryMs, &file, sharing);
  if (status != FileStatus::kOk) {
    if (status != FileStatus::kNotFound) LogOpenFailure("DebitUserCreditDirect", path, errno);
    return kNoCreditLimit;
  }
  const int64_t result = SubtractSaturating(ReadCreditBalance(file.Fd()), amount);
  int64_t stored = 0;
  if (StoredBalance(mode, result, &stored) && !WriteCreditBalance(file.Fd(), stored)) {
    WriteDebugLogF("DebitUserCreditDirect", "Error %d writing credit file %s", errno, path.c_str());
  }
  file.Close();
  if (result < 0) ReportOverdraft(account, rejectText);
  return result;
}

void FlushUserCreditBalances() {
  for (UserState* state = FirstUserState(); state != nullptr; state = state->next) {
    std::lock_guard<std::recursive_mutex> hold(state->creditLock);
    if (!state->creditFile.IsOpen()) continue;
    const bool wasDirty = state->creditDirty;
    if (wasDirty) {
      if (!WriteCreditBalance(state->creditFile.Fd(), state->creditBalance)) {
        // Kept open and dirty: closing would lose the debits.
        WriteDebugLogF("FlushUserCreditBalances", "Error %d writing credit file %s", errno,
                       state->creditPath.c_str());
        continue;
      }
      state->creditDirty = false;
      ++state->creditFlushCount;
    }
    // Files are reopened regularly, sooner on a network file system.
    const unsigned maxFlushes = wasDirty && IsNetworkFileSystem(state->creditPath)
                                    ? kFlushesBeforeReopenNetwork
                                    : kFlushesBeforeReopen;
    if (!wasDirty || state->creditFlushCount > maxFlushes) {
      state->creditFile.Close();
      state->creditPath.clear();
      state->creditFlushCount = 0;
    }
  }
}

bool CreateUserCreditFile(std::string_view account) {
  const std::string path = CreditFilePath(account);
  if (path.empty()) return false;
  // The cache holding it means it exists; opening it here would only wait for ourselves.
  if (CacheHolds(account, path)) return true;
  SharedFile file;
  const FileStatus status =
      CreateFileWithRetry(path, FileOpenMode::kOpenAlways, kCreditCreateRetryMs, &file);
  if (status != FileStatus::kOk) {
    WriteDebugLogF("CreateUserCreditFile", "Error creating credit file %s (error %d)", path.c_str(),
                   errno);
    return false;
  }
  file.Close();
  return true;
}

bool DeleteUserCreditFile(std::string_view account) {
  const std::string path = CreditFilePath(account);
  if (path.empty()) return false;
  const std::string name(account);
  UserState* state = FindUserState(name.c_str());
  // Held across the removal, so no debit of this account reopens the file meanwhile.
  std::unique_lock<std::recursive_mutex> hold;
  if (state != nullptr) {
    hold = std::unique_lock<std::recursive_mutex>(state->creditLock);
    // Dropped, dirty balance and all: the account's credit ends with its file.
    if (state->creditFile.IsOpen() && state->creditPath == path) {
      state->creditFile.Close();
      state->creditPath.clear();
      state->creditDirty = false;
      state->creditFlushCount = 0;
    }
  }
  // Another holder (the relay) is waited out as its open would be.
  const int64_t start = MonotonicMs();
  for (;;) {
    const FileStatus status = RemoveUnheldFile(path);
    if (status == FileStatus::kOk || status == FileStatus::kNotFound) return true;
    if (status != FileStatus::kInUse || MonotonicMs() - start >= kCreditCreateRetryMs) {
      WriteDebugLogF("DeleteUserCreditFile", "Error deleting credit file %s (error %d)",
                     path.c_str(), errno);
      return false;
    }
    Sleep(1);
  }
}
