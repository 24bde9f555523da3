// The relay's routing and number settings read where they are used, at each message, so an
// operator's change to ORLIX.INI applies to the next one: the per-country number rules
// (a key followed by the digits of the sender's country code, e.g. LocalNumberMaxLength44,
// read before the plain key), the default route and the system accounts.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

// Per-country rows: the number of the key is the country code's digits.
inline constexpr SettingDecl kLocalNumberMaxLengthCountrySetting =
    TextSetting(kOrlixSection, "LocalNumberMaxLength%u", 50, "",
                "Per country code (LocalNumberMaxLength44): recipients of at most this many digits are local "
                "numbers of a sender in that country; empty: LocalNumberMaxLength.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kLocalNumberMaxLengthSetting =
    TextSetting(kOrlixSection, "LocalNumberMaxLength", 50, "",
                "Recipients of at most this many digits are local numbers (empty: 7 for senders in +1, "
                "else none).")
        .EachCall();
// "X" is the marker of an absent per-country key: an empty value present in the file keeps
// the country without a local prefix.
inline constexpr SettingDecl kLocalNumberPrefixCountrySetting =
    TextSetting(kOrlixSection, "LocalNumberPrefix%u", 50, "X",
                "Per country code: text put in front of a local number; X: LocalNumberPrefix.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kLocalNumberPrefixSetting =
    TextSetting(kOrlixSection, "LocalNumberPrefix", 50, "", "Text put in front of a local number.").EachCall();
inline constexpr SettingDecl kCityCodeLengthCountrySetting =
    TextSetting(kOrlixSection, "CityCodeLength%u", 50, "",
                "Per country code: digits of a sender's city code put in front of a local number; empty: "
                "CityCodeLength.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kCityCodeLengthSetting =
    TextSetting(kOrlixSection, "CityCodeLength", 50, "",
                "Digits of a sender's city code (empty: 3 for senders in +1, else none).")
        .EachCall();
inline constexpr SettingDecl kMsisdnLocalPrefixCountrySetting =
    TextSetting(kOrlixSection, "MSISDNHeaderLocalPrefix%u", 40, "",
                "Per country code: the national trunk prefix; absent: MSISDNHeaderLocalPrefix.")
        .Numbered(1, 0)
        .EachCall();

inline constexpr SettingDecl kMmsRoutingUrlRemovePlusSetting =
    YesNoSetting(kOrlixSection, "MMSRoutingURLRemovePlus", "No",
                 "A leading + of the From and To numbers sent to the routing callback is removed.")
        .EachCall();
// The gateway's MMS submission reads these two as well (listed in its table).
inline constexpr SettingDecl kDefaultOutboundRouteSetting =
    TextSetting(kOrlixSection, "DefaultOutboundRoute", kSettingTextSize, "",
                "The relay's route for MMS recipients no other route takes.")
        .EachCall();
inline constexpr SettingDecl kOutboundMmsRoutingSection =
    SectionSetting("Outbound MMS Routing", "Recipient patterns and the relay routes their MMS take.",
                   SettingsFile::kOrlix);
inline constexpr SettingDecl kSystemUserSetting =
    TextSetting(kOrlixSection, "SystemUser%u", 100, "",
                "Addresses of system accounts that are never routed; the list ends at the first number "
                "without one. The first is also the sender name of the relay's own reports and of MM4 routes "
                "without MMSOriginatorSystem (empty: \"system-user\").")
        .Numbered(1, 100)
        .EachCall();
inline constexpr SettingDecl kShortCodeSection =
    SectionSetting("ShortCode", "Recipient=replacement address (which may carry its own /TYPE= route).",
                   SettingsFile::kOrlix);

// Quotas of the relay's VASP accounts and the spread of its VASP queue.
inline constexpr SettingDecl kEnableVaspQuotaSetting =
    YesNoSetting(kOrlixSection, "EnableVASPQuota", "No",
                 "The daily and monthly quotas of the VASP accounts apply.")
        .EachCall();
inline constexpr SettingDecl kEnableBulkVaspQSetting =
    YesNoSetting(kOrlixSection, "EnableBulkVASPQ", "Yes",
                 "The VASP queue is spread over rolling sub-folders of MaxQDirEntries files.")
        .EachCall();

// The key of the fingerprints that recognise repeated MM1 submissions (MM1DupCheck); any
// fixed text, kept across restarts, since fingerprints of different keys never match.
inline constexpr SettingDecl kMm1FingerprintKeySetting =
    TextSetting(kOrlixSection, "MM1DupCheckKey", 100, "SarvoSMS-ORLIX-MM1",
                "Key of the fingerprints of repeated MM1 submissions; changing it forgets the known ones.")
        .EmptyIsDefault()
        .EachCall();

inline constexpr SettingDecl kMmsAccountingPreAuthPerRecipSetting =
    YesNoSetting(kOrlixSection, "MMSAccountingPreAuthPerRecip", "No",
                 "The accounting URL pre-authorises each recipient on its own instead of each message.")
        .EachCall();

std::span<const SettingDecl* const> RelayRoutingSettingDecls();
