/*
 * Gathers the character-set setting declarations into one static list for callers.
 */
#include "foundation/charset/charset_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kTranslateGreekCharactersSetting};

}  // namespace

std::span<const SettingDecl* const> CharsetSettingDecls() { return kDecls; }
