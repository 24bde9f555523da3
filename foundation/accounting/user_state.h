// UserState: the in-memory record of one account that several threads share (its locks,
// the cached quota and credit files, its queue counts and the SMPP server's per-account
// values). Records are created on first use and live until the program ends.
//
// Subtle: the list is searched without a lock. It only grows, a record is complete before
// it becomes the head (release store), and a record's name and link never change, so a
// reader sees the list before or after an insertion, never half of one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/records/sms_account_record.h"
#include "platform/files/files.h"

constexpr unsigned kUserStateNameLength = 109;     // longest account name kept
constexpr unsigned kUserStateForcedSenderLength = 50;
constexpr unsigned kQuotaDaySlots = 366;

struct UserState {
  // As given by the first caller, cut at kUserStateNameLength characters; never changes.
  std::string accountName;
  // Current users (connections, threads holding the record). Changed without a lock.
  std::atomic<uint32_t> referenceCount{0};

  // The three per-account locks: quota cache, credit cache, other per-account state.
  std::recursive_mutex quotaLock;
  std::recursive_mutex creditLock;
  std::recursive_mutex stateLock;

  // Quota cache (under quotaLock): the current year's quota file, its day counts.
  SharedFile quotaFile;
  std::string quotaPath;
  std::array<uint32_t, kQuotaDaySlots> quotaCounts{};
  bool quotaDirty = false;
  unsigned quotaFlushCount = 0;

  // Credit cache (under creditLock): the credit file and its balance in thousandths.
  SharedFile creditFile;
  std::string creditPath;
  int64_t creditBalance = 0;
  bool creditDirty = false;
  unsigned creditFlushCount = 0;

  // Queued-message counts: the scan in progress and the last complete scan (read without a
  // lock by the queue limit check).
  std::atomic<uint32_t> currentPeriodQueued{0};
  std::atomic<uint32_t> previousPeriodQueued{0};

  // SMPP server values. The forced sender and the last-submission stamp are under stateLock.
  std::string forcedSender;  // at most kUserStateForcedSenderLength characters
  std::atomic<uint32_t> throughputIntervalMs{0};
  uint32_t lastSubmissionStamp = 0;
  std::atomic<uint32_t> submissionCounter{0};
  std::atomic<uint32_t> messageCounter{0};

  // The account record last read from the SMS user file for the web login, and when
  // (MonotonicMs); all under stateLock.
  SmsAccountRecord cachedAccount;
  int64_t cachedAccountReadMs = 0;
  bool cachedAccountValid = false;

  // The next (older) record; set before the record is published, never changed after.
  UserState* next = nullptr;
};

// The account's record with its reference count raised by one (created on first use, name
// compared ignoring ASCII case). countAfter (may be null) receives the count this call
// produced, in the same atomic step. Null when no record can be allocated or the name is
// null or empty (no account has an empty name).
UserState* AcquireUserState(const char* account, uint32_t* countAfter = nullptr);
// Lowers the reference count, not below zero; null is ignored.
void ReleaseUserState(UserState* state);
// The record of that name, without creating one or changing its count; null when absent.
UserState* FindUserState(const char* account);
// Forgets the account record the web login cached for the account, so the next login reads
// the user file: an account stored or deleted takes effect at once, not after the cache's age.
void ForgetCachedAccount(const char* account);
// A cached account record is used while younger than this.
constexpr int64_t kAccountCacheMs = 60000;
// The account's record: its state's cached copy when that has the same name and is younger
// than kAccountCacheMs, else the SMS user file's (refreshing an existing state's copy). The
// web login and the message limits read it at every request, so the file is read once a
// minute per account, not per message. False when the account is not in the user file.
bool LookUpCachedAccount(std::string_view account, SmsAccountRecord* record);
// The newest record (walk on with ->next); null when there is none.
UserState* FirstUserState();
// Every record's current-period count to 0.
void ResetUserPeriodCounters();
// Every record's current-period count copied into its previous-period count.
void RollUserPeriodCounters();
// Frees every record, so the next test starts without the counts and caches of the last one.
// Only while no thread holds or searches a record.
void ResetUserStatesForTest();
