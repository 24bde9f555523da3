// The settings of an SMPP connection (its own TOLLAN.INI section, with a few [TOLLAN]
// fallbacks), how a running link re-checks them, quiet hours, and the SMPP error-code lists
// that steer the retry decision.
#pragma once

#include <cstdint>
#include <string>

struct SmppSettings {
  int interfaceVersion = 0x34;   // "SMPPVersion": "v3.3" gives 0x33
  std::string userName;          // "UserName" (up to 149 characters)
  std::string password;          // "Password"
  std::string addressRange;      // "AddressRange"
  std::string systemType;        // "SystemType"
  std::string senderAddress;     // "SenderAddress", the whole list (up to 499)
  std::string senderAddressFirst;  // its first entry (up to 149)
  std::string bindIP;            // "BindIP" (up to 49)
  bool receive = false;          // "Receive"
  bool receiveSingleConnection = false;
  bool senderAddressOverride = true;
  unsigned keepAlive = 58;       // "KeepAlive" seconds (empty = 58, 0 = off)
  uint32_t keepAliveMs = 58000;
  unsigned short senderLocalPort = 0;   // "SenderPort" first part
  unsigned short senderRemotePort = 0;  // "SenderPort" after ":"
  unsigned short receiverLocalPort = 0;
  unsigned short receiverRemotePort = 0;
  bool wdpAdaptation = false;
  bool useTLV = false;
  bool useSSL = false;
  std::string routeName;         // "RouteName" (up to 99), no default
  std::string validity;          // "Validity" (up to 49)
  bool blockDeliveryReceiptRequest = false;  // else "DisableDeliveryReceipt" when empty
  bool blockDeliveryReceipt = false;
  bool deliveryReportEnroute = false;
  unsigned windowSize = 0;
  unsigned commandTimeout = 120;         // 0 counts as 120
  unsigned throttleErrorDelay = 5;       // connection, else [TOLLAN], default 5
  bool throttleForQFull = false;
  bool restartQAfterThrottleError = false;
  std::string outRecipPrefixConvert;     // up to 499
  std::string outSenderPrefixConvert;
  unsigned transmitterCount = 1;
  unsigned receiverCount = 1;
  unsigned creditLimitMonth = 0;
  unsigned creditLimitDay = 0;
  unsigned creditLimitResetDay = 1;
  unsigned quietHourStart = 0;   // 0 with quietHourEnd 0: none
  unsigned quietHourEnd = 0;
};

// Fills settings from the connection's section (connectionNumber is not used).
void LoadSmppSet(int connectionNumber, const char* connectionName, SmppSettings* settings);
// 1 when a new connection is needed, else 0; changes that need none are taken over at once.
// connectionNumber <= 0 skips the check of the "Modem%u" entry.
int CheckReloadSmppSet(int connectionNumber, const char* connectionName, SmppSettings* settings);
// True during quiet hours (local hour on the platform clock).
bool CheckQuietHours(unsigned startHour, unsigned endHour);
// The connection's (else [TOLLAN]'s) "SMPPRejectErrorCodes" lists the code ("All" applies to
// every code but 0x58, 0x14 and the engine's -1..-3). connectionName may be null.
bool IsSMPPRejectError(const char* connectionName, int code);
// 0x14, or a code of "SMPPQFullErrorCodes" (connection, else [TOLLAN]).
bool IsSMPPQFullError(const char* connectionName, int code);

// [TOLLAN] keys of the SMPP client link.
unsigned GetAsyncCallbackThreads();        // "AsyncCallbackThreads", default 0 (empty)
bool IsSmppSubmitAsyncHelperThreadOn();    // "SmppSubmitAsyncHelperThread", default Yes
bool IsDebugAsyncSMPPOn();                 // "DebugAsyncSMPP"
