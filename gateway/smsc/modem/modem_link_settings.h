// The rows a GSM modem connection reads at each use beyond its ModemSettings record: the
// command lists around initialisation and sending, the full modem test, the recovery keys,
// and the login and script of a modem behind a terminal server.
//
// Subtle: "USBReEnable" is written by the gateway itself just before it restarts the machine,
// so it is read straight from the file (never from a cache) and deleted once obeyed.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kFullModemTestSetting =
    YesNoSetting(kConnectionSection, "FullModemTest", "Yes",
                 "The modem test also checks registration, the message memories and the message list.")
        .EachCall();
inline constexpr SettingDecl kPollMemorySrSetting =
    YesNoSetting(kConnectionSection, "PollMemorySR", "No",
                 "Status reports are also polled from the modem's SR memory when it offers one.")
        .EachCall();
inline constexpr SettingDecl kCommandPreInitSetting =
    TextSetting(kConnectionSection, "CommandPreInit%u", 2048, "",
                "AT commands sent after the port opens, before initialisation, numbered from 1.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kCommandPostInitSetting =
    TextSetting(kConnectionSection, "CommandPostInit%u", 2048, "", "AT commands sent at the end of initialisation.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kCommandPreSendSetting =
    TextSetting(kConnectionSection, "CommandPreSend%u", 2048, "", "AT commands sent before each message.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kCommandPostSendSetting =
    TextSetting(kConnectionSection, "CommandPostSend%u", 2048, "", "AT commands sent after each attempt to send.")
        .Numbered(1, 0)
        .EachCall();
inline constexpr SettingDecl kUsbReEnableSetting =
    YesNoSetting(kConnectionSection, "USBReEnable", "No",
                 "Written by the gateway before a restart: the modem's USB device is enabled at the next start.")
        .EachCall();
inline constexpr SettingDecl kRebootCommandSetting =
    TextSetting(kTollanSection, "RebootCommand", kSettingTextSize,
                "shutdown -r +1 \"SarvoSMS is rebooting to recover from modem problems\"",
                "Command that restarts the machine when a modem stays unusable (RebootOnModemError).")
        .EachCall();
inline constexpr SettingDecl kSysfsRootSetting =
    TextSetting(kTollanSection, "SysfsRoot", 250, "/sys", "Where the kernel's device tree is mounted.").EachCall();
inline constexpr SettingDecl kIpModemInitWaitForSetting =
    TextSetting(kConnectionSection, "IPModemInitWaitFor%u", kSettingTextSize, "",
                "Prompt an IP modem's script waits for (\\r, \\n; alternatives separated by +++).")
        .Numbered(1, 1000)
        .EachCall();
inline constexpr SettingDecl kIpModemInitSendSetting =
    TextSetting(kConnectionSection, "IPModemInitSend%u", kSettingTextSize, "",
                "Text an IP modem's script sends after its prompt (no CR added; \\r, \\n).")
        .Numbered(1, 1000)
        .EachCall();

std::span<const SettingDecl* const> ModemLinkSettingDecls();
