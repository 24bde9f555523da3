// The character-set settings read where texts are converted, at each call.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kTranslateGreekCharactersSetting =
    YesNoSetting(kTollanSection, "TranslateGreekCharacters", "Yes",
                 "Greek capitals that look like Latin letters, and the no-break space, are sent as their Latin "
                 "forms.")
        .EachCall();

std::span<const SettingDecl* const> CharsetSettingDecls();
