// The relay's VASP accounts (see vasp_accounts.h).
#include "platform/orlixdll/vasp_accounts.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"

namespace {

bool IsYes(const std::string& text) {
  if (text.empty()) return false;
  const char first = text[0];
  return first == 'Y' || first == 'y' || first == '1' || strcasecmp(text.c_str(), "true") == 0 ||
         strcasecmp(text.c_str(), "on") == 0;
}

int32_t Number(const std::string& text) {
  int64_t value = 0;
  size_t at = text.find_first_not_of(" \t");
  for (; at != std::string::npos && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min<int64_t>(value * 10 + (text[at] - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(value);
}

// The VASP.INI of an account folder, "" when the name is unsafe or has none.
std::string IniOf(const std::string& name) {
  if (!IsSafeNameComponent(name)) return "";
  const std::string folder = ResolveNameInFolder(VaspAccountsFolder(), name);
  if (folder.empty()) return "";
  return ResolveNameInFolder(folder + "/", "VASP.INI");
}

bool HasSection(const std::string& ini, const char* section) {
  std::vector<std::string> sections;
  if (!IniGetSectionNames(ini, &sections)) return false;
  return std::any_of(sections.begin(), sections.end(),
                     [&](const std::string& each) { return strcasecmp(each.c_str(), section) == 0; });
}

bool IsInbound(const std::string& ini) { return HasSection(ini, "Account"); }
bool IsOutbound(const std::string& ini) { return !IniGetString(ini, "VASP", "Protocol", "").empty(); }

int OpenList(VaspAccountList* handle, bool (*wanted)(const std::string&)) {
  if (handle == nullptr) return 0;
  handle->names.clear();
  handle->open = true;
  DIR* dir = opendir(VaspAccountsFolder().c_str());
  if (dir == nullptr) return 1;  // no VASP folder yet: an empty list
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= kVaspNameSize || name[0] == '.') continue;
    const std::string ini = IniOf(name);
    if (!ini.empty() && wanted(ini)) handle->names.push_back(name);
  }
  closedir(dir);
  std::sort(handle->names.begin(), handle->names.end(), [](const std::string& a, const std::string& b) {
    const int order = strcasecmp(a.c_str(), b.c_str());
    return order != 0 ? order < 0 : a < b;
  });
  return 1;
}

void Fill(const std::string& name, const std::string& ini, bool account, unsigned char* record) {
  std::memset(record, 0, kVaspAccountRecordSize);
  SetOrlixRecordText(record, kVaspNameOffset, kVaspNameSize, name);
  if (!account) return;
  auto text = [&](const char* key) { return IniGetString(ini, "Account", key, ""); };
  SetOrlixRecordText(record, kVaspPasswordOffset, kVaspPasswordSize, text("Password"));
  record[kVaspMm7AllowedOffset] = IsYes(text("AllowMM7")) ? 1 : 0;
  record[kVaspSmtpAllowedOffset] = IsYes(text("AllowSMTP")) ? 1 : 0;
  const int32_t daily = Number(text("DailyQuota"));
  const int32_t monthly = Number(text("MonthlyQuota"));
  std::memcpy(record + kVaspDailyQuotaOffset, &daily, sizeof(daily));
  std::memcpy(record + kVaspMonthlyQuotaOffset, &monthly, sizeof(monthly));
  record[kVaspForceSenderOffset] = IsYes(text("ForceSender")) ? 1 : 0;
  SetOrlixRecordText(record, kVaspSenderAddressOffset, kVaspSenderAddressSize, text("SenderAddress"));
  SetOrlixRecordText(record, kVaspAllowedAddressesOffset, kVaspAllowedAddressesSize, text("AllowedAddresses"));
}

int GetFromList(VaspAccountList* handle, unsigned index, unsigned char* record, bool account) {
  if (handle == nullptr || !handle->open || record == nullptr || index >= handle->names.size()) return 0;
  const std::string& name = handle->names[index];
  Fill(name, IniOf(name), account, record);
  return 1;
}

void CloseList(VaspAccountList* handle) {
  if (handle == nullptr) return;
  handle->names.clear();
  handle->open = false;
}

}  // namespace

std::string VaspAccountsFolder() {
  char data[kQuillonPathSize] = "";
  GetProgramDataDirectory(data);
  if (data[0] == '\0') return "";
  char setting[kQuillonPathSize] = "";
  ORLIXIniGetProfileString("ORLIX", "VASPConfigDir", "", setting, sizeof(setting));
  return FolderFromSetting(setting, data, "") + "VASPOUT/";
}

int VASPOpenUserFile(VaspAccountList* handle, OrlixAccess) { return OpenList(handle, IsInbound); }

int VASPGetUserRecord(VaspAccountList* handle, unsigned index, unsigned char* record) {
  return GetFromList(handle, index, record, true);
}

void VASPCloseUserFile(VaspAccountList* handle) { CloseList(handle); }

int VASPOutOpenUserFile(VaspAccountList* handle, OrlixAccess) { return OpenList(handle, IsOutbound); }

int VASPOutGetUserRecord(VaspAccountList* handle, unsigned index, unsigned char* record) {
  return GetFromList(handle, index, record, false);
}

void VASPOutCloseUserFile(VaspAccountList* handle) { CloseList(handle); }

int VASPFindUserRecord(const char* accountName, unsigned char* record) {
  if (accountName == nullptr || record == nullptr) return 0;
  const size_t length = strnlen(accountName, kVaspNameSize);
  if (length == 0 || length >= kVaspNameSize) return 0;
  const std::string ini = IniOf(std::string(accountName, length));
  if (ini.empty() || !IsInbound(ini)) return 0;
  const std::string folder = ResolveNameInFolder(VaspAccountsFolder(), std::string(accountName, length));
  Fill(folder.substr(folder.rfind('/') + 1), ini, true, record);
  return 1;
}
