// The [ORLIX] keys the relay's delivery entry reads at each message: report routing, the
// sender-dependent host name of retrieval addresses and the relay's own web port in those
// addresses.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kAutoRouteReceiptsSetting =
    YesNoSetting(kOrlixSection, "AutoRouteReceipts", "Yes",
                 "Delivery and read reports go back the way the reported message came (needs the SQL module).")
        .EachCall();
// Read by the gateway too (its own MMS notifications and the relay hand-off).
inline constexpr SettingDecl kRelayWebPortSetting =
    NumberSetting(kOrlixSection, "WebPort", "8080",
                  "The relay's web port; 0, or above 65535, reads as the default.")
        .AtLeast(1)
        .NotANumberIsDefault()
        .Port()
        .EachCall();
inline constexpr SettingDecl kMmsMaxRecipientsSetting =
    NumberSetting(kOrlixSection, "MMSMaxRecipients", "1000",
                  "Most distinct recipients one MM1, EAIF or MM7 submission may name; a submission naming more is "
                  "refused whole. A recipient named twice counts once.")
        .AtLeast(1)
        .AtMost(1000000)
        .EachCall();
inline constexpr SettingDecl kHostNameSenderOverrideSection =
    SectionSetting("HostNameSenderOverride",
                   "Sender=host lines: the host of the retrieval URL of MMS the gateway notifies for that "
                   "sender.",
                   SettingsFile::kOrlix);

std::span<const SettingDecl* const> RelayDeliverySettingDecls();
