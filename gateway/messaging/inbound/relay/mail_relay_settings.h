// The relay's keys of ORLIX.INI that the gateway reads to hand it mail and MMS: the mail
// domain of texters' addresses, and where its web port listens on this machine.
//
// Subtle: the relay writes "WebPortDynamic" itself when it picks its own port, so that key,
// when set, wins over the configured "WebPort".
#pragma once

#include <span>

#include "foundation/http/http_settings.h"  // kRelayAddressSetting
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"  // kSmsDomainNameSetting
#include "foundation/settings/relay/relay_web_settings.h"  // kRelayWebPortDynamicSetting
#include "platform/settings/setting_rows.h"

std::span<const SettingDecl* const> MailRelaySettingDecls();
