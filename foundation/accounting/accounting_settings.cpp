#include "foundation/accounting/accounting_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kAccountingPreAuthPerRecipSetting, &kAccountingMustSetRoutePreAuthSetting, &kAccountingMustSetRouteSetting,
    &kAccountingOnlyIfNoRouteSetting,   &kAccountingAllowChangesSetting,        &kOutboundQueueLimitSetting,
    &kUserOutboundQueueLimitSetting,    &kUserOutboundQueueLimitsSection,
};

}  // namespace

std::span<const SettingDecl* const> AccountingSettingDecls() { return kDecls; }
