// Quotas and credits of SMS, MMS and VASP accounts.
#include "relay/delivery/accounting/relay_quotas.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/settings/relay/relay_user_limits.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr QuotaWording kMmsWording{"MMS Account", "generate"};
constexpr QuotaWording kVaspWording{"VASP Account", "generate"};
constexpr int kVaspNoCredit = 1001;
constexpr int kVaspLocalSystem = 1000;

std::string_view WithoutVaspPrefix(std::string_view account) {
  return StartsWithNoCase(account, "VASP:") ? account.substr(5) : account;
}

// <VASP config>/<kind>/<name>/ (created), or "" for a name that is not one safe component.
std::string VaspFolder(const char* kind, std::string_view name) {
  if (!IsSafeNameComponent(name)) return {};
  const std::string folder = GetVASPConfigDirectory() + kind + "/" + std::string(name) + "/";
  CreateDirectoryPath(folder);
  return folder;
}

unsigned CurrentYear() {
  LocalTime now;
  GetLocalTime(&now);
  return now.year;
}

uint32_t LimitOf(int64_t value) { return value <= 0 ? kNoMessageLimit : static_cast<uint32_t>(value); }

int32_t ReadInt32(const unsigned char* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// The day-slot file of a VASP quota through the counter cache: the refusal for count more
// messages, booked when allowed and not checkOnly.
bool CheckCachedQuota(const std::string& path, std::string_view account, uint32_t daily, uint32_t monthly,
                      uint32_t count, bool checkOnly, std::string* refusal) {
  LinkCounterEntry* entry = AcquireLinkCounter(path);
  if (entry == nullptr) return true;
  uint32_t counts[kDailyCounterSlotCount];
  ReadLinkCounterSlots(entry, counts);
  *refusal = QuotaRefusalForCounts(account, counts, count, daily, monthly, kVaspWording);
  if (refusal->empty() && !checkOnly) AddToLinkCounterSlot(entry, TodayQuotaSlot(), count);
  ReleaseLinkCounter(entry);
  return refusal->empty();
}

std::mutex g_bulkLock;
uint64_t g_bulkCalls = 0;
uint64_t g_bulkFolder = 0;

}  // namespace

int CheckSMSAccountQuota(std::string_view account, uint32_t count, bool checkOnly, std::string* text) {
  return CheckUserMessageQuotaDirect(account, text, count, checkOnly) ? 1 : 0;
}

void GetSMSAccountLimits(std::string_view account, uint32_t* daily, uint32_t* monthly) {
  GetUserMessageLimits(account, daily, monthly);
}

bool SMSAccountHasCreditFile(std::string_view account) {
  const std::string path = CreditFilePath(account);
  return !path.empty() && PathExists(path);
}

int64_t DebitSMSAccountCredit(std::string_view account, std::string* text, int64_t amount, bool checkOnly) {
  return DebitUserCreditDirect(account, text, amount, checkOnly ? kCreditCheck : kCreditDebit);
}

int CheckSMSAccountCredit(std::string_view account, std::string* text, int credits, bool checkOnly) {
  const int64_t left = DebitSMSAccountCredit(account, text, static_cast<int64_t>(credits) * 1000, checkOnly);
  if (left < 0) return -1;
  return static_cast<int>(std::min<int64_t>(left / 1000, INT32_MAX));
}

void GetMMSAccountLimits(std::string_view account, uint32_t* daily, uint32_t* monthly) {
  const std::string name(account);
  int32_t ownDay = 0, ownMonth = 0;
  unsigned char record[kOrlixUserRecordSize] = {};
  if (ORLIXFindUserRecord(name.c_str(), record)) {
    ownDay = ReadInt32(record + kOrlixMessageLimitPerDayOffset);
    ownMonth = ReadInt32(record + kOrlixMessageLimitPerMonthOffset);
  }
  *daily = AccountMessageLimit(ownDay, ReadGatewaySetting(kOrlixDefaultMsgLimitPerDaySetting).number);
  *monthly = AccountMessageLimit(ownMonth, ReadGatewaySetting(kOrlixDefaultMsgLimitPerMonthSetting).number);
}

int CheckMMSAccountQuota(std::string_view account, uint32_t count, bool checkOnly, std::string* text) {
  if (IsVASPAddress(account)) return CheckVASPInQuota(account, count, checkOnly, text);
  if (account.empty() || RelaySettings()->disableMmsUserStats) return 1;
  uint32_t daily = kNoMessageLimit;
  uint32_t monthly = kNoMessageLimit;
  GetMMSAccountLimits(account, &daily, &monthly);
  const std::string folder = GetORLIXUserDirectory(account);
  const std::string path =
      folder.empty() ? std::string() : folder + std::string(account) + "-" + std::to_string(CurrentYear()) + ".QTA";
  std::string refusal;
  if (CheckQuotaFileDirect(path, account, daily, monthly, count, checkOnly, kMmsWording, &refusal)) return 1;
  if (text != nullptr) *text = refusal;
  ReportMMSAccountQuotaError(account, refusal.c_str());
  return 0;
}

void GetVASPAccountLimits(std::string_view account, uint32_t* daily, uint32_t* monthly) {
  *daily = kNoMessageLimit;
  *monthly = kNoMessageLimit;
  if (!ReadGatewaySetting(kEnableVaspQuotaSetting).Yes()) return;
  const std::string name(WithoutVaspPrefix(account));
  unsigned char record[kVaspAccountRecordSize] = {};
  if (!VASPFindUserRecord(name.c_str(), record)) return;
  *daily = LimitOf(ReadInt32(record + kVaspDailyQuotaOffset));
  *monthly = LimitOf(ReadInt32(record + kVaspMonthlyQuotaOffset));
}

int CheckVASPInQuota(std::string_view account, uint32_t count, bool checkOnly, std::string* text) {
  const std::string_view name = WithoutVaspPrefix(account);
  uint32_t daily = kNoMessageLimit;
  uint32_t monthly = kNoMessageLimit;
  GetVASPAccountLimits(name, &daily, &monthly);
  bool allowed = true;
  const std::string folder = VaspFolder("VASPIN", name);
  if (!folder.empty()) {
    std::string refusal;
    allowed = CheckCachedQuota(folder + std::to_string(CurrentYear()) + ".QTA", name, daily, monthly, count,
                               checkOnly, &refusal);
    if (!allowed) {
      if (text != nullptr) *text = refusal;
      ReportVASPQuotaError(name, refusal.c_str());
    }
  }
  // The credit is charged whatever the quota said.
  const int credit = CheckVASPCredit(name, text, static_cast<int>(std::min<uint32_t>(count, INT32_MAX)), checkOnly);
  return allowed && credit >= 0 ? 1 : 0;
}

bool VASPHasCreditFile(std::string_view account) {
  const std::string_view name = WithoutVaspPrefix(account);
  if (!IsSafeNameComponent(name)) return false;
  return PathExists(GetVASPConfigDirectory() + "VASPIN/" + std::string(name) + "/MMS.CTR");
}

int CheckVASPCredit(std::string_view account, std::string* text, int amount, bool checkOnly) {
  const std::string_view name = WithoutVaspPrefix(account);
  if (IsLocalSystemAccount(name)) return kVaspLocalSystem;
  if (!VASPHasCreditFile(name)) return kVaspNoCredit;
  const std::string path = VaspFolder("VASPIN", name) + "MMS.CTR";
  SharedFile file;
  const FileStatus status =
      CreateFileWithRetry(path, FileOpenMode::kOpenExisting, kQuotaOpenRetryMs, &file,
                          checkOnly ? FileSharing::kShared : FileSharing::kExclusive);
  if (status != FileStatus::kOk) {
    WriteDebugLogF("CheckVASPCredit", "Error %d opening %s; message not charged", errno, path.c_str());
    return kVaspNoCredit;
  }
  unsigned char bytes[4] = {};
  const ssize_t got = pread(file.Fd(), bytes, sizeof bytes, 0);
  int32_t balance = got == static_cast<ssize_t>(sizeof bytes) ? ReadInt32(bytes) : 0;
  if (balance < 0) balance = 0;
  const int result = balance - amount;
  if (balance < amount && text != nullptr) {
    char refusal[400];
    const std::string shown(name.substr(0, 250));
    std::snprintf(refusal, sizeof refusal, "VASP Account %s:  credit limit exceeded.", shown.c_str());
    *text = refusal;
    ReportVASPQuotaError(name, refusal);
  }
  if (!checkOnly) {
    const uint32_t stored = balance < amount ? 0u : static_cast<uint32_t>(result);
    const unsigned char out[4] = {static_cast<unsigned char>(stored), static_cast<unsigned char>(stored >> 8),
                                  static_cast<unsigned char>(stored >> 16), static_cast<unsigned char>(stored >> 24)};
    if (pwrite(file.Fd(), out, sizeof out, 0) != static_cast<ssize_t>(sizeof out)) {
      WriteDebugLogF("CheckVASPCredit", "Error %d writing %s", errno, path.c_str());
    }
  }
  file.Close();
  return result;
}

int CountVASPOutQuota(std::string_view route, uint32_t count, bool skip) {
  if (skip) return 1;
  const std::string folder = VaspFolder("VASPOUT", WithoutVaspPrefix(route));
  if (folder.empty()) return 1;
  LinkCounterEntry* entry = AcquireLinkCounter(folder + std::to_string(CurrentYear()) + ".QTA");
  if (entry != nullptr) {
    AddToLinkCounterSlot(entry, TodayQuotaSlot(), count);
    ReleaseLinkCounter(entry);
  }
  return 1;
}

bool IsVASPAddress(std::string_view address) { return StartsWithNoCase(address, "VASP:"); }

void ReportMMSAccountQuotaError(std::string_view account, const char* text) {
  const std::string folder = GetORLIXUserDirectory(account);
  if (folder.empty()) {
    ReportEventFrom(kRelayBanner, kEventWarning, text);
    return;
  }
  ReportEventOncePerDayAtPath(kRelayBanner, folder + std::string(account) + "-QUOTA.ERR", kEventWarning, text);
}

void ReportVASPQuotaError(std::string_view account, const char* text) {
  const std::string folder = VaspFolder("VASPIN", WithoutVaspPrefix(account));
  if (folder.empty()) {
    ReportEventFrom(kRelayBanner, kEventWarning, text);
    return;
  }
  ReportEventOncePerDayAtPath(kRelayBanner, folder + "QUOTA.ERR", kEventWarning, text);
}

std::string GetVASPQueueBulkDirectory() {
  char folder[kQuillonPathSize];
  LocateVASPQDirectory(folder);
  if (!ReadGatewaySetting(kEnableBulkVaspQSetting).Yes()) return folder;
  unsigned perFolder = GatewayOptionsSnapshot()->maxQDirEntries;
  if (perFolder == 0) perFolder = 10000;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> guard(g_bulkLock);
    if (g_bulkCalls == 0) {
      g_bulkFolder = static_cast<uint64_t>(CurrentPosixTime());
    } else if (g_bulkCalls % perFolder == 0) {
      ++g_bulkFolder;
    }
    ++g_bulkCalls;
    number = g_bulkFolder;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%08X/", static_cast<unsigned>(number));
  return std::string(folder) + name;
}

void ResetVASPQueueBulkDirectoryForTest() {
  std::lock_guard<std::mutex> guard(g_bulkLock);
  g_bulkCalls = 0;
}
