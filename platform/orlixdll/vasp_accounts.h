// The relay's VASP accounts, as both programs read them: one folder per VASP under
// <VASPConfigDir>/VASPOUT/<name>/ with its VASP.INI. A VASP that delivers outbound messages
// has [VASP] "Protocol" set; a VASP that may submit has an [Account] section:
//
//   [Account]
//   Password=secret          ; MM7/EAIF/MM1 and SMTP login (compared ignoring case)
//   AllowMM7=Yes             ; may submit over MM7, EAIF and MM1 (default No)
//   AllowSMTP=No             ; may submit over SMTP (default No)
//   DailyQuota=0             ; messages a day, 0 = none
//   MonthlyQuota=0           ; messages a month, 0 = none
//   ForceSender=No           ; SenderAddress replaces the client's sender
//   SenderAddress=
//   AllowedAddresses=        ; IPv4 patterns separated by "," or ";"; empty: any peer
//
// The accounts come back in VaspAccountRecord form (a 511-byte buffer). A result of 0 means
// failure, as every ORLIXDLL call.
//
// Subtle: an account name comes from requests, so a name that is not one safe path
// component is unknown; nothing outside VASPOUT is ever read.
#pragma once

#include <string>
#include <vector>

#include "platform/orlixdll/orlix_users.h"

constexpr unsigned kVaspAccountRecordSize = 511;
constexpr unsigned kVaspNameOffset = 0;
constexpr unsigned kVaspNameSize = 51;
constexpr unsigned kVaspPasswordOffset = 51;
constexpr unsigned kVaspPasswordSize = 51;
constexpr unsigned kVaspMm7AllowedOffset = 203;
constexpr unsigned kVaspSmtpAllowedOffset = 204;
constexpr unsigned kVaspDailyQuotaOffset = 207;    // int32
constexpr unsigned kVaspMonthlyQuotaOffset = 211;  // int32
constexpr unsigned kVaspForceSenderOffset = 215;
constexpr unsigned kVaspSenderAddressOffset = 216;
constexpr unsigned kVaspSenderAddressSize = 51;
constexpr unsigned kVaspAllowedAddressesOffset = 267;
constexpr unsigned kVaspAllowedAddressesSize = kVaspAccountRecordSize - kVaspAllowedAddressesOffset;

// <VASPConfigDir>/VASPOUT/ ([ORLIX] "VASPConfigDir", "\" as "/", relative under the data
// folder; empty: the data folder).
std::string VaspAccountsFolder();

// A listing of account names, sorted as the administration lists sort names.
struct VaspAccountList {
  std::vector<std::string> names;
  bool open = false;
};

// Inbound accounts (an [Account] section) and outbound VASPs ([VASP] "Protocol" set).
int VASPOpenUserFile(VaspAccountList* handle, OrlixAccess access);
int VASPGetUserRecord(VaspAccountList* handle, unsigned index, unsigned char* record);
void VASPCloseUserFile(VaspAccountList* handle);
int VASPOutOpenUserFile(VaspAccountList* handle, OrlixAccess access);
int VASPOutGetUserRecord(VaspAccountList* handle, unsigned index, unsigned char* record);
void VASPOutCloseUserFile(VaspAccountList* handle);

// The inbound account of that name (letter case of the folder ignored when no exact match)
// into record (kVaspAccountRecordSize bytes, zeroed first).
int VASPFindUserRecord(const char* accountName, unsigned char* record);
