// [ORLIX] texts the relay puts into pages, URLs, mail addresses and message identifiers, read
// at every use through the relay's cached getters (relay/foundation/relay_getters.h).
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kSystemTitleSetting =
    TextSetting(kOrlixSection, "SystemTitle", 50, "SarvoSMS",
                "Name of the service in the relay's pages and in the texts of its sign-up and password SMS.")
        .EachCall();
inline constexpr SettingDecl kCancelRedirectUrlSetting =
    TextSetting(kOrlixSection, "CancelRedirectURL", 150, "", "Page a visitor who cancels is sent to.").EachCall();
inline constexpr SettingDecl kSmtpHostNameSetting =
    TextSetting(kOrlixSection, "SMTPHostName", 150, "",
                "Host name of the relay's mail interface; empty: HostName.")
        .EachCall();
inline constexpr SettingDecl kMmsWapGatewayIpSetting =
    TextSetting(kOrlixSection, "MMSWAPGatewayIP", 150, "", "Address of the WAP gateway the phones use.")
        .EachCall();
inline constexpr SettingDecl kTestMmsUrlSetting =
    TextSetting(kOrlixSection, "TestMMSURL", 150, "", "URL of the test MMS.").EachCall();
inline constexpr SettingDecl kTranslateTextSection =
    SectionSetting("TranslateText",
                   "The relay's own words in messages and pages in another language: Multimedia Message, Subject, "
                   "From, Download image, Download audio, Download video and Download file, each = its text.",
                   SettingsFile::kOrlix);

std::span<const SettingDecl* const> RelayPageSettingDecls();
