// The accounting calls' switches and the outbound queue limits, all read at each use so that
// an operator's change applies to the next message.
//
// Subtle: a queue limit stays text here because its reader tells "unset" from "not a number"
// (logged) from 0; a number row would read all three as 0, which for the whole queue would
// refuse every submission.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kAccountingPreAuthPerRecipSetting =
    YesNoSetting(kTollanSection, "SMSAccountingPreAuthPerRecip", "No",
                 "The pre-authorisation is asked once for each recipient instead of once for the submission.")
        .EachCall();
inline constexpr SettingDecl kAccountingMustSetRoutePreAuthSetting =
    YesNoSetting(kTollanSection, "SMSAccountingMustSetRoutePreAuth", "No",
                 "A submission the pre-authorisation gives no route is refused.")
        .EachCall();
inline constexpr SettingDecl kAccountingMustSetRouteSetting =
    YesNoSetting(kTollanSection, "SMSAccountingMustSetRoute", "No",
                 "A message the SMSSend call gives no route is marked invalid, so no connection sends it.")
        .EachCall();
inline constexpr SettingDecl kAccountingOnlyIfNoRouteSetting =
    YesNoSetting(kTollanSection, "SMSAccountingOnlyIfNoRoute", "No",
                 "The accounting server is asked only about messages that name no route.")
        .EachCall();
inline constexpr SettingDecl kAccountingAllowChangesSetting =
    YesNoSetting(kTollanSection, "SMSAccountingAllowChanges", "No",
                 "The accounting server's answer may change the message (text, sender, options).")
        .EachCall();

inline constexpr SettingDecl kOutboundQueueLimitSetting =
    TextSetting(kTollanSection, "OutboundQueueLimit", 50, "",
                "Messages the outbound queue may hold before new submissions are refused; empty no limit.")
        .EachCall();
inline constexpr SettingDecl kUserOutboundQueueLimitSetting =
    TextSetting(kTollanSection, "UserOutboundQueueLimit", 50, "",
                "Messages one account may have waiting before its submissions are refused; empty or 0 no limit.")
        .EachCall();
// Keys are account names, values their own limit in place of UserOutboundQueueLimit.
inline constexpr SettingDecl kUserOutboundQueueLimitsSection =
    SectionSetting("UserOutboundQueueLimit",
                   "Account=limit lines: an account's own outbound queue limit, in place of UserOutboundQueueLimit.");

std::span<const SettingDecl* const> AccountingSettingDecls();
