// The spool folder getters: each setting with its default under the program data folder,
// the outbound queue's sub-folders, rolling and dated inbound folders, account folders.
//
// Subtle: the rolling folders of the bulk inbound folder and of the mailboxes keep separate
// counts and folder numbers but share one lock, and their numbers start from the clock at
// each run, so a new run never reuses an old run's folder unless the clock went back.
#include "foundation/base/settings_record.h"
#include "foundation/files/spool_directories.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr unsigned kDefaultMaxQDirEntries = 10000;

std::atomic<InboundQueueSizeFunction> g_inboundQueueSize{nullptr};

struct RollingFolderState {
  bool started = false;
  uint32_t count = 0;
  uint32_t folderNumber = 0;
};

std::recursive_mutex g_bulkFolderLock;
RollingFolderState g_bulkInboundState;
RollingFolderState g_bulkMailboxState;
RollingFolderState g_bulkMmsInState;

std::mutex g_datedFolderLock;
unsigned g_datedDay = 0;  // 0: none seen yet (days run from 1)
unsigned g_datedCount = 0;

unsigned MaxQDirEntries() {
  const unsigned value = GatewayOptionsSnapshot()->maxQDirEntries;
  return value == 0 ? kDefaultMaxQDirEntries : value;
}


// A folder setting as a path: "\" → "/", under the program data folder unless absolute,
// ending with "/". Empty stays empty (unset).
std::string FolderFromSettingValue(const std::string& value) {
  if (value.empty()) return {};
  std::string folder = ToForwardSlashes(value);
  if (folder.front() != '/') folder = ProgramDataDirectory() + folder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The folder rows' texts, asked for several times per message: kept per settings load.
struct FolderSettings {
  std::vector<std::pair<const SettingDecl*, std::string>> texts;
};

void LoadFolderSettings(FolderSettings* settings) {
  for (const SettingDecl* decl : SpoolSettingDecls()) {
    if (decl->kind == SettingKind::kText) settings->texts.emplace_back(decl, ReadGatewaySetting(*decl).text);
  }
}

// The folder a setting names.
std::string FolderOfSetting(const SettingDecl& decl) {
  for (const auto& [row, text] : LoadedSettingsRecord<FolderSettings, LoadFolderSettings>().texts) {
    if (row == &decl) return FolderFromSettingValue(text);
  }
  return FolderFromSettingValue(ReadGatewaySetting(decl).text);
}

// The folder of a setting, else program data + defaultName + "/" (created when createDefault
// and the default is used).
std::string SettingOrDefaultFolder(const SettingDecl& decl, const char* defaultName, bool createDefault) {
  std::string folder = FolderOfSetting(decl);
  if (!folder.empty()) return folder;
  folder = ProgramDataDirectory() + defaultName + "/";
  if (createDefault) CreateDirectoryPath(folder);
  return folder;
}

bool CopyOut(const std::string& path, char* out) {
  if (path.empty() || path.size() >= kQuillonPathSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool Refuse(char* out) {
  out[0] = '\0';
  return false;
}

bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// The account's folder name: the name folded to ASCII lower case, or "" (logged) when the
// name could lead outside its folder.
std::string AccountFolderName(const char* user, const char* caller) {
  if (user == nullptr || !IsSafeNameComponent(user)) {
    std::string shown = user != nullptr ? user : "(none)";
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';  // no line breaks into the log
    }
    WriteDebugLogF(caller, "Account name \"%s\" cannot name a folder", shown.c_str());
    return {};
  }
  std::string name(user);
  for (char& c : name) c = CharToLower(c);
  return name;
}

std::string UsersFolder() { return SettingOrDefaultFolder(kUsersDirSetting, "USERS", false); }

std::string InboundFolder() { return SettingOrDefaultFolder(kSmsInDirSetting, "SMS-IN", false); }

// The user's queue folder ("" when the name is unusable).
std::string UserQueueFolder(const char* user, const char* caller) {
  const std::string account = AccountFolderName(user, caller);
  if (account.empty()) return {};
  std::string base = FolderOfSetting(kUsersQueueDirSetting);
  if (base.empty()) base = UsersFolder();
  return base + account + "/Q/";
}

bool BulkFoldersEnabled() { return ReadGatewaySetting(kEnableBulkSmsInSetting).Yes(); }

// The next rolling folder number: each folder receives maxEntries files before the next.
uint32_t NextRollingFolder(RollingFolderState* state, unsigned maxEntries) {
  std::lock_guard<std::recursive_mutex> hold(g_bulkFolderLock);
  if (!state->started) {
    state->started = true;
    state->folderNumber = static_cast<uint32_t>(CurrentPosixTime());
    state->count = 1;
  } else {
    if (state->count % maxEntries == 0) ++state->folderNumber;
    ++state->count;
  }
  return state->folderNumber;
}

std::string WithRollingFolder(const std::string& folder, RollingFolderState* state) {
  char number[16];
  std::snprintf(number, sizeof(number), "%08X/", NextRollingFolder(state, MaxQDirEntries()));
  return folder + number;
}

}  // namespace

bool GetOutboundQueueDirectory(char* out, const char* route, const char* subFolder,
                               unsigned sequence, const LocalTime* schedule) {
  const std::string_view routeName = route != nullptr ? route : "";
  const std::string_view subName = subFolder != nullptr ? subFolder : "";
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const unsigned maxEntries =
      options->maxQDirEntries == 0 ? kDefaultMaxQDirEntries : options->maxQDirEntries;

  const std::string queueFolder = SettingOrDefaultFolder(kQueueDirSetting, "Q", false);
  std::string path = queueFolder;

  if (schedule != nullptr && IsScheduledTimeInFuture(schedule)) {
    char delay[64];
    std::snprintf(delay, sizeof(delay), "DELAYQ/%04u%02u%02u/%02u%02u/",
                  static_cast<unsigned>(schedule->year), static_cast<unsigned>(schedule->month),
                  static_cast<unsigned>(schedule->day), static_cast<unsigned>(schedule->hour),
                  static_cast<unsigned>(schedule->minute));
    const std::string delayed = queueFolder + delay;
    // A schedule folder that cannot be made sends the message now rather than losing it.
    if (delayed.size() < kQuillonPathSize && CreateDirectoryPath(delayed)) path = delayed;
  }

  const bool localUserRoute =
      routeName.size() >= 10 && strncasecmp(routeName.data(), "localuser:", 10) == 0;
  if (subName.empty() && sequence <= maxEntries && (routeName.empty() || localUserRoute)) {
    return CopyOut(path, out);
  }

  std::string component;
  if (!routeName.empty() && !localUserRoute && strcasecmp(route, "~~invalid~~") != 0 &&
      options->useRouteQueues) {
    component += "RT_-_";
    component += routeName;
    component += "_-_";
  }
  if (!subName.empty()) {
    // The account's name as given: it must not climb out of the queue folder.
    const std::string account = ReplaceSeparatorsInName(subName);
    if (account == "." || account == ".." || HasControlByte(account)) {
      WriteDebugLogF("GetOutboundQueueDirectory", "Sub-folder name cannot name a folder");
      return Refuse(out);
    }
    component += account;
  }
  component = ReplaceSeparatorsInName(component);
  if (HasControlByte(component)) {
    WriteDebugLogF("GetOutboundQueueDirectory", "Route name cannot name a folder");
    return Refuse(out);
  }
  if (sequence >= maxEntries) {
    char overflow[16];
    std::snprintf(overflow, sizeof(overflow), "###%04X", sequence / maxEntries);
    component += overflow;
  }
  if (!component.empty()) path += component + "/";
  return CopyOut(path, out);
}

bool GetBulkQueueDirectory(char* out) {
  return CopyOut(SettingOrDefaultFolder(kBulkQueueDirSetting, "BULKQ", true), out);
}

bool GetSMSInDirectory(char* out) { return CopyOut(InboundFolder(), out); }

bool GetSMSInArchiveDirectory(char* out) {
  std::string folder = InboundFolder();
  folder.pop_back();  // the final "/"
  if (folder.empty()) return Refuse(out);
  return CopyOut(folder + "A/", out);
}

bool GetBulkSMSInDirectory(char* out) {
  const std::string folder = InboundFolder();
  const InboundQueueSizeFunction backlogOf = g_inboundQueueSize.load();
  const unsigned backlog = backlogOf != nullptr ? backlogOf() : 0;
  if (backlog <= MaxQDirEntries() || !BulkFoldersEnabled()) return CopyOut(folder, out);
  return CopyOut(WithRollingFolder(folder, &g_bulkInboundState), out);
}

bool GetDatedSMSInDirectory(char* out) {
  LocalTime now;
  GetLocalTime(&now);
  unsigned count;
  {
    std::lock_guard<std::mutex> hold(g_datedFolderLock);
    if (now.day != g_datedDay) {
      g_datedDay = now.day;
      g_datedCount = 0;
    } else {
      ++g_datedCount;
    }
    count = g_datedCount;
  }
  char dated[32];
  std::snprintf(dated, sizeof(dated), "%04u%02u%02u", static_cast<unsigned>(now.year),
                static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
  std::string folder = InboundFolder() + dated;
  const unsigned part = count / MaxQDirEntries();
  if (part != 0) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%02u", part);
    folder += suffix;
  }
  folder += '/';
  if (folder.size() >= kQuillonPathSize) return Refuse(out);
  CreateDirectoryPath(folder);
  return CopyOut(folder, out);
}

bool GetMMSInDirectory(char* out) {
  return CopyOut(SettingOrDefaultFolder(kMmsDirSetting, "MMS-IN", true), out);
}

bool GetMMSInQDir(char* out, const char* connectionName) {
  const std::string queueFolder = PrivateDataDirectory() + "MMSINQ/";
  CreateDirectoryPath(queueFolder);
  if (connectionName == nullptr || connectionName[0] == '\0') return CopyOut(queueFolder, out);

  std::string name(connectionName);
  for (char& c : name) {
    if (c == ':' || c == '/' || c == '\\' || c == '*' || c == '?') c = '-';
  }
  // A connection name comes from settings or a peer: it must not climb out of MMSINQ/.
  if (!IsSafeNameComponent(name)) {
    WriteDebugLogF("GetMMSInQDir", "Connection name cannot name a folder");
    return Refuse(out);
  }
  const std::string connectionFolder = queueFolder + name + "/";
  if (connectionFolder.size() < kQuillonPathSize && CreateDirectoryPath(connectionFolder)) {
    return CopyOut(connectionFolder, out);
  }
  return CopyOut(queueFolder, out);
}

bool GetMMSInBulkDirectory(char* out) {
  char folder[kQuillonPathSize] = "";
  if (!GetMMSInDirectory(folder)) return CopyOut("", out);
  if (!ReadGatewaySetting(kEnableBulkMmsInSetting).Yes()) return CopyOut(folder, out);
  const std::string bulk = WithRollingFolder(folder, &g_bulkMmsInState);
  CreateDirectoryPath(bulk);
  return CopyOut(bulk, out);
}

bool GetMmsSmsDataDirectory(char* out) {
  return CopyOut(SettingOrDefaultFolder(kMmsSmsDataDirSetting, "MMSSMS", true), out);
}

bool GetORLIXDataDirectory(char* out) {
  std::string folder = FolderOfSetting(kOrlixDataDirSetting);
  if (folder.empty()) {
    folder = ProgramDataDirectory() + "ORLIXDATA/";
    CreateDirectoryPath(folder);
  }
  return CopyOut(folder, out);
}

void LocateVASPQDirectory(char* out) {
  std::string folder = FolderOfSetting(kVaspQueueDirSetting);
  if (folder.empty()) folder = ProgramDataDirectory() + "VASPQ/";
  CreateDirectoryPath(folder);
  if (!CopyOut(folder, out)) CopyOut(ProgramDataDirectory(), out);
}

bool GetUsersDirectory(char* out, const char* user) {
  if (user == nullptr) return CopyOut(UsersFolder(), out);
  const std::string account = AccountFolderName(user, "GetUsersDirectory");
  if (account.empty()) return Refuse(out);
  return CopyOut(UsersFolder() + account + "/", out);
}

bool GetUserQueueDirectory(char* out, const char* user) {
  const std::string folder = UserQueueFolder(user, "GetUserQueueDirectory");
  if (folder.empty()) return Refuse(out);
  return CopyOut(folder, out);
}

bool GetUserMMSQDirectory(char* out, const char* user) {
  char users[kQuillonPathSize] = "";
  if (!GetUsersDirectory(users, user)) return Refuse(out);
  return CopyOut(std::string(users) + "MMSQ/", out);
}

bool GetBulkUserQueueDirectory(char* out, const char* user) {
  const std::string folder = UserQueueFolder(user, "GetBulkUserQueueDirectory");
  if (folder.empty()) return Refuse(out);
  if (!BulkFoldersEnabled()) return CopyOut(folder, out);
  return CopyOut(WithRollingFolder(folder, &g_bulkMailboxState), out);
}

bool GetUserLogDirectory(char* out, const char* user) {
  const std::string account = AccountFolderName(user, "GetUserLogDirectory");
  if (account.empty()) return Refuse(out);
  std::string base = FolderOfSetting(kUsersLogDirSetting);
  if (base.empty()) base = UsersFolder();
  return CopyOut(base + account + "/", out);
}

bool GetPHPDirectory(char* out) {
  return CopyOut(SettingOrDefaultFolder(kPhpDirSetting, "PHP", false), out);
}

void SetInboundQueueSizeFunction(InboundQueueSizeFunction function) {
  g_inboundQueueSize.store(function);
}

void ResetSpoolDirectoryStateForTest() {
  {
    std::lock_guard<std::recursive_mutex> hold(g_bulkFolderLock);
    g_bulkInboundState = RollingFolderState{};
    g_bulkMailboxState = RollingFolderState{};
  }
  std::lock_guard<std::mutex> hold(g_datedFolderLock);
  g_datedDay = 0;
  g_datedCount = 0;
}
