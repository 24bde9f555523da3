// Whether a folder entry of any kind is there, without following links (a dangling link
// counts), for tests that watch files appear and go.
#pragma once

#include <sys/stat.h>

#include <string>

inline bool EntryExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}
