// The list of the WAP push intake's settings rows, for the settings tables.
#include "gateway/wap/wap_settings.h"

namespace {

const SettingDecl* const kDecls[] = {&kMmsRoutingSetting, &kReceiveMmsCallbackSetting, &kTwoWayMmsPostUrlSetting,
                                     &kTwoWayMmsToSmsSetting, &kEmbedSenderAddressSetting,
                                     &kEmbedSenderDomainSetting, &kMmsAckUrlSetting,
                                     &kCompanionMmsUrlSetting, &kCompanionMmsProxySetting,
                                     &kMmsUserAgentSetting, &kMmsProfileSetting, &kWapGatewaySetting,
                                     &kMmsApnSetting, &kMmsApnLoginSetting, &kMmsApnPasswordSetting,
                                     &kMmsUseDialSetting, &kMmsDialUpProfileSetting, &kMmsUseModemSetting,
                                     &kWapPushWbxmlVersionSetting, &kWapPushUseUtf8Setting,
                                     &kWapPushInitiatorUriSetting, &kWapPushFlagSetting,
                                     &kWapPushIncludeDateSetting, &kUseOmaProvCont12Setting,
                                     &kDisableOmaCodePageSwitchSetting, &kOtaUseWbxmlStringTableSetting};

}  // namespace

std::span<const SettingDecl* const> WapSettingDecls() { return kDecls; }
