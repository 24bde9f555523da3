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

// While one lives on a thread, that thread's look-ups ask the kernel whether notices wait only
// once (at the first look-up) and then trust that answer: a web request opens one, so its
// look-ups cost one check between them. Every change completed before the round began is
// still seen; a change made during the round may be seen only by the next one. Outside a
// round each look-up checks for itself. An inner round on the same thread joins the outer.
class WatchedNamesRound {
 public:
  WatchedNamesRound();
  ~WatchedNamesRound();
  WatchedNamesRound(const WatchedNamesRound&) = delete;
  WatchedNamesRound& operator=(const WatchedNamesRound&) = delete;

 private:
  bool owner_ = false;
};
