// The settings of a GSM modem connection: the rows the modem layer reads at each use (the
// device path, port time-outs, PDU and polling switches) and, in ModemSettings, the record a
// connection loads when its branch starts and re-checks after every pass.
//
// Subtle: the SIM "PIN" is a secret the debug log's own mask does not know, so the modem
// layer masks it in every command and reply it logs (MaskModemPin).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "foundation/base/settings_source.h"
#include "platform/settings/setting_rows.h"

// ---- [TOLLAN], read at each use -----------------------------------------------------------

inline constexpr SettingDecl kOldModemTimeoutsSetting =
    YesNoSetting(kTollanSection, "OldModemTimeouts", "No",
                 "Modem reads wait the set time-outs instead of returning at once with what has arrived.")
        .EachCall();
inline constexpr SettingDecl kDebugModemPollSetting =
    YesNoSetting(kTollanSection, "DebugModemPoll", "No", "Every command and reply of a modem's message poll is logged.")
        .EachCall();

// ---- A connection's section, read at each use ---------------------------------------------

inline constexpr SettingDecl kMinimumReadDelaySetting =
    NumberSetting(kConnectionSection, "MinimumReadDelay", "50",
                  "Milliseconds a modem read waits between characters with OldModemTimeouts; 0 means 50.")
        .EachCall();
inline constexpr SettingDecl kAlphaSenderAddressBugSetting =
    YesNoSetting(kConnectionSection, "AlphaSenderAddressBug", "No",
                 "The modem gives an alphanumeric sender's length in octets with the type octet.")
        .EachCall();
inline constexpr SettingDecl kProcessReadMessagesSetting =
    YesNoSetting(kConnectionSection, "ProcessReadMessages", "Yes",
                 "A message poll also takes the messages the modem has marked read.")
        .EachCall();
inline constexpr SettingDecl kOldPollingLogicSetting =
    YesNoSetting(kConnectionSection, "OldPollingLogic", "Yes",
                 "Every offered message memory is polled, without asking the modem which hold messages.")
        .EachCall();
inline constexpr SettingDecl kCommandPrePollSetting =
    TextSetting(kConnectionSection, "CommandPrePoll%u", kSettingTextSize, "",
                "AT commands sent before each message poll, numbered from 1 up to the first missing one.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kCommandPostPollSetting =
    TextSetting(kConnectionSection, "CommandPostPoll%u", kSettingTextSize, "",
                "AT commands sent after each message poll.")
        .Numbered(1, 0)
        .EachCall();

// Also a row of the ModemSettings record; the message poll reads it at each poll.
inline constexpr SettingDecl kReceiveToSetting =
    TextSetting(kConnectionSection, "ReceiveTo", 20, "",
                "Message memory received messages are polled from (SM, ME, ...); Direct: the modem pushes them.");

// ---- The record a connection loads ---------------------------------------------------------

// The memories a modem offers, found by AT+CPMS=? at initialisation (not settings).
struct ModemMemoryOffer {
  bool sm = true;
  bool me = true;
  bool sr = false;
  bool mt = false;
};

// Every member but the derived ones is a row of the table in modem_settings.cpp; a new
// record holds every default.
struct ModemSettings {
  ModemSettings();

  std::string phoneNumber;  // derived: the first entry of "PhoneNumber"
  std::string smscText;
  std::string smsc;  // derived: cleaned like a phone number
  std::string pin;
  std::string receiveTo;       // as written
  std::string receiveStorage;  // derived: empty with direct delivery
  bool directDelivery = false;  // derived: "ReceiveTo" is "Direct"
  std::string validity;
  bool blockDeliveryReceiptRequest;
  bool blockDeliveryReceipt;
  bool deliveryReportEnroute;
  bool textMode;
  bool phase2Plus;
  std::string sendWorkaroundText;
  bool sendWorkaround = false;  // derived: empty text gives Yes for Multitech CDMA modems
  bool sendResponseSimple;
  unsigned delayAfterError;
  bool excludeSmsc;
  std::string routeName;
  unsigned mmsModeSwitchTimeout;
  std::string smsAccess;
  bool receiveSms;
  bool receiveMms = false;  // derived from its row, read where the inbound code reads it
  bool extraCR;
  unsigned delayAfterSend;
  bool hardResetConnection;
  bool hardResetTollan;
  bool hardResetAfterError = true;  // derived: both say Yes
  std::string receivePollText;
  unsigned receivePollMs = 2000;  // derived: seconds x 1000, 0 gives 1000, default 3 s direct, 2 s else
  ModemMemoryOffer offered;       // set by the link
  bool rebootOnModemError;
  bool resetUsbDevices;
  bool resetAfterUnreg;
  std::string outRecipPrefixConvert;
  std::string outSenderPrefixConvert;
  unsigned cdmaPduMode;
  unsigned creditLimitMonth;
  unsigned creditLimitDay;
  unsigned creditLimitResetDay;
  unsigned quietHourStart;  // of the day of reading
  unsigned quietHourEnd;
};

std::span<const SettingRow<ModemSettings>> ModemSettingsRows();
// The settings from the source (the connection's section); dayOfWeek (1 = Sunday) picks the
// quiet-hour keys of the day.
ModemSettings ReadModemSettings(const SettingsSource& source, std::string_view connectionName, unsigned dayOfWeek);

// Fills settings from the connection's section (connectionNumber is not used).
void LoadModemSet(int connectionNumber, const char* connectionName, ModemSettings* settings);
// 1 when the modem must be initialised again, else 0; the values that need no new
// initialisation are taken over at once. connectionNumber <= 0 skips the "Modem%u" check.
int CheckReloadModemSet(int connectionNumber, const char* connectionName, ModemSettings* settings);

// The connection's "DevicePath" ("\" read as "/"), empty when it has none. Read at every open.
std::string ModemDevicePath(std::string_view connectionName);

// The rows read at each use.
std::span<const SettingDecl* const> ModemSettingDecls();
