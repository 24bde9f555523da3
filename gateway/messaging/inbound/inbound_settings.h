// The settings the inbound code reads at each use: how a connection's received messages are
// routed and rewritten, the en-route reports made for it, and the [TOLLAN] and [ORLIX] keys
// of the inbound workers, long-message joining and the 2-way replies.
//
// Subtle: "ReceiveMMS" is two rows, the connection's and [TOLLAN]'s, not one falling back to
// the other: a received MMS notification is taken in when either says Yes, so a connection's
// No never overrides [TOLLAN]'s Yes.
#pragma once

#include <span>

#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/mail/relay_mail_conversion_settings.h"
#include "platform/settings/setting_rows.h"

// ---- A connection's section ---------------------------------------------------------------

inline constexpr SettingDecl kInRecipPrefixConvertSetting =
    TextSetting(kConnectionSection, "InRecipPrefixConvert", 1000, "",
                "Recipient prefix rules prefix:replacement for received messages, separated by commas; "
                "the first that fits applies.")
        .EachCall();

inline constexpr SettingDecl kInSenderPrefixConvertSetting =
    TextSetting(kConnectionSection, "InSenderPrefixConvert", 1000, "",
                "The same rules for the sender of received messages.")
        .EachCall();

inline constexpr SettingDecl kRouteLocalSetting =
    TextSetting(kConnectionSection, "RouteLocal", 100, "",
                "The local account that gets this connection's received messages; ReRouteReceived-<route> "
                "sends them out again on that route.")
        .EachCall();

inline constexpr SettingDecl kReRouteReceivedSetting =
    TextSetting(kConnectionSection, "ReRouteReceived", 100, "",
                "Without RouteLocal, received messages go out again: Yes on any route, else on the route "
                "named.")
        .EachCall();

inline constexpr SettingDecl kConnectionReceiveMmsSetting =
    YesNoSetting(kConnectionSection, "ReceiveMMS", "No",
                 "MMS notifications received on this connection are taken in as MMS, also for a local "
                 "account.")
        .EachCall();

inline constexpr SettingDecl kDeliveryReportEnrouteStatSetting =
    TextSetting(kConnectionSection, "DeliveryReportEnrouteStat", kSettingTextSize, "ENROUTE",
                "The stat: word of the en-route reports the gateway makes for messages of this connection.")
        .EmptyIsDefault()
        .EachCall();

inline constexpr SettingDecl kDeliveryReportEnrouteSmppOptionsSetting =
    TextSetting(kConnectionSection, "DeliveryReportEnrouteSMPPOptions", kSettingTextSize, "",
                "SMPP options of those en-route reports.")
        .EachCall();

// ---- [TOLLAN]: the inbound workers --------------------------------------------------------

inline constexpr SettingDecl kReceiveSmsSetting =
    YesNoSetting(kTollanSection, "ReceiveSMS", "Yes",
                 "Received messages are processed; No leaves them waiting in the inbound folder.")
        .EachCall();

inline constexpr SettingDecl kReceiveMmsSetting =
    YesNoSetting(kTollanSection, "ReceiveMMS", "No",
                 "MMS notifications received on any connection are taken in as MMS.")
        .EachCall();

inline constexpr SettingDecl kEnableReceiptProcessingSetting =
    YesNoSetting(kTollanSection, "EnableReceiptProcessing", "Yes",
                 "Receipt threads match status reports with the messages they are for.")
        .EachCall();

inline constexpr SettingDecl k2WaySmsThreadCountSetting =
    TextSetting(kTollanSection, "2WaySMSThreadCount", 50, "",
                "Pairs of inbound worker threads (one pair always runs); empty: 10 when a 2-way keyword is "
                "set, else one.")
        .EachCall();

inline constexpr SettingSection k2WayKeywordsSection{SettingsFile::kTollan, "2Way-Keywords"};

inline constexpr SettingDecl k2WayKeywordSetting =
    TextSetting(k2WayKeywordsSection, "Keyword%u", 50, "",
                "The 2-way keywords, one key each; the list ends at the first number without one.")
        .Numbered(1, 0)
        .EachCall();

inline constexpr SettingDecl kDuplicateUserReceiptsFor2WaySetting =
    YesNoSetting(kTollanSection, "DuplicateUserReceiptsFor2Way", "No",
                 "A status report for a local account is also handed to the 2-way commands.")
        .EachCall();

// ---- [TOLLAN]: long messages and 2-way replies ---------------------------------------------

inline constexpr SettingDecl k2WayLongMessageCombineSetting =
    YesNoSetting(kTollanSection, "2WayLongMessageCombine", "Yes",
                 "The segments of a received long message are joined before the 2-way commands see it.")
        .EmptyIsDefault()
        .EachCall();

inline constexpr SettingDecl k2WayLongMessageWaitSetting =
    TextSetting(kTollanSection, "2WayLongMessageWait", 100, "120",
                "Seconds the segments of a received long message wait for the rest before they are "
                "handled alone; a whole number of at most 9 digits, anything else or 0 reads as 120.")
        .EachCall();

inline constexpr SettingDecl kUsaSegmentFixSetting =
    YesNoSetting(kTollanSection, "USASegmentFix", "No",
                 "Texts that arrive in parts without a concatenation header are joined like long messages.")
        .EachCall();

inline constexpr SettingDecl k2WayProxySetting =
    TextSetting(kTollanSection, "2WayProxy", kSettingTextSize, "", "Proxy of the 2-way commands' web requests.")
        .EachCall();

inline constexpr SettingDecl k2WayReplySameServerSetting =
    YesNoSetting(kTollanSection, "2WayReplySameServer", "No",
                 "A 2-way reply goes out through the connection the message came in on.")
        .EachCall();

inline constexpr SettingDecl k2WayReplyCopySmppOptionsSetting =
    TextSetting(kTollanSection, "2WayReplyCopySMPPOptions", kSettingTextSize, "",
                "SMPP options of a received message copied into its 2-way replies, by name, separated by "
                "commas.")
        .EachCall();

// ---- [ORLIX] of ORLIX.INI: replies to e-mails -----------------------------------------------

// Declared with the relay's conversion of mail to SMS, which allocates the numbers these
// replies come back to.
inline constexpr const SettingDecl& kSmsEmailTrackSenderSetting = kSmsEMailTrackSenderSetting;
inline constexpr const SettingDecl& kSmsEmailSenderSetting = kSmsEMailSenderSetting;

std::span<const SettingDecl* const> InboundSettingDecls();
