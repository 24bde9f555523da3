// A data folder for the VASP queue tests: TOLLAN.INI and ORLIX.INI bound for reading, the
// queue folder and the VASPOUT route folders under it, and writers of a route's VASP.INI.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/base/settings_source.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

class VaspFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override { Settings("", ""); }
  void TearDown() override { PublishRelayOptions(nullptr); }

  // The two settings files; the queue folder and the VASP configuration folder always point
  // into the test's folder.
  void Settings(const std::string& tollan, const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n" + tollan));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nVASPQDir=" + QueueFolder() + "\r\nVASPConfigDir=" + dir_.path() +
                                        "\r\n" + orlix));
    ORLIXIniSetFilename(path.c_str());
    IniDropCache(path);
    IniDropCache(dir_.File("TOLLAN.INI"));
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  std::string QueueFolder() const { return dir_.File("VASPQ") + "/"; }

  // VASPOUT/<route>/VASP.INI with the text (its [VASP] header added before it).
  std::string Route(const std::string& route, const std::string& vasp, const std::string& more = "") {
    const std::string path = dir_.File("VASPOUT/" + route + "/VASP.INI");
    std::filesystem::create_directories(dir_.File("VASPOUT/" + route));
    EXPECT_TRUE(WriteTextFile(path, "[VASP]\r\n" + vasp + more));
    IniDropCache(path);
    return path;
  }

  TempDir dir_;
};
