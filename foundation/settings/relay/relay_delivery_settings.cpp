// The delivery entry's rows and their list, for the settings tables.
#include "foundation/settings/relay/relay_delivery_settings.h"

namespace {

const SettingDecl* const kRelayDeliverySettingsDecls[] = {&kAutoRouteReceiptsSetting, &kMmsMaxRecipientsSetting};

}  // namespace

std::span<const SettingDecl* const> RelayDeliverySettingDecls() { return kRelayDeliverySettingsDecls; }
