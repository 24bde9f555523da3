// Settings that start-up and the main loop read where they use them: the seat count of a
// connection, the local routing thread, the extra request keys and the restart trigger.
//
// Subtle: "ThreadCount" is asked only when neither bind count asks for more than one seat,
// so it is read beside the SMPP table's two counts, in the same connection section.
#pragma once

#include <span>

#include "foundation/state/stop_signals.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kThreadCountSetting =
    NumberSetting(kConnectionSection, "ThreadCount", "1",
                  "Seat threads of the connection when neither TransmitterCount nor ReceiverCount is above 1.")
        .EmptyIsDefault()
        .NotANumberIsDefault()
        .EachCall();

inline constexpr SettingDecl kEnableLocalRoutingThreadSetting =
    YesNoSetting(kTollanSection, "EnableLocalRoutingThread", "No",
                 "Starts the local routing thread even without SDKLinkEnabled.")
        .EachCall();

inline constexpr SettingDecl kExtraHttpArgListSetting =
    TextSetting(kTollanSection, "ExtraHttpArgList", 1024, "",
                "Names of further request parameters kept in the message file, separated by commas or "
                "semicolons.")
        .EachCall();

std::span<const SettingDecl* const> MainSettingDecls();
