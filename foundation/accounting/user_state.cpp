// Per-account shared records: a grow-only list searched without a lock, created under one.
//
// Subtle: the head is published with a release store after the record is complete, and the
// lock-free search loads it with acquire, so a reader never sees a half-built record.
#include "foundation/accounting/user_state.h"

#include <new>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

std::atomic<UserState*> g_userStateHead{nullptr};
// Serialises creation only.
std::recursive_mutex g_userStateLock;

bool NamesEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string_view KeptName(const char* account) {
  std::string_view name(account);
  return name.substr(0, kUserStateNameLength);
}

UserState* SearchList(std::string_view name) {
  for (UserState* state = g_userStateHead.load(std::memory_order_acquire); state != nullptr;
       state = state->next) {
    if (NamesEqualNoCase(state->accountName, name)) return state;
  }
  return nullptr;
}

}  // namespace

UserState* AcquireUserState(const char* account, uint32_t* countAfter) {
  if (account == nullptr || *account == '\0') return nullptr;
  const std::string_view name = KeptName(account);
  UserState* state = SearchList(name);
  if (state == nullptr) {
    std::lock_guard<std::recursive_mutex> guard(g_userStateLock);
    state = SearchList(name);
    if (state == nullptr) {
      state = new (std::nothrow) UserState;
      if (state == nullptr) return nullptr;
      state->accountName.assign(name);
      state->next = g_userStateHead.load(std::memory_order_relaxed);
      g_userStateHead.store(state, std::memory_order_release);
    }
  }
  const uint32_t count = state->referenceCount.fetch_add(1) + 1;
  if (countAfter != nullptr) *countAfter = count;
  return state;
}

void ReleaseUserState(UserState* state) {
  if (state == nullptr) return;
  uint32_t count = state->referenceCount.load();
  while (count != 0 && !state->referenceCount.compare_exchange_weak(count, count - 1)) {
  }
}

UserState* FindUserState(const char* account) {
  if (account == nullptr || *account == '\0') return nullptr;
  return SearchList(KeptName(account));
}

void ForgetCachedAccount(const char* account) {
  UserState* state = FindUserState(account);
  if (state == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(state->stateLock);
  state->cachedAccountValid = false;
}

bool LookUpCachedAccount(std::string_view account, SmsAccountRecord* record) {
  const std::string name(account);
  UserState* state = FindUserState(name.c_str());
  if (state != nullptr) {
    std::lock_guard<std::recursive_mutex> hold(state->stateLock);
    if (state->cachedAccountValid && EqualsNoCase(state->cachedAccount.UserName(), account) &&
        MonotonicMs() - state->cachedAccountReadMs < kAccountCacheMs) {
      *record = state->cachedAccount;
      return true;
    }
  }

  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 0)) return false;
  SmsAccountRecord found;
  const bool present = SMSFindUserRecord(users, name.c_str(), found.data()) != 0;
  SMSCloseUserFile(users);
  if (!present) return false;

  if (state != nullptr) {
    WriteDebugLog("LookUpCachedAccount", "Updating cached user info");
    std::lock_guard<std::recursive_mutex> hold(state->stateLock);
    state->cachedAccount = found;
    state->cachedAccountReadMs = MonotonicMs();
    state->cachedAccountValid = true;
  }
  *record = found;
  return true;
}

UserState* FirstUserState() { return g_userStateHead.load(std::memory_order_acquire); }

void ResetUserPeriodCounters() {
  for (UserState* state = FirstUserState(); state != nullptr; state = state->next) {
    state->currentPeriodQueued.store(0);
  }
}

void RollUserPeriodCounters() {
  for (UserState* state = FirstUserState(); state != nullptr; state = state->next) {
    state->previousPeriodQueued.store(state->currentPeriodQueued.load());
  }
}

void ResetUserStatesForTest() {
  std::lock_guard<std::recursive_mutex> guard(g_userStateLock);
  UserState* state = g_userStateHead.exchange(nullptr);
  while (state != nullptr) {
    UserState* next = state->next;
    delete state;
    state = next;
  }
}
