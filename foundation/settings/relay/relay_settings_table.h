// This folder: the relay's settings table, the [ORLIX] rows of each relay part, and its users' folders and limits.
// The relay's global options as one table: the [ORLIX] keys of ORLIX.INI and the [TOLLAN]
// keys the relay shares with the gateway, each row with its key, default and bounds. The
// relay loads them into a RelayOptions record; the gateway lists them in its sample files.
//
// Subtle: some defaults follow other keys (MSISDNHeaderAutoProvision, DisableMMSUserStats,
// the MM4 and MM7 size limits); their rows are read as text and ReadRelayOptions applies
// the rule, so an absent or empty key and a key set on purpose stay distinguishable.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/settings/setting_rows.h"

// Read where it is used (GetMMSUsersDir), so both programs follow a change at once.
inline constexpr SettingDecl kOrlixUsersDirSetting =
    TextSetting(kOrlixSection, "ORLIXUsersDir", 260, "",
                "Folder of the relay's user database ORLIXUsers.DB; empty: the data folder.")
        .EachCall();

// Relay keys the gateway's MMS submission reads too (whether a composed MMS needs the relay,
// and the size a notification announces), declared once for both.
inline constexpr SettingDecl kConvertImagesSetting =
    YesNoSetting(kOrlixSection, "ConvertImages", "Yes",
                 "Adapts the images of stored messages to the receiving phone (this and the next three: only "
                 "with the conversion programs installed); notifications then announce at most 30000 octets.");
inline constexpr SettingDecl kWapPushToExternalUsersSetting =
    YesNoSetting(kOrlixSection, "WAPPushToExternalUsers", "No",
                 "Notifies recipients without a relay account by WAP push.");
inline constexpr SettingDecl kMmsRoutingUrlSetting =
    TextSetting(kOrlixSection, "MMSRoutingURL", 500, "", "URL of the routing callback; empty: none.");

// The relay's options. The keys the gateway reads too are rows of the gateway options
// (foundation/settings/gateway/gateway_settings_table.h), which the relay also loads: the [ORLIX]
// notification keys (Nokia3510Compatible, ShortMMSNotification, MMSNotificationNoSubject,
// MMSNotificationNoSender, MMSNotificationHeaderMaxSize), the e-mail SMIL keys (EMailAutoSmil,
// EMailAutoSmilOldFormat, EMailAutoSmilParDur*, EMailAutoSmilHeader) and the [TOLLAN] keys
// both programs must agree on (SendLongMessagesAsIs, SeparateUserQueues, MaxQDirEntries,
// ConcatRef16Bit, AllowAlphaRecip, MaxSMSSegmentLengthText/Binary, SMSAccountingURL,
// AccountingKeepAlive). BinaryDCS is read here by its one declaration.
struct RelayOptions {
  // Debug and log options.
  bool debug = false;
  bool debug2 = false;
  bool debugFull = false;
  bool debugConsole = false;
  unsigned debugMaxSizeMegabytes = 512;
  uint64_t debugMaxSizeBytes = 0;  // derived: megabytes x 1,048,576 (0 = no size rotation)

  // Media conversion: the settings, and what holds (all off without the conversion programs).
  bool convertImagesSetting = true;
  bool convertEMailWavAmrSetting = true;
  bool convertEMailBmpJpgSetting = true;
  bool convertScaleToScreenSetting = true;
  bool convertImages = false;          // derived
  bool convertEMailWavAmr = false;     // derived
  bool convertEMailBmpJpg = false;     // derived
  bool convertScaleToScreen = false;   // derived

  // Notifications, reports and messages.
  bool compactMmsUrl = false;
  bool wapPushToExternalUsers = false;
  bool smsPushToExternalUsers = false;
  bool enableDeliveryNotification = true;
  bool enableReadReceipt = true;
  bool disableMmsDirectDelivery = false;
  bool disableMmsDeliveryReportTracking = false;
  bool disableTransactionId = false;
  bool suppressMmsInDeliveryReport = false;
  bool noChargeMmsToEMail = false;
  bool removePlusFromEMail = false;
  unsigned maxRecipsPerMms = 1000;
  unsigned notifyRetryAttempts = 0;
  unsigned notifyRetryDelayMinutes = 15;
  unsigned notifyRetryDelayMultiplier = 1;
  unsigned notifyRetryDelayMaxMinutes = 0;
  std::string undeliverableRouteToSms;
  unsigned undeliverableRouteToSmsTimeout = 120;
  std::string undeliverableRouteToSmsBlockSender;
  unsigned nonDeliveryNotificationTimeout = 0;
  std::string defaultMmsVersionText;
  unsigned char defaultMmsVersion = 0x92;  // derived: 0x90..0x93
  bool mm1DupCheck = false;
  bool replaceCidInSmil = false;
  bool enableKeepAlive = true;
  bool mm7QuotedPrintableOk = false;
  bool mm4QuotedPrintableOk = false;
  bool routeEaifDeliveryReport = false;

  // Message limits: kilobytes in the file, bytes here (0 = no limit).
  unsigned messageSizeLimitKb = 0;
  std::string messageSizeLimitMm4Text;
  std::string messageSizeLimitMm7Text;
  uint64_t messageSizeLimit = 0;     // derived
  uint64_t messageSizeLimitMm4 = 0;  // derived: own value, else MM1 x 4 / 3
  uint64_t messageSizeLimitMm7 = 0;  // derived: own value, else MM1

  // E-mail and MM4.
  bool smtpRequireAuth = false;
  bool smtpAllowAllContentTypes = false;
  bool mm4AckToSourceIp = false;
  bool enableFastMm4 = true;
  bool forceMm4QuotedMessageId = false;
  bool emailKeepSmil = false;
  std::string smtpExtraHeader;    // "\\r" and "\\n" sequences as written
  std::string mmsEmailSignature;  // "\\r" and "\\n" sequences as written
  bool emailSmsTextOnly = false;
  bool disableEmailFullNameLookup = false;

  // MSISDN header options.
  std::string msisdnHeader;
  std::string msisdnHeaderPrefixConvert;
  std::string msisdnRecipientPrefixConvert;
  std::string msisdnHeaderDefaultCountryCode;  // leading "+" signs removed
  std::string msisdnHeaderLocalPrefix;
  std::string msisdnHeaderAutoProvisionText;
  bool msisdnHeaderSkipProvision = false;
  bool msisdnHeaderAutoProvision = false;  // derived
  bool msisdnHeaderEricssonFormat = false;
  bool msisdnHeaderNokiaFormat = false;
  bool msisdnHeaderConvertToLocalNumber = false;
  bool msisdnHeaderRequiredForReceive = false;
  bool msisdnMatchRequiredForReceive = true;
  std::string msisdnHeaderDnCode;
  unsigned msisdnHeaderDnOffsetMin = 0;
  unsigned msisdnHeaderDnOffsetMax = 0;
  bool msisdnHeaderInSubject = false;
  std::string msisdnIcapServer;
  std::string msisdnHeaderGatewaysText;
  std::vector<std::string> msisdnHeaderGateways;  // derived list

  // Access lists (empty: every peer) and number limits.
  std::string adminIpAddressListText;
  std::string smtpIpAddressListText;
  std::string orlixIpRestrictText;
  std::vector<std::string> adminIpAddressList;
  std::vector<std::string> smtpIpAddressList;
  std::vector<std::string> orlixIpRestrict;
  unsigned shortCodeMaxLength = 6;
  unsigned phoneNumberMaxLength = 20;

  // Routing, accounting and statistics.
  bool forceRoutingCallback = false;
  bool forceRoutingCallbackShortCodesSetting = true;
  bool forceRoutingCallbackShortCodes = false;  // derived: only with ForceRoutingCallback
  std::string mmsRoutingUrl;
  bool routingKeepAlive = true;
  std::string mmsAccountingUrl;
  bool mmsAccountingEnableMmsOut = true;
  bool mmsAccountingEnableMm4ForwardRes = true;
  bool mmsAccountingCallbackSync = false;
  bool accountingKeepAlive = true;  // [ORLIX]; the [TOLLAN] key of that name is the gateway's
  std::string accountingExtraHeaders;
  std::string disableMmsUserStatsText;
  bool disableMmsUserStats = false;  // derived
  bool diameterChargeVasp = false;   // [MM9Diameter]
  std::string diameterCallbackTriggerOnlyText;  // [MM9Diameter]
  std::string diameterSgsnAddressHeader;        // [MM9Diameter]
  std::string diameterSgsnMccMncHeader;         // [MM9Diameter]
  std::string diameterInsufficientCreditText;   // [MM9Diameter]

  // MMS by SMS.
  bool mmsSmsTextExcerptForBlankSubject = true;
  std::string uaProfProxy;            // host:port; empty: direct
  std::string ffmpegPath = "/usr/bin/ffmpeg";
  std::string soxPath = "/usr/bin/sox";
  unsigned imagePreviewWidth = 320;   // 0 counts as 320
  unsigned imagePreviewHeight = 320;  // 0 counts as 320
  bool mmsSmsUseSender = false;
  std::string mmsSmsBlankText;
  std::string mmsSmsPrefix;   // with a blank after it when not empty
  std::string mmsSmsPostfix;  // between blanks when not empty
  std::string mmsSmsServerUrl;

  // Binary SMS: [TOLLAN] "BinaryDCS" by the relay's rule (no hex digit, or 0: 0xF5).
  unsigned char binaryDcs = 0xF5;

  // Start-up only.
  bool cacheUserDb = false;
  unsigned mm4AckThreadCount = 0;
  unsigned smtpInThreadCount = 1;
};

std::span<const SettingRow<RelayOptions>> RelayOptionRows();

// Every row from the source, then the derived members. conversionTools: the three media
// conversion programs are installed (else the four conversion options are off).
RelayOptions ReadRelayOptions(const SettingsSource& source, bool conversionTools = false);

// A peer list of the relay's settings: split at "," and ";", blanks removed, empty items
// dropped, at most 1,023 characters of the value read. Empty: every peer is allowed.
std::vector<std::string> ParseRelayIPAddressList(std::string_view text);

// "DefaultMMSVersion": "1.0".."1.3" as 0x90..0x93, anything else 0x90.
unsigned char ParseMmsVersionByte(std::string_view text);
