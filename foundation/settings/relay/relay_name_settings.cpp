// The relay's name rows and their list, for the settings tables.
#include "foundation/settings/relay/relay_name_settings.h"

namespace {

constexpr unsigned kNameSize = 260;

constexpr SettingDecl kHostName =
    TextSetting(kOrlixSection, "HostName", kNameSize, "",
                "The relay's host name as phones reach it: every MMS notification sends the phone to "
                "http://<HostName>:<WebPort>/ for its message (empty: the host \"X\", which no phone reaches), "
                "and the realm of the web login and the mail domain of local accounts when DomainName is empty.")
        .EachCall();

constexpr SettingDecl kDomainName =
    TextSetting(kOrlixSection, "DomainName", kNameSize, "sarvosms",
                "Mail domain of local accounts (routes localuser:<name>).")
        .EmptyIsDefault()
        .FallBackTo(&kHostName)
        .EachCall();

const SettingDecl* const kRelayNameSettingsDecls[] = {&kHostName, &kDomainName};

}  // namespace

const SettingDecl& OrlixHostNameSetting() { return kHostName; }
const SettingDecl& OrlixDomainNameSetting() { return kDomainName; }

std::span<const SettingDecl* const> RelayNameSettingDecls() { return kRelayNameSettingsDecls; }
