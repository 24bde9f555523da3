// The settings of an SMPP connection (its own TOLLAN.INI section, with a few [TOLLAN]
// fallbacks), how a running link re-checks them, quiet hours, and the SMPP error-code lists
// that steer the retry decision.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/settings/routes/route_name_settings.h"
#include "platform/settings/setting_rows.h"

// Every member but the derived ones is a row of the table in smpp_settings.cpp, which holds
// its key, default and bounds; a new SmppSettings holds every default.
struct SmppSettings {
  SmppSettings();

  int interfaceVersion;  // 0x34, or 0x33 for "v3.3"
  std::string userName;
  std::string password;
  std::string addressRange;
  std::string systemType;
  std::string senderAddress;       // the whole list
  std::string senderAddressFirst;  // derived: its first entry (up to 149 characters)
  std::string bindIP;
  bool receive;
  bool receiveSingleConnection;
  bool senderAddressOverride;
  unsigned keepAlive;    // seconds, 0 = off
  uint32_t keepAliveMs;  // derived
  unsigned short senderLocalPort;  // "SenderPort" local:remote
  unsigned short senderRemotePort;
  unsigned short receiverLocalPort;
  unsigned short receiverRemotePort;
  bool wdpAdaptation;
  bool useTLV;
  bool useSSL;
  std::string routeName;
  std::string validity;
  bool blockDeliveryReceiptRequest;
  bool blockDeliveryReceipt;
  bool deliveryReportEnroute;
  unsigned windowSize;
  unsigned commandTimeout;
  unsigned throttleErrorDelay;
  bool throttleForQFull;
  bool restartQAfterThrottleError;
  std::string outRecipPrefixConvert;
  std::string outSenderPrefixConvert;
  unsigned transmitterCount;  // derived too: both 0 count as 1 and 1
  unsigned receiverCount;
  unsigned creditLimitMonth;
  unsigned creditLimitDay;
  unsigned creditLimitResetDay;
  unsigned quietHourStart;  // of today; 0 with quietHourEnd 0: none
  unsigned quietHourEnd;
};

// Rows of the table that other code of the connection reads where it uses them.
inline constexpr SettingDecl kTransmitterCountSetting =
    NumberSetting(kConnectionSection, "TransmitterCount", "1", "Transmitting binds of the connection.")
        .EmptyIsDefault()
        .NotANumberIsDefault();
inline constexpr SettingDecl kReceiverCountSetting =
    NumberSetting(kConnectionSection, "ReceiverCount", "1",
                  "Receiving binds of the connection; both counts 0 count as 1.")
        .EmptyIsDefault()
        .NotANumberIsDefault();

// The rows of a connection's section (and the [TOLLAN] keys of the SMPP link).
std::span<const SettingRow<SmppSettings>> SmppSettingsRows();
// The settings from the source (its connection section); dayOfWeek (1 = Sunday) picks the
// quiet-hour keys of the day.
SmppSettings ReadSmppSettings(const SettingsSource& source, unsigned dayOfWeek);

// Fills settings from the connection's section (connectionNumber is not used).
void LoadSmppSet(int connectionNumber, const char* connectionName, SmppSettings* settings);
// 1 when a new connection is needed, else 0; changes that need none are taken over at once.
// connectionNumber <= 0 skips the check of the "Modem%u" entry.
int CheckReloadSmppSet(int connectionNumber, const char* connectionName, SmppSettings* settings);
// The connection's (else [TOLLAN]'s) "SMPPRejectErrorCodes" lists the code ("All" applies to
// every code but 0x58, 0x14 and the engine's -1..-3). connectionName may be null.
bool IsSMPPRejectError(const char* connectionName, int code);
// 0x14, or a code of "SMPPQFullErrorCodes" (connection, else [TOLLAN]).
bool IsSMPPQFullError(const char* connectionName, int code);

// [TOLLAN] keys of the SMPP client link.
unsigned GetAsyncCallbackThreads();        // "AsyncCallbackThreads", default 0 (empty)
bool IsSmppSubmitAsyncHelperThreadOn();    // "SmppSubmitAsyncHelperThread", default Yes
bool IsDebugAsyncSMPPOn();                 // "DebugAsyncSMPP"
