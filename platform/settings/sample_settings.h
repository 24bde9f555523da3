// The commented sample of a settings file, made from the declared rows.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/settings/setting_rows.h"

// Every declared key of the file, commented out with its default and its note, section by
// section in the order of the list; connection rows go under exampleConnection. header is
// written first as it is (comment lines).
std::string SampleSettingsText(SettingsFile file, std::span<const SettingDecl* const> decls,
                               std::string_view header, std::string_view exampleConnection);
