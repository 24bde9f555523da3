// The layers of the source tree: a folder may include its own headers and those of the
// layers below it, never one above it or a sibling on its own floor. The table below is
// the one place that says which floor each folder stands on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;

// Floors from the bottom; folders on one floor may not include each other.
const std::vector<std::vector<std::string>> kFloors = {
    {"platform"},
    {"foundation/base"},
    {"foundation/state"},
    {"foundation/text"},
    {"foundation/files"},
    {"foundation/settings"},
    {"foundation/charset"},
    {"foundation/log"},
    {"foundation/mime"},
    {"foundation/http"},
    {"foundation/records"},
    {"foundation/accounting"},
    {"foundation/alerts"},
    {"foundation/upkeep"},
    {"gateway/messaging/file"},
    {"gateway/messaging/queue"},
    {"gateway/messaging/routing"},
    {"gateway/messaging/inbound"},
    {"gateway/admin", "gateway/smsc", "gateway/wap", "gateway/web"},
    {"gateway/main"},
};

// The folder of the table a path lies in (the longest match), or "" for none.
std::string FolderOf(const std::string& path, int* floor) {
  std::string best;
  for (size_t i = 0; i < kFloors.size(); ++i) {
    for (const std::string& folder : kFloors[i]) {
      if (path.rfind(folder + "/", 0) == 0 && folder.size() > best.size()) {
        best = folder;
        *floor = static_cast<int>(i);
      }
    }
  }
  return best;
}

TEST(IncludeLayers, NoFolderIncludesOneAboveOrBesideIt) {
  const fs::path top = SourceDir();
  const std::regex include_line(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::vector<std::string> wrong;
  size_t files_seen = 0;
  for (const char* root : {"platform", "foundation", "gateway"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top / root)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      ++files_seen;
      const std::string path = fs::relative(entry.path(), top).generic_string();
      int from_floor = -1;
      const std::string from = FolderOf(path, &from_floor);
      if (from.empty()) {
        wrong.push_back(path + ": folder not in the table of floors");
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      std::smatch match;
      while (std::getline(in, line)) {
        if (!std::regex_search(line, match, include_line)) continue;
        int to_floor = -1;
        const std::string to = FolderOf(match[1].str(), &to_floor);
        if (to.empty() || to == from) continue;
        if (to_floor >= from_floor) wrong.push_back(path + " includes " + match[1].str());
      }
    }
  }
  EXPECT_GT(files_seen, 0u) << "no sources under " << top;
  std::string list;
  for (const std::string& line : wrong) list += "\n  " + line;
  EXPECT_TRUE(wrong.empty()) << "includes against the floors:" << list;
}

}  // namespace
