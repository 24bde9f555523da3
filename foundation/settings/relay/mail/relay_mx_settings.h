// The [ORLIX] key of the relay's MX resolver.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kDnsServersSetting =
    TextSetting(kOrlixSection, "DNSServers", 500, "",
                "Name servers the MX look-ups of direct mail delivery ask, comma separated, each a host or "
                "address with an optional :port; empty: the nameserver lines of /etc/resolv.conf.")
        .EachCall();

std::span<const SettingDecl* const> RelayMxSettingDecls();
