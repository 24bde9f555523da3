// Rules of the source tree that no compiler checks. The layers: a folder may include its own
// headers and those of the layers below it, never one above it or a sibling on its own floor
// (the table below is the one place that says which floor each folder stands on). And the
// settings: every setting is a declared row, read through it, so no module reads a settings
// file by a key of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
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
    {"foundation/settings"},  // rows the tables of its subfolders share
    {"foundation/settings/gateway", "foundation/settings/store"},
    {"foundation/settings/relay", "foundation/settings/routes"},  // the relay loads the gateway's table
    {"foundation/settings/relay/mail", "foundation/settings/modules"},  // modules export connection names
    {"foundation/charset"},
    {"foundation/log"},
    {"foundation/mime"},
    {"foundation/http"},  // the settings its subfolders share
    {"foundation/http/socket", "foundation/http/tls", "foundation/http/scramble"},
    {"foundation/http/wire"},  // reads and sends through the TLS session
    {"foundation/http/access", "foundation/http/client", "foundation/http/server"},
    {"foundation/http/door"},  // holds the waiting connections of every server's ports
    {"foundation/mms"},  // MMS headers as text need the HTTP date
    {"foundation/records"},
    {"foundation/accounting"},
    {"foundation/alerts"},
    {"foundation/upkeep"},
    {"foundation/media"},
    {"gateway/messaging/file"},
    {"gateway/messaging/queue"},
    {"gateway/messaging/routing"},
    {"gateway/messaging/inbound"},  // the entry and what the inbound folders share
    {"gateway/messaging/inbound/relay"},
    {"gateway/messaging/inbound/actions"},  // MMS replies and mail go through the relay
    {"gateway/messaging/inbound/two_way"},  // the keyword commands run the actions
    {"gateway/messaging/inbound/receipts"},  // receipts go to the 2-way commands too
    {"gateway/messaging/inbound/workers"},  // start the receipt threads, run the 2-way commands
    {"gateway/admin"},
    {"gateway/smsc/frame"},  // what every kind of link shares
    // Shared by two kinds (UCP and CIMD; modems and companion devices) or by two sides of one.
    {"gateway/smsc/engine", "gateway/smsc/pdu", "gateway/smsc/smpp/session"},
    {"gateway/smsc/smpp/receive"},  // the SMPP link starts its receiving side
    {"gateway/smsc/smpp", "gateway/smsc/smpp_server", "gateway/smsc/ucp", "gateway/smsc/cimd", "gateway/smsc/modem",
     "gateway/smsc/http", "gateway/smsc/wap_push"},
    {"gateway/smsc/sdk"},  // the SDK link sends through the HTTP link's request machinery
    {"gateway/smsc", "gateway/wap"},  // the connection thread picks among the kinds of link
    {"gateway/web"},  // the send-message URL builds WAP content
    {"gateway/web/submit"},
    {"gateway/web/push", "gateway/web/media", "gateway/web/lists", "gateway/web/php", "gateway/web/inbound"},
    {"gateway/web/mms", "gateway/web/ota"},  // their notifications and settings go out as WAP pushes
    {"gateway/web/send"},                    // the send-message interface picks among the branches
    {"gateway/web/listen"},                  // the web ports pick among every route
    {"gateway/main"},
    {"relay/foundation"},
    {"relay/content"},
    {"relay/delivery/shared"},
    {"relay/delivery/diameter"},
    {"relay/delivery/accounting"},  // the accounting callbacks may ask for a Diameter charge
    {"relay/delivery/routing"},     // the routing callback shares the accounting callbacks' lock
    {"relay/delivery/store"},       // status reports are routed and accounted
    {"relay/delivery/notify"},      // notifications read the store
    {"relay/delivery/handoff", "relay/delivery/pages"},  // pages go out through the phone side
    {"relay/delivery"},             // the delivery entry picks among the paths
    {"relay/web"},
    {"relay/vasp"},  // the VASP queue, its workers and what every route shares
    {"relay/vasp/mm7"},  // its exchange and settlement serve the other routes; the mail side reads its PDUs
    {"relay/email"},
    // MM4 out sends through the mail side's SMTP client.
    {"relay/vasp/eaif", "relay/vasp/mm1", "relay/vasp/mm4", "relay/vasp/post"},
};

// Includes that cross the floors on purpose. The relay's entry starts every part of it, and
// the relay's service threads and the mail side reach across it where no floor order serves
// both ways: each such include is named here, so any other one still fails.
const std::vector<std::pair<std::string, std::string>> kCrossingIncludes = {
    {"relay/foundation/service_threads.cpp", "relay/delivery/segment_recombine.h"},
    {"relay/foundation/relay_retention.cpp", "relay/delivery/routing/outbound_routing.h"},
    {"relay/delivery/handoff/email_copy.cpp", "relay/email/mail_queue.h"},
};
const std::string kRelayEntry = "relay/foundation/orlix_main.cpp";

bool CrossesOnPurpose(const std::string& path, const std::string& included) {
  if (path == kRelayEntry) return true;
  for (const auto& [from, to] : kCrossingIncludes) {
    if (from == path && to == included) return true;
  }
  return false;
}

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

// Calls fn(path relative to the checkout, the file's lines) for each .cpp and .h under roots.
size_t ForEachSource(std::initializer_list<const char*> roots,
                     const std::function<void(const std::string&, const std::vector<std::string>&)>& fn) {
  const fs::path top = SourceDir();
  size_t seen = 0;
  for (const char* root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(top / root)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      ++seen;
      std::ifstream in(entry.path());
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      fn(fs::relative(entry.path(), top).generic_string(), lines);
    }
  }
  return seen;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string list;
  for (const std::string& line : lines) list += "\n  " + line;
  return list;
}

TEST(IncludeLayers, NoFolderIncludesOneAboveOrBesideIt) {
  const std::regex include_line(R"(^\s*#\s*include\s+"([^"]+)\")");
  std::vector<std::string> wrong;
  const size_t seen = ForEachSource({"platform", "foundation", "gateway", "relay"}, [&](const std::string& path,
                                                                                      const std::vector<std::string>& lines) {
    int from_floor = -1;
    const std::string from = FolderOf(path, &from_floor);
    if (from.empty()) {
      wrong.push_back(path + ": folder not in the table of floors");
      return;
    }
    std::smatch match;
    for (const std::string& line : lines) {
      if (!std::regex_search(line, match, include_line)) continue;
      int to_floor = -1;
      const std::string to = FolderOf(match[1].str(), &to_floor);
      if (!to.empty() && to != from && to_floor >= from_floor && !CrossesOnPurpose(path, match[1].str())) {
        wrong.push_back(path + " includes " + match[1].str());
      }
    }
  });
  EXPECT_GT(seen, 0u) << "no sources under " << SourceDir();
  EXPECT_TRUE(wrong.empty()) << "includes against the floors:" << Listed(wrong);
}

TEST(SettingsReads, OnlyThroughDeclaredRows) {
  // The settings files' own getters; the source of the rows is the one module that calls them.
  const std::regex raw_read(
      R"(\b(SMSIniGetProfile(String|Int|Section)|ORLIXIniGetProfile(String|Int|Section)|)"
      R"(SharedVolumeIniGetProfileString|GetPrivateProfile\w*)\s*\()");
  std::vector<std::string> wrong;
  ForEachSource({"foundation", "gateway"}, [&](const std::string& path, const std::vector<std::string>& lines) {
    if (path == "foundation/base/settings_source.cpp") return;
    for (size_t n = 0; n < lines.size(); ++n) {
      if (std::regex_search(lines[n], raw_read)) wrong.push_back(path + ":" + std::to_string(n + 1) + ": " + lines[n]);
    }
  });
  EXPECT_TRUE(wrong.empty()) << "settings read by key instead of through a declared row:" << Listed(wrong);
}

// The names a .cpp gives its own helpers: functions, constants and types defined at the top of
// its anonymous namespace, and static functions and constants outside it.
std::set<std::string> InternalNames(const std::vector<std::string>& lines) {
  static const std::regex function(R"(^(?:static\s+)?(?:inline\s+)?[A-Za-z_][\w:<>,*& ]*?[\s*&]([A-Za-z_]\w*)\()");
  static const std::regex constant(
      R"(^(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s+[^=;(]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])*\s*(?:=|\{))");
  static const std::regex type(R"(^(?:struct|class|enum(?:\s+class)?)\s+([A-Za-z_]\w*)\s*(?::[^;]*)?\{)");
  static const std::regex keyword(R"(^(?:return|if|for|while|switch|using|namespace|template|typedef|#|//|\}|else)\b)");
  std::set<std::string> names;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line == "namespace {") {
      inside = true;
      continue;
    }
    if (line.rfind("}  // namespace", 0) == 0 && inside) {
      inside = false;
      continue;
    }
    const bool internal = inside || line.rfind("static ", 0) == 0;
    if (!internal || line.empty() || line[0] == ' ' || std::regex_search(line, keyword)) continue;
    std::smatch match;
    if (std::regex_search(line, match, type) || std::regex_search(line, match, constant) ||
        (line.find(';') == std::string::npos && std::regex_search(line, match, function))) {
      if (match[1].str() != "operator") names.insert(match[1].str());
    }
  }
  return names;
}

// The .cpp files of one folder are compiled together in the unity build, so a helper of one is
// seen by the others: two of one name stop the build once their files share a batch, and two of
// one name and different parameters silently take each other's calls. Each file names its
// helpers after itself (kQueueCacheTag) or the folder shares one in a header.
TEST(UnityBatches, NoTwoFilesOfAFolderGiveAHelperTheSameName) {
  std::map<std::string, std::map<std::string, std::vector<std::string>>> byFolder;
  ForEachSource({"platform", "foundation", "gateway", "relay", "programs", "tests/support"},
                [&](const std::string& path, const std::vector<std::string>& lines) {
                  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".cpp") != 0) return;
                  const std::string folder = fs::path(path).parent_path().generic_string();
                  for (const std::string& name : InternalNames(lines)) byFolder[folder][name].push_back(path);
                });
  std::vector<std::string> wrong;
  for (const auto& [folder, names] : byFolder) {
    for (const auto& [name, paths] : names) {
      if (paths.size() < 2) continue;
      std::string line = name + ":";
      for (const std::string& path : paths) line += " " + path;
      wrong.push_back(line);
    }
  }
  EXPECT_TRUE(wrong.empty()) << "helpers of one name in files of one folder:" << Listed(wrong);
}

}  // namespace
