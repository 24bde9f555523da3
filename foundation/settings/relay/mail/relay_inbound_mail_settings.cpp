// The inbound mail rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_inbound_mail_settings.h"

namespace {

const SettingDecl* const kDecls[] = {
    &kSmsEMailReceiptRequestedSetting,
    &kDisableCircularRoutingCheckSetting,
    &kMm4AckFailTestSetting,
};

}  // namespace

std::span<const SettingDecl* const> RelayInboundMailSettingDecls() { return kDecls; }
