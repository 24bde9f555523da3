// Settings of the web menu and the PHP pages, read where they are used ("WebMenu" and
// "PHPEnable" themselves are rows of the web ports and of foundation/http).
//
// Subtle: the PHP pool reads its settings when it is set up and when a slot is started, so
// a changed pool size or interpreter takes effect at the next start of the program; the
// menu reads its settings on every request.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kWebDisableMmsSetting =
    YesNoSetting(kTollanSection, "WebDisableMMS", "No", "The web menu hides its MMS forms.").EachCall();
inline constexpr SettingDecl kWebDisableMmWapSetting =
    YesNoSetting(kTollanSection, "WebDisableMMWAP", "No", "The web menu hides its WAP push and MMS notification forms.")
        .EachCall();
inline constexpr SettingDecl kWebDisableAdvOptionSetting =
    YesNoSetting(kTollanSection, "WebDisableAdvOption", "No", "The web menu hides its advanced message options.")
        .EachCall();
inline constexpr SettingDecl kWebDisplaySenderSetting =
    YesNoSetting(kTollanSection, "WebDisplaySender", "Yes", "The web menu's forms show the sender field.").EachCall();
inline constexpr SettingDecl kWebDisplayRouteSetting =
    YesNoSetting(kTollanSection, "WebDisplayRoute", "Yes", "The web menu's forms show the route selection.").EachCall();

inline constexpr SettingDecl kPhpCgiExeSetting =
    TextSetting(kTollanSection, "PHP-CGI.EXE", kSettingTextSize, "",
                "Full path of the PHP interpreter (php-cgi); empty: $PHPRC/php-cgi, then each folder of PATH.")
        .EachCall();
inline constexpr SettingDecl kPhpFastCgiEnableSetting =
    YesNoSetting(kTollanSection, "PHPFastCGIEnable", "Yes",
                 "PHP pages run in long-lived FastCGI interpreters; No starts one interpreter per request.")
        .EachCall();
inline constexpr SettingDecl kPhpFastCgiDebugSetting =
    YesNoSetting(kTollanSection, "PHPFastCGIDebug", "No", "Every FastCGI record is dumped to the debug log.")
        .EachCall();
inline constexpr SettingDecl kPhpMaxThreadsSetting =
    NumberSetting(kTollanSection, "PHPMaxThreads", "10", "FastCGI interpreters at most (held at 50).")
        .AtMost(50)
        .EachCall();
inline constexpr SettingDecl kPhpMaxRequestsSetting =
    NumberSetting(kTollanSection, "PHPMaxRequests", "50000",
                  "Requests an interpreter serves before it is restarted; 0 means 50000, below 500 means 500.")
        .EachCall();
inline constexpr SettingDecl kPhpProcessIdleTimeoutSetting =
    NumberSetting(kTollanSection, "PHPProcessIdleTimeout", "120",
                  "Minutes an idle FastCGI interpreter is kept; 0 keeps it for good.")
        .EachCall();
inline constexpr SettingDecl kPhpAllowRemoteSetting =
    YesNoSetting(kTollanSection, "PHPAllowRemote", "No",
                 "PHP pages answer clients on other hosts; No answers them 403.")
        .EachCall();

std::span<const SettingDecl* const> PageSettingDecls();
