#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

// Binds a fresh ORLIX.INI with the given [ORLIX] lines and reads the options from it.
class RelaySettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }
  // A load here must not count as the first one of the next test.
  void TearDown() override { ResetRelaySettingsForTest(); }

  RelayOptions Read(const std::string& lines) {
    const std::string path = dir_.path() + "/ORLIX-" + std::to_string(++files_) + ".INI";
    EXPECT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + lines));
    ORLIXIniSetFilename(path.c_str());
    return ReadRelayOptions(GatewaySettingsSource());
  }

  // TOLLAN.INI with these [TOLLAN] lines, bound.
  void Tollan(const std::string& lines) {
    const std::string path = dir_.path() + "/TOLLAN-" + std::to_string(++files_) + ".INI";
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + lines));
    SMSIniSetFilename(path.c_str());
  }

  TempDir dir_;
  int files_ = 0;
};

TEST_F(RelaySettingsFile, EmptyFileGivesTheDefaults) {
  const RelayOptions o = Read("");
  EXPECT_FALSE(o.debug);
  EXPECT_EQ(o.debugMaxSizeBytes, 512ull * 1048576);
  EXPECT_EQ(o.defaultMmsVersion, 0x92);
  EXPECT_EQ(o.messageSizeLimit, 0u);
  EXPECT_EQ(o.messageSizeLimitMm4, 0u);
  EXPECT_EQ(o.messageSizeLimitMm7, 0u);
  EXPECT_FALSE(o.msisdnHeaderAutoProvision);
  EXPECT_FALSE(o.disableMmsUserStats);
  EXPECT_FALSE(o.forceRoutingCallbackShortCodes);
  EXPECT_EQ(o.smtpInThreadCount, 1u);
  EXPECT_TRUE(o.orlixIpRestrict.empty());
}

TEST_F(RelaySettingsFile, SizesAndVersionsFollowTheirRules) {
  struct Case {
    const char* lines;
    uint64_t mm1, mm4, mm7;
  };
  const Case cases[] = {
      {"MMSMessageSizeLimit=300\r\n", 307200, 409600, 307200},
      {"MMSMessageSizeLimit=300\r\nMMSMessageSizeLimitMM4=100\r\nMMSMessageSizeLimitMM7=50\r\n", 307200, 102400,
       51200},
      {"MMSMessageSizeLimitMM7=0\r\nMMSMessageSizeLimit=3\r\n", 3072, 4096, 0},
  };
  for (const Case& c : cases) {
    const RelayOptions o = Read(c.lines);
    EXPECT_EQ(o.messageSizeLimit, c.mm1) << c.lines;
    EXPECT_EQ(o.messageSizeLimitMm4, c.mm4) << c.lines;
    EXPECT_EQ(o.messageSizeLimitMm7, c.mm7) << c.lines;
  }
  EXPECT_EQ(Read("DebugMaxSize=1\r\n").debugMaxSizeBytes, 1048576u);
  EXPECT_EQ(Read("DefaultMMSVersion=2.0\r\n").defaultMmsVersion, 0x90);
  EXPECT_EQ(Read("DefaultMMSVersion=1.3\r\n").defaultMmsVersion, 0x93);
  EXPECT_EQ(Read("DefaultMMSVersion=1.0\r\n").defaultMmsVersion, 0x90);
  EXPECT_EQ(Read("MSISDNHeaderDefaultCountryCode=++44\r\n").msisdnHeaderDefaultCountryCode, "44");
  EXPECT_EQ(Read("SMTPInThreadCount=0\r\n").smtpInThreadCount, 1u);
}

TEST_F(RelaySettingsFile, DependentDefaultsFollowTheKeysTheyDependOn) {
  EXPECT_TRUE(Read("MSISDNHeader=X-MSISDN\r\n").msisdnHeaderAutoProvision);
  EXPECT_FALSE(Read("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderAutoProvision=No\r\n").msisdnHeaderAutoProvision);
  EXPECT_TRUE(Read("MSISDNHeaderAutoProvision=Yes\r\n").msisdnHeaderAutoProvision);
  const RelayOptions skipped = Read("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderSkipProvision=Yes\r\n");
  EXPECT_FALSE(skipped.msisdnHeaderAutoProvision);
  EXPECT_TRUE(skipped.disableMmsUserStats);
  EXPECT_FALSE(Read("MSISDNHeaderSkipProvision=Yes\r\nDisableMMSUserStats=No\r\n").disableMmsUserStats);
  EXPECT_FALSE(Read("ForceRoutingCallback=No\r\nForceRoutingCallbackShortCodes=Yes\r\n").forceRoutingCallbackShortCodes);
  EXPECT_TRUE(Read("ForceRoutingCallback=Yes\r\n").forceRoutingCallbackShortCodes);
}

TEST_F(RelaySettingsFile, NewKeysHoldTheirDefaultsAndForms) {
  const RelayOptions o = Read("");
  EXPECT_EQ(o.maxRecipsPerMms, 1000u);
  EXPECT_EQ(o.shortCodeMaxLength, 6u);
  EXPECT_EQ(o.phoneNumberMaxLength, 20u);
  EXPECT_EQ(o.msisdnHeaderLocalPrefix, "0");
  EXPECT_TRUE(o.enableDeliveryNotification);
  EXPECT_TRUE(o.msisdnMatchRequiredForReceive);
  EXPECT_TRUE(o.accountingKeepAlive);
  EXPECT_FALSE(o.cacheUserDb);
  EXPECT_EQ(o.mmsSmsPrefix, "");
  EXPECT_EQ(o.mmsSmsPostfix, "");

  const RelayOptions set = Read(
      "MMSSMSPrefix=New MMS:\r\nMMSSMSPostfix=see web\r\nMaxRecipsPerMMS=50\r\n"
      "MSISDNHeaderLocalPrefix=00\r\nAccountingKeepAlive=No\r\n[MM9Diameter]\r\nDiameterChargeVASP=Yes\r\n");
  EXPECT_EQ(set.mmsSmsPrefix, "New MMS: ");
  EXPECT_EQ(set.mmsSmsPostfix, " see web ");
  EXPECT_EQ(set.maxRecipsPerMms, 50u);
  EXPECT_EQ(set.msisdnHeaderLocalPrefix, "00");
  EXPECT_FALSE(set.accountingKeepAlive);
  EXPECT_TRUE(set.diameterChargeVasp);
  // Both texts stay within their 149 characters.
  const std::string longText(200, 'x');
  EXPECT_EQ(Read("MMSSMSPrefix=" + longText + "\r\n").mmsSmsPrefix.size(), 149u);
  EXPECT_EQ(Read("MMSSMSPostfix=" + longText + "\r\n").mmsSmsPostfix, " " + std::string(148, 'x'));
}

TEST_F(RelaySettingsFile, ConversionOptionsNeedTheConversionPrograms) {
  Read("ConvertImages=No\r\n");
  const RelayOptions without = ReadRelayOptions(GatewaySettingsSource(), false);
  EXPECT_FALSE(without.convertImages || without.convertEMailWavAmr || without.convertEMailBmpJpg ||
               without.convertScaleToScreen);
  const RelayOptions with = ReadRelayOptions(GatewaySettingsSource(), true);
  EXPECT_FALSE(with.convertImages);
  EXPECT_TRUE(with.convertEMailWavAmr && with.convertEMailBmpJpg && with.convertScaleToScreen);
}

// The conversion programs come from the program folder (ImageMagick's also from the system's
// /usr/bin), never from PATH; a missing one is named in the event log with the options it
// turns off.
TEST_F(RelaySettingsFile, ConversionProgramsComeFromTheProgramFolderNeverFromPath) {
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved != nullptr ? saved : "";
  const std::string onPath = dir_.path() + "/path";
  const std::string program = dir_.path() + "/program";
  for (const std::string& folder : {onPath, program, program + "/ImageBin", program + "/AudioBin"}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
  }
  auto install = [](const std::string& path) {
    ASSERT_TRUE(WriteTextFile(path, "#!/bin/sh\n"));
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  };
  for (const char* tool : {kImageConverter, kImageIdentifier, kAmrConverter}) install(onPath + "/" + tool);
  setenv("PATH", onPath.c_str(), 1);
  setenv("SARVO_PROGRAM_DIR", program.c_str(), 1);

  EXPECT_EQ(ConversionToolPath(kAmrConverter), "") << "found on PATH";
  const std::string systemConvert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "";
  EXPECT_EQ(ConversionToolPath(kImageConverter), systemConvert);
  install(program + "/ImageBin/convert");
  install(program + "/ImageBin/identify");
  EXPECT_EQ(ConversionToolPath(kImageConverter), program + "/ImageBin/convert");
  ASSERT_TRUE(WriteTextFile(program + "/AudioBin/amrconv", "#!/bin/sh\n"));
  EXPECT_FALSE(ConversionToolsInstalled());  // there, but not executable
  EXPECT_EQ(MissingConversionTools(), std::vector<std::string>{program + "/AudioBin/amrconv"});
  ASSERT_EQ(chmod((program + "/AudioBin/amrconv").c_str(), 0700), 0);
  EXPECT_TRUE(ConversionToolsInstalled());

  // All there, then the AMR converter gone: the load says so and turns adaptation off.
  Read("");
  LoadServerSettings();
  EXPECT_TRUE(RelaySettings()->convertImages);
  ASSERT_EQ(unlink((program + "/AudioBin/amrconv").c_str()), 0);
  LoadServerSettings();
  EXPECT_FALSE(RelaySettings()->convertImages || RelaySettings()->convertEMailWavAmr ||
               RelaySettings()->convertEMailBmpJpg || RelaySettings()->convertScaleToScreen);
  const std::string events = ReadTextFile(dir_.path() + "/LOGS/EVENTLOG.LOG");
  EXPECT_NE(events.find("Conversion programs not found: " + program + "/AudioBin/amrconv. ConvertImages, "
                        "ConvertEMailWAVAMR, ConvertEMailBMPJPG and ConvertScaleToScreen are off"),
            std::string::npos)
      << events;

  unsetenv("SARVO_PROGRAM_DIR");
  setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(RelaySettingsFile, BinaryDcsByTheRelaysRule) {
  const std::pair<const char*, unsigned> cases[] = {
      {"04", 0x04}, {"00", 0xF5}, {"x4", 0xF5}, {"4", 0x04}, {"1F", 0x1F}, {"", 0xF5}, {"f5x", 0xF5},
  };
  for (const auto& [text, dcs] : cases) {
    Tollan(std::string("BinaryDCS=") + text + "\r\n");
    EXPECT_EQ(Read("").binaryDcs, dcs) << text;
  }
  // The segment lengths are the gateway's rows, which the relay loads too.
  Tollan("MaxSMSSegmentLengthBinary=30\r\nMaxSMSSegmentLengthText=39\r\nMaxQDirEntries=0\r\n");
  const GatewayOptions shared = ReadGatewayOptions(GatewaySettingsSource());
  EXPECT_EQ(shared.maxSMSSegmentLengthBinary, 140u);
  EXPECT_EQ(shared.maxSMSSegmentLengthText, 160u);
  EXPECT_EQ(shared.maxQDirEntries, 10000u);
}

TEST_F(RelaySettingsFile, MsisdnHeaderTrustIsWarnedAbout) {
  EXPECT_TRUE(MsisdnTrustWarnings(Read("")).empty());
  EXPECT_TRUE(MsisdnTrustWarnings(Read("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=10.0.0.1\r\n")).empty());
  const std::vector<std::string> none = MsisdnTrustWarnings(Read("MSISDNHeader=X-MSISDN\r\n"));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_NE(none[0].find("names no peer"), std::string::npos);
  const std::vector<std::string> all = MsisdnTrustWarnings(Read("MSISDNHeaderGateways=10.0.0.1, *.*.*.*\r\n"));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("every peer"), std::string::npos);
}

// The start-up warnings about ORLIX.INI: a misspelt key with its line, and HostName, without
// which every notification sends phones to the host "X".
TEST_F(RelaySettingsFile, StartWarningsNameMisspeltKeysAndAnUnsetHostName) {
  const std::string path = dir_.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nWebPort=8081\r\nHostNam=relay.example\r\n"));
  ORLIXIniSetFilename(path.c_str());
  const std::vector<std::string> mistakes = RelaySettingsMistakes(path);
  ASSERT_EQ(mistakes.size(), 2u);
  EXPECT_EQ(mistakes[0], "ORLIX.INI line 3: unknown key \"HostNam\" in [ORLIX]; it is not read");
  EXPECT_NE(mistakes[1].find("[ORLIX] HostName is not set, so MMS notifications send phones to http://X:"),
            std::string::npos)
      << mistakes[1];

  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nWebPort=8081\r\nHostName=relay.example\r\n"));
  IniDropCache(path);
  EXPECT_TRUE(RelaySettingsMistakes(path).empty());
}

TEST(RelaySettingsLists, SplitAtCommasAndSemicolonsWithoutBlanksOrEmptyItems) {
  EXPECT_EQ(ParseRelayIPAddressList("10.0.0.*; 192.168.1.5,"), (std::vector<std::string>{"10.0.0.*", "192.168.1.5"}));
  EXPECT_EQ(ParseRelayIPAddressList(" 10 .1.2.3 ,,;127.0.0.1"), (std::vector<std::string>{"10.1.2.3", "127.0.0.1"}));
  EXPECT_TRUE(ParseRelayIPAddressList("").empty());
  EXPECT_TRUE(ParseRelayIPAddressList(" ; , ").empty());
  // Only the first 1,023 characters of the value count.
  const std::string longValue = std::string(1020, '1') + ",2.2.2.2";
  EXPECT_EQ(ParseRelayIPAddressList(longValue), (std::vector<std::string>{std::string(1020, '1'), "2."}));
}

TEST_F(RelaySettingsFile, ReloadPublishesANewSnapshotAndKeepsStartOnlyRows) {
  const std::string path = dir_.path() + "/ORLIX.INI";
  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nMSISDNHeader=X-One\r\nSMTPInThreadCount=3\r\n"));
  ORLIXIniSetFilename(path.c_str());
  LoadServerSettings();
  const RelayOptionsPtr first = RelaySettings();
  EXPECT_EQ(first->msisdnHeader, "X-One");
  EXPECT_EQ(first->smtpInThreadCount, 3u);

  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nMSISDNHeader=X-Two\r\nSMTPInThreadCount=5\r\nDebug=Yes\r\n"));
  // Rewritten within the same second: the running relay waits 6 s before it reloads.
  IniDropCache(path);
  LoadServerSettings();
  const RelayOptionsPtr second = RelaySettings();
  // A reader holding the old snapshot still sees it whole.
  EXPECT_EQ(first->msisdnHeader, "X-One");
  EXPECT_EQ(second->msisdnHeader, "X-Two");
  EXPECT_EQ(second->smtpInThreadCount, 3u);
  // The relay's own switches drive the debug log.
  EXPECT_TRUE(DebugLogOn());
  PublishRelayOptions(nullptr);
  EXPECT_FALSE(DebugLogOn());
}

TEST_F(RelaySettingsFile, UsersFolderIsTheSettingOrTheDataFolder) {
  Read("");
  const std::string path = dir_.path() + "/ORLIX-users.INI";
  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nORLIXUsersDir=/srv/relay/users\r\n"));
  ORLIXIniSetFilename(path.c_str());
  EXPECT_EQ(GetMMSUsersDir(), "/srv/relay/users/");
  // A relative folder lies under the data folder; the ORLIXDLL calls use the same file.
  const std::string relative = dir_.path() + "/ORLIX-relative.INI";
  ASSERT_TRUE(WriteTextFile(relative, "[ORLIX]\r\nORLIXUsersDir=relay\\users\r\n"));
  ORLIXIniSetFilename(relative.c_str());
  EXPECT_EQ(GetMMSUsersDir(), dir_.path() + "/relay/users/");
  EXPECT_EQ(OrlixUserStorePath(), GetMMSUsersDir() + "ORLIXUsers.DB");
  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n"));
  ORLIXIniSetFilename((dir_.path() + "/ORLIX-none.INI").c_str());
  EXPECT_EQ(GetMMSUsersDir().back(), '/');
  EXPECT_NE(GetMMSUsersDir(), "/srv/relay/users/");
}

}  // namespace
