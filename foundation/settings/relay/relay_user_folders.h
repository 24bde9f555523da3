// The folders of the relay's users: <root>/<first 6 digits>/<digits 7-9>/<number>/, each
// level padded with "X", under [ORLIX] "ORLIXUsersDir" or the data folder's ORLIXUSERS.
//
// Subtle: the number comes from requests, so a name that is not one safe path component
// gets no folder at all (empty result), never a path outside the root.
#pragma once

#include <string>
#include <string_view>

// The root, ending with "/"; the default ORLIXUSERS folder is created when missing.
std::string GetORLIXUsersRootDirectory();
// The user's folder, ending with "/", every level created; empty for an unsafe name or when
// a level cannot be created. An empty number is the user "X".
std::string GetORLIXUserDirectory(std::string_view phoneNumber);
// The same path without creating anything (empty for an unsafe name).
std::string ORLIXUserDirectoryPath(const std::string& root, std::string_view phoneNumber);
