// Settings the web ports read where they use them: the device port, the login, the web menu
// and the default receipt request of the send interface (the web ports and PHP pages are
// rows of foundation/http, which reads them too).
//
// Subtle: a port above 65535 reads as the port's default (as 0 and a text without a number
// do), not as the largest port; the listener applies that bound, not the row.
#pragma once

#include <span>

#include "foundation/http/http_settings.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kDevicePortSetting =
    NumberSetting(kTollanSection, "SarvosmsModemPort", "8990",
                  "Port the phones of SarvoSMSModem connections call in on; above 65535 reads as the default.")
        .AtLeast(1)
        .NotANumberIsDefault()
        .Port()
        .EachCall();

inline constexpr SettingDecl kWebAuthSetting =
    YesNoSetting(kTollanSection, "WebAuth", "Yes",
                 "Web requests need an account's name and password; No lets every request in unnamed.")
        .EachCall();

inline constexpr SettingDecl kWebMenuSetting =
    YesNoSetting(kTollanSection, "WebMenu", "Yes",
                 "Requests no other page answers get the web menu and a failed login asks the browser for a "
                 "password; No answers them with the fall-back page and 403.")
        .EachCall();

inline constexpr SettingDecl kReceiptRequestedSetting =
    YesNoSetting(kTollanSection, "ReceiptRequested", "No",
                 "Messages sent through the web interface ask for a receipt unless the request says.")
        .EachCall();

std::span<const SettingDecl* const> WebSettingDecls();
