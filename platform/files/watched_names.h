// Name look-ups for folders looked at on every request (templates, lists, account files).
#pragma once

#include <string>
#include <string_view>

// ResolveNameInFolder's answer, with the folder's names kept in memory and read again only
// after an inotify notice that the folder (or, while it is missing, its parent) changed.
// Network file systems, whose changes elsewhere raise no notice, are always read from the
// disk.
std::string ResolveNameInWatchedFolder(const std::string& folder, std::string_view name);
// True when the folder holds exactly that name (any kind of entry), kept the same way.
bool WatchedFolderHasName(const std::string& folder, std::string_view name);
