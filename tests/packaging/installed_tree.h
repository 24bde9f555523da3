// This build tree as "cmake --install" puts it in place, into a staging folder, and the
// "Key=Value" lines of its systemd units' [Service] sections.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

// Installs the build tree with that prefix under stage (DESTDIR); false with the install's
// output when it failed.
inline bool InstallBuildTree(const TempDir& stage, const std::string& prefix, std::string* output) {
  const std::string buildDir = BuildBinDir().substr(0, BuildBinDir().rfind('/'));
  int status = -1;
  *output = RunAndCapture({"env", "DESTDIR=" + stage.path(), "cmake", "--install", buildDir, "--prefix", prefix}, &status);
  return status == 0;
}

// A repeated key keeps its last value; comments and other sections are skipped.

inline std::map<std::string, std::string> ServiceKeys(const std::string& unit) {
  std::map<std::string, std::string> keys;
  bool inService = false;
  size_t start = 0;
  while (start < unit.size()) {
    const size_t end = std::min(unit.find('\n', start), unit.size());
    const std::string line = unit.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inService = line == "[Service]";
      continue;
    }
    const size_t equals = line.find('=');
    if (inService && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}
