// Rows of a connection's section that more than one kind of link reads (SMPP, UCP, CIMD,
// GSM modems, HTTP SMS centres, companion devices):
// declared once here, and taken into each kind's settings table by value.
//
// Subtle: the rows that fall back to another row (BlockDeliveryReceiptRequest to
// DisableDeliveryReceipt, the day's quiet hours to QuietHourStart/End) point at that row, and
// a row pointed at must live in one source file; those are handed out by reference, and a
// kind's table that takes them is built when the program starts rather than at compile time.
#pragma once

#include <string_view>

#include "foundation/settings/gateway/gateway_settings_table.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kLinkPasswordSetting =
    TextSetting(kConnectionSection, "Password", 150, "", "Password of the log-on at the SMS centre.");
inline constexpr SettingDecl kLinkBindIpSetting =
    TextSetting(kConnectionSection, "BindIP", 50, "", "Local IPv4 address the connection is made from.");
inline constexpr SettingDecl kLinkReceiveSetting =
    YesNoSetting(kConnectionSection, "Receive", "No",
                 "The connection receives messages (a change reconnects); SMPP links follow ReceiverCount, UCP "
                 "links also listen on ReceivePort.");
inline constexpr SettingDecl kLinkKeepAliveSetting =
    NumberSetting(kConnectionSection, "KeepAlive", "58",
                  "Seconds of silence after which the link is checked with an enquire link; 0 never.")
        .EmptyIsDefault()
        .AtMost(4294967);
inline constexpr SettingDecl kLinkSenderAddressOverrideSetting =
    YesNoSetting(kConnectionSection, "SenderAddressOverride", "Yes",
                 "A message's own sender is kept even when not in SenderAddress.");
inline constexpr SettingDecl kLinkOutRecipPrefixConvertSetting =
    TextSetting(kConnectionSection, "OutRecipPrefixConvert", kSettingTextSize, "",
                "Recipient prefix rules prefix:replacement, separated by commas; the first that fits applies.");
inline constexpr SettingDecl kLinkOutSenderPrefixConvertSetting =
    TextSetting(kConnectionSection, "OutSenderPrefixConvert", kSettingTextSize, "", "The same rules for the sender.");
inline constexpr SettingDecl kLinkBlockDeliveryReceiptSetting =
    YesNoSetting(kConnectionSection, "BlockDeliveryReceipt", "No", "Receipt messages are not sent on this connection.");
inline constexpr SettingDecl kLinkDeliveryReportEnrouteSetting =
    YesNoSetting(kConnectionSection, "DeliveryReportEnroute", "No",
                 "A submission that asked for a receipt gives an ENROUTE receipt once accepted.");
inline constexpr SettingDecl kLinkValiditySetting =
    TextSetting(kConnectionSection, "Validity", 50, "", "Validity period of messages that give none (e.g. 2h, 1d).");
inline constexpr SettingDecl kLinkCreditLimitMonthSetting =
    NumberSetting(kConnectionSection, "CreditLimitMonth", "0", "Messages this connection may send a month; 0 no limit.");
inline constexpr SettingDecl kLinkCreditLimitDaySetting =
    NumberSetting(kConnectionSection, "CreditLimitDay", "0", "Messages this connection may send a day; 0 no limit.");
inline constexpr SettingDecl kLinkCreditLimitResetDaySetting =
    NumberSetting(kConnectionSection, "CreditLimitResetDay", "1",
                  "Day of the month on which the monthly count starts again.")
        .AtLeast(1);

inline constexpr SettingDecl kLinkUseSslSetting =
    YesNoSetting(kConnectionSection, "UseSSL", "No", "The connection speaks TLS.");
inline constexpr SettingDecl kLinkReceiveSmsSetting =
    YesNoSetting(kConnectionSection, "ReceiveSMS", "No", "The connection receives messages.").OrTollan();

// The rows with a fallback (declared in smpp_settings.cpp, beside the rows they point at).
const SettingDecl& LinkBlockDeliveryReceiptRequestSetting();
const SettingDecl& LinkQuietHourDayStartSetting();
const SettingDecl& LinkQuietHourDayEndSetting();

// True when the connection's [TOLLAN] "Modem%u" entry (connectionNumber > 0) names another
// connection now: logs "Connection settings have changed for %s, init required for %s." under
// tag and asks for a reset of the route cache.
bool LinkEntryReplaced(int connectionNumber, std::string_view connectionName, const char* tag);
