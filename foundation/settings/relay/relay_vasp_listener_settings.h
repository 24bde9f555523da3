// The [ORLIX] key of the SMS-link viewer's port that the worker of an "SMSPush" route listens
// on; read at each look, so a changed port re-opens the listener.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kMmsSmsServerPortSetting =
    NumberSetting(kOrlixSection, "MMSSMSServerPort", "0",
                  "Port of the pages that show multimedia messages sent as SMS links, opened by the worker of "
                  "the outbound route whose Protocol is SMSPush; 0, or above 65535: none.")
        .Port()
        .EachCall();

std::span<const SettingDecl* const> RelayVaspListenerSettingDecls();
