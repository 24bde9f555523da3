#include "foundation/http/http_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kBindAddressSetting, &kWebPortSetting,    &kWebPortSslSetting,      &kPhpEnableSetting,
    &kHttpMaxBodySizeSetting, &kHttpMaxBodyMemorySetting, &kHttpMaxBodyMemoryPerPeerSetting, &kHttpMaxBodyBeforeLoginSetting, &kTcpNoDelaySetting, &kSmppNoDelaySetting, &kSslVerifyServerSetting,
    &kWapPpgUrlSetting,   &kWapPpgPushAddressDomainSetting, &kWapPpgUserSetting, &kWapPpgPasswordSetting,
    &kIpNotifySection,
};

}  // namespace

std::span<const SettingDecl* const> HttpSettingDecls() { return kDecls; }
