// Settings the MMS branches of the URL interface read at each request: which road a composed
// MMS takes (through the relay, or notified by the gateway itself), the encoder's extra
// arguments, and the relay keys the direct notification builds its retrieval URL from.
//
// Subtle: most of the relay's keys read here only tell whether the relay has work of its own
// to do for a message (routing, link expiry, IP notification); any of them sends the MMS
// through the relay, so the gateway notifies by itself only when all are quiet.
#pragma once

#include <span>

#include "foundation/settings/relay/relay_settings_table.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/relay_retention_settings.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kRouteMmsViaOrlixSetting =
    YesNoSetting(kTollanSection, "RouteMMSViaORLIX", "Yes",
                 "MMS sent through the URL interface are handed to the relay; No lets the gateway notify "
                 "the phones itself when no relay feature needs the message.")
        .EachCall();
inline constexpr SettingDecl kMmsCreditChargeSetting =
    TextSetting(kTollanSection, "MMSCreditCharge", 50, "",
                "When set: MMS go through the relay and one MMS counts as this many messages against quota "
                "and credit (0 counts as 1).")
        .EachCall();
inline constexpr SettingDecl kKestroParametersSetting =
    TextSetting(kTollanSection, "KESTROParameters", kSettingTextSize, "",
                "Extra arguments for the MMS encoder when it encodes an MMS of the URL interface.")
        .EachCall();

std::span<const SettingDecl* const> MmsSubmissionSettingDecls();
