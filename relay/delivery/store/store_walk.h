// The walk of the message store that the per-minute jobs share: every status file
// "<data folder>/<YYYYMMDD>/<HH>/<name>.INI", date folders (eight digits) and hour folders
// (two digits) in name order; other names are passed over.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Calls visit with each status file's full path and its store name ("YYYYMMDD/HH/name").
// Ends when visit returns false or a stop is asked for; gives the processor to other threads
// between files, so the supervision loop's other duties are not held up by a large store.
void WalkMessageStatusFiles(const std::function<bool(const std::string& path, std::string_view storeName)>& visit);
