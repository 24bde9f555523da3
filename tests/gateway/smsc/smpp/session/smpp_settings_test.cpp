// SMPP connection settings: defaults and value forms of the load, which changes of a re-check
// reconnect and which are taken over, quiet hours on the clock seam, and the error-code lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state_types.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

// The suite names match the settings record's name, so the tests live in a namespace of
// their own and the record is written ::SmppSettings.
namespace smpp_settings_test {

constexpr const char* kLink = "SMPP - 127.0.0.1:2775";

// A data folder whose settings a test rewrites; each rewrite binds a new file name, so no
// cached text of an earlier one is read.
class SmppSettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolderWithDebugLog(dir_)); }
  void TearDown() override {
    InstallClock(nullptr);
    StopDebugLogForTest();
    g_Gateway.routeResetRequested = false;
  }
  // [TOLLAN] with tollan, and the link's section with section.
  void SetIni(const std::string& tollan, const std::string& section,
              const std::string& sectionName = std::string("[") + kLink + "]") {
    const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + tollan + sectionName + "\r\n" + section));
    SMSIniSetFilename(path.c_str());
  }
  SmppSettings Load(const char* name = kLink) {
    SmppSettings settings;
    settings.userName = "left over";  // a load replaces the whole record
    LoadSmppSet(1, name, &settings);
    return settings;
  }

  TempDir dir_;
  int iniCount_ = 0;
};

// ---- LoadSmppSet --------------------------------------------------------------------------

class SmppSettings : public SmppSettingsFolder {};

TEST_F(SmppSettings, EmptySectionGivesTheDefaults) {
  SetIni("", "");
  const ::SmppSettings s = Load();
  EXPECT_EQ(s.interfaceVersion, 0x34);
  EXPECT_EQ(s.userName, "");
  EXPECT_EQ(s.keepAlive, 58u);
  EXPECT_EQ(s.keepAliveMs, 58000u);
  EXPECT_EQ(s.transmitterCount, 1u);
  EXPECT_EQ(s.receiverCount, 1u);
  EXPECT_EQ(s.commandTimeout, 120u);
  EXPECT_EQ(s.throttleErrorDelay, 5u);
  EXPECT_EQ(s.creditLimitResetDay, 1u);
  EXPECT_EQ(s.creditLimitDay, 0u);
  EXPECT_EQ(s.creditLimitMonth, 0u);
  EXPECT_TRUE(s.senderAddressOverride);
  EXPECT_FALSE(s.blockDeliveryReceiptRequest);
  EXPECT_FALSE(s.receiveSingleConnection);
  EXPECT_FALSE(s.useSSL);
  EXPECT_EQ(s.windowSize, 0u);
  EXPECT_EQ(s.senderLocalPort, 0);
  EXPECT_EQ(s.senderRemotePort, 0);
  EXPECT_EQ(s.quietHourStart, 0u);
  EXPECT_EQ(s.quietHourEnd, 0u);
}

TEST_F(SmppSettings, ValueForms) {
  struct Case {
    std::string tollan;
    std::string section;
    std::function<void(const ::SmppSettings&)> check;
  };
  const std::vector<Case> cases = {
      {"", "KeepAlive=\r\n", [](const auto& s) { EXPECT_EQ(s.keepAlive, 58u); }},
      {"", "KeepAlive=0\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.keepAlive, 0u);
         EXPECT_EQ(s.keepAliveMs, 0u);
       }},
      {"", "KeepAlive=7\r\n", [](const auto& s) { EXPECT_EQ(s.keepAliveMs, 7000u); }},
      {"", "SMPPVersion=3.3\r\n", [](const auto& s) { EXPECT_EQ(s.interfaceVersion, 0x34); }},
      {"", "SMPPVersion=V3.3\r\n", [](const auto& s) { EXPECT_EQ(s.interfaceVersion, 0x33); }},
      {"", "TransmitterCount=0\r\nReceiverCount=0\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.transmitterCount, 1u);
         EXPECT_EQ(s.receiverCount, 1u);
       }},
      {"", "TransmitterCount=0\r\nReceiverCount=3\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.transmitterCount, 0u);
         EXPECT_EQ(s.receiverCount, 3u);
       }},
      {"", "TransmitterCount=many\r\nReceiverCount= 2\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.transmitterCount, 1u);
         EXPECT_EQ(s.receiverCount, 2u);
       }},
      {"", "CreditLimitDay=lots\r\nCreditLimitMonth=100x\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.creditLimitDay, 0u);
         EXPECT_EQ(s.creditLimitMonth, 100u);
       }},
      {"", "CreditLimitDay=99999999999999\r\n", [](const auto& s) { EXPECT_EQ(s.creditLimitDay, 4294967295u); }},
      {"", "CommandTimeout=0\r\n", [](const auto& s) { EXPECT_EQ(s.commandTimeout, 120u); }},
      {"", "CommandTimeout=30\r\n", [](const auto& s) { EXPECT_EQ(s.commandTimeout, 30u); }},
      {"", "CreditLimitResetDay=0\r\n", [](const auto& s) { EXPECT_EQ(s.creditLimitResetDay, 1u); }},
      {"", "CreditLimitResetDay=15\r\n", [](const auto& s) { EXPECT_EQ(s.creditLimitResetDay, 15u); }},
      {"", "DisableDeliveryReceipt=Yes\r\n", [](const auto& s) { EXPECT_TRUE(s.blockDeliveryReceiptRequest); }},
      {"", "BlockDeliveryReceiptRequest=No\r\nDisableDeliveryReceipt=Yes\r\n",
       [](const auto& s) { EXPECT_FALSE(s.blockDeliveryReceiptRequest); }},
      {"", "BlockDeliveryReceiptRequest=Yes\r\n", [](const auto& s) { EXPECT_TRUE(s.blockDeliveryReceiptRequest); }},
      {"", "SenderPort=5000:2776\r\nReceiverPort=:2777\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.senderLocalPort, 5000);
         EXPECT_EQ(s.senderRemotePort, 2776);
         EXPECT_EQ(s.receiverLocalPort, 0);
         EXPECT_EQ(s.receiverRemotePort, 2777);
       }},
      {"", "SenderPort=70000:1\r\nReceiverPort=6000\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.senderLocalPort, 0);  // no port has that number
         EXPECT_EQ(s.senderRemotePort, 1);
         EXPECT_EQ(s.receiverLocalPort, 6000);
         EXPECT_EQ(s.receiverRemotePort, 0);
       }},
      {"", "SenderAddress=Alpha,Beta,Gamma\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.senderAddress, "Alpha,Beta,Gamma");
         EXPECT_EQ(s.senderAddressFirst, "Alpha");
       }},
      {"", "SenderAddress=" + std::string(149, 'a') + "b,c\r\n",
       [](const auto& s) { EXPECT_EQ(s.senderAddressFirst, std::string(149, 'a')); }},
      {"", "RouteName=" + std::string(120, 'r') + "\r\n",
       [](const auto& s) { EXPECT_EQ(s.routeName, std::string(99, 'r')); }},
      {"SMPPThrottleErrorDelay=9\r\n", "", [](const auto& s) { EXPECT_EQ(s.throttleErrorDelay, 9u); }},
      {"SMPPThrottleErrorDelay=9\r\n", "SMPPThrottleErrorDelay=0\r\n",
       [](const auto& s) { EXPECT_EQ(s.throttleErrorDelay, 0u); }},
      {"", "SenderAddressOverride=No\r\nReceiveSingleConnection=Yes\r\nUseSSL=1\r\nWDPAdaptation=On\r\n",
       [](const auto& s) {
         EXPECT_FALSE(s.senderAddressOverride);
         EXPECT_TRUE(s.receiveSingleConnection);
         EXPECT_TRUE(s.useSSL);
         EXPECT_TRUE(s.wdpAdaptation);
       }},
      {"", "WindowSize=10\r\nThrottleForQFull=Yes\r\nRestartQAfterThrottleError=Yes\r\n",
       [](const auto& s) {
         EXPECT_EQ(s.windowSize, 10u);
         EXPECT_TRUE(s.throttleForQFull);
         EXPECT_TRUE(s.restartQAfterThrottleError);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tollan + " | " + c.section);
    SetIni(c.tollan, c.section);
    c.check(Load());
  }
}

// The section is the encoded connection name: an IPv6 host's brackets are written escaped.
TEST_F(SmppSettings, SectionOfAnIPv6ConnectionName) {
  SetIni("", "UserName=v6user\r\n", "[SMPP - \\x5B::1\\x5D:2775]");
  EXPECT_EQ(Load("SMPP - [::1]:2775").userName, "v6user");
}

// Sunday 2026-01-04 is day 1; each bound is looked up in four places in turn.
TEST_F(SmppSettings, QuietHoursAreLookedUpInFourPlacesForTheDayOfWeek) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 4, 12, 0, 0);
  InstallClock(&manual);
  struct Case {
    const char* tollan;
    const char* section;
    unsigned start;
    unsigned end;
  };
  const Case cases[] = {
      {"QuietHourDay1Start=2\r\nQuietHourStart=4\r\nQuietHourDay1End=12\r\nQuietHourEnd=14\r\n",
       "QuietHourDay1Start=1\r\nQuietHourStart=3\r\nQuietHourDay1End=11\r\nQuietHourEnd=13\r\n", 1, 11},
      {"QuietHourDay1Start=2\r\nQuietHourStart=4\r\nQuietHourDay1End=12\r\nQuietHourEnd=14\r\n",
       "QuietHourStart=3\r\nQuietHourEnd=13\r\n", 2, 12},
      {"QuietHourStart=4\r\nQuietHourEnd=14\r\n", "QuietHourStart=3\r\nQuietHourEnd=13\r\n", 3, 13},
      {"QuietHourStart=4\r\nQuietHourEnd=14\r\n", "", 4, 14},
      // Another day's keys do not apply on Sunday.
      {"QuietHourDay2Start=5\r\nQuietHourDay7End=15\r\n", "QuietHourEnd=16\r\n", 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tollan) + " | " + c.section);
    SetIni(c.tollan, c.section);
    const ::SmppSettings s = Load();
    EXPECT_EQ(s.quietHourStart, c.start);
    EXPECT_EQ(s.quietHourEnd, c.end);
  }
  // Saturday is day 7.
  manual.SetLocal(2026, 1, 10, 12, 0, 0);
  SetIni("", "QuietHourDay7Start=23\r\nQuietHourDay1Start=1\r\n");
  EXPECT_EQ(Load().quietHourStart, 23u);
}

// ---- CheckReloadSmppSet -------------------------------------------------------------------

TEST_F(SmppSettings, ReloadReconnectsOnlyForConnectionValues) {
  struct Case {
    const char* before;
    const char* after;
    int expected;
    std::function<void(const ::SmppSettings&)> check;
  };
  const std::vector<Case> cases = {
      {"Password=secret\r\n", "Password=other\r\n", 1,
       [](const auto& s) { EXPECT_EQ(s.password, "secret"); }},
      // The SMS centre checks credentials letter for letter.
      {"Password=secret\r\n", "Password=Secret\r\n", 1, nullptr},
      {"UserName=gw\r\n", "UserName=GW\r\n", 1, nullptr},
      {"SystemType=vma\r\n", "SystemType=VMA\r\n", 0, nullptr},
      {"SenderAddress=Alpha,Beta\r\n", "SenderAddress=Gamma,Delta\r\n", 0,
       [](const auto& s) {
         EXPECT_EQ(s.senderAddress, "Gamma,Delta");
         EXPECT_EQ(s.senderAddressFirst, "Gamma");
       }},
      {"WindowSize=10\r\n", "WindowSize=20\r\n", 0, [](const auto& s) { EXPECT_EQ(s.windowSize, 20u); }},
      {"WindowSize=0\r\n", "WindowSize=10\r\n", 1, [](const auto& s) { EXPECT_EQ(s.windowSize, 0u); }},
      {"WindowSize=10\r\n", "WindowSize=0\r\n", 1, [](const auto& s) { EXPECT_EQ(s.windowSize, 10u); }},
      {"SMPPVersion=v3.3\r\n", "SMPPVersion=V3.3\r\n", 0, nullptr},
      {"SMPPVersion=v3.3\r\n", "SMPPVersion=3.3\r\n", 1,
       [](const auto& s) { EXPECT_EQ(s.interfaceVersion, 0x33); }},
      {"", "TransmitterCount=1\r\nReceiverCount=x\r\n", 0, nullptr},
      {"", "TransmitterCount=0\r\nReceiverCount=0\r\n", 0, nullptr},
      {"TransmitterCount=2\r\n", "TransmitterCount=1\r\n", 1, nullptr},
      {"SenderPort=5000:2776\r\n", "SenderPort=5000:2777\r\n", 1,
       [](const auto& s) { EXPECT_EQ(s.senderRemotePort, 2776); }},
      {"ReceiverPort=5001\r\n", "ReceiverPort=5002\r\n", 1, nullptr},
      {"UseSSL=No\r\n", "UseSSL=Yes\r\n", 1, [](const auto& s) { EXPECT_FALSE(s.useSSL); }},
      {"BindIP=127.0.0.1\r\n", "BindIP=127.0.0.2\r\n", 1, nullptr},
      {"KeepAlive=30\r\n", "KeepAlive=0\r\n", 0,
       [](const auto& s) {
         EXPECT_EQ(s.keepAlive, 0u);
         EXPECT_EQ(s.keepAliveMs, 0u);
       }},
      {"", "CreditLimitDay=100\r\nQuietHourStart=22\r\nQuietHourEnd=6\r\nRouteName=Main\r\n", 0,
       [](const auto& s) {
         EXPECT_EQ(s.creditLimitDay, 100u);
         EXPECT_EQ(s.quietHourStart, 22u);
         EXPECT_EQ(s.quietHourEnd, 6u);
         EXPECT_EQ(s.routeName, "Main");
       }},
      // A change of each class at once: the taken-over one applies, the other waits.
      {"Password=secret\r\nValidity=60\r\n", "Password=other\r\nValidity=120\r\n", 1,
       [](const auto& s) {
         EXPECT_EQ(s.password, "secret");
         EXPECT_EQ(s.validity, "120");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    const std::string tollan = std::string("Modem1=") + kLink + "\r\n";
    SetIni(tollan, c.before);
    ::SmppSettings s = Load();
    SetIni(tollan, c.after);
    EXPECT_EQ(CheckReloadSmppSet(1, kLink, &s), c.expected);
    if (c.check) c.check(s);
    // A second look at unchanged settings finds nothing new only when all was taken over.
    if (c.expected == 0) {
      EXPECT_EQ(CheckReloadSmppSet(1, kLink, &s), 0);
    }
  }
  EXPECT_FALSE(g_Gateway.routeResetRequested.load());
}

TEST_F(SmppSettings, ReloadWritesTheReconnectionLine) {
  SetIni("", "Password=secret\r\n");
  ::SmppSettings s = Load();
  SetIni("", "Password=other\r\n");
  EXPECT_EQ(CheckReloadSmppSet(0, kLink, &s), 1);
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("CheckReloadSmppSet:  Connection settings have changed, requiring a reconnection"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("other"), std::string::npos) << "the new password reached the debug log";
}

TEST_F(SmppSettings, ReloadFollowsTheModemEntry) {
  struct Case {
    const char* tollan;
    int number;
    int expected;
    bool reset;
  };
  const Case cases[] = {
      {"Modem1=smpp - 127.0.0.1:2775\r\n", 1, 0, false},      // same name, other case
      {"Modem1=SMPP - 127.0.0.1:2776\r\n", 1, 1, true},       // replaced
      {"Modem2=SMPP - 127.0.0.1:2775\r\n", 1, 1, true},       // removed from its seat
      {"Modem1=SMPP - 127.0.0.1:2776\r\n", 0, 0, false},      // the receiver's check skips it
      {"Modem3=SMPP - 127.0.0.1:2776\r\n", -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tollan);
    g_Gateway.routeResetRequested = false;
    SetIni(c.tollan, "");
    ::SmppSettings s = Load();
    EXPECT_EQ(CheckReloadSmppSet(c.number, kLink, &s), c.expected);
    EXPECT_EQ(g_Gateway.routeResetRequested.load(), c.reset);
  }
  EXPECT_NE(ReadDebugLog(dir_).find("CheckReloadSmppSet:  Connection settings have changed for "
                                    "SMPP - 127.0.0.1:2775, init required for SMPP - 127.0.0.1:2776."),
            std::string::npos);
}

// ---- Quiet hours --------------------------------------------------------------------------

TEST(QuietHours, WindowsOnTheClock) {
  struct Case {
    unsigned start;
    unsigned end;
    int hour;
    int minute;
    bool quiet;
  };
  const Case cases[] = {
      {22, 6, 22, 0, true},  {22, 6, 5, 59, true},  {22, 6, 6, 0, false},  {22, 6, 21, 59, false},
      {22, 6, 0, 0, true},   {22, 6, 12, 0, false}, {9, 17, 8, 59, false}, {9, 17, 9, 0, true},
      {9, 17, 16, 59, true}, {9, 17, 17, 0, false}, {8, 8, 0, 0, true},    {8, 8, 7, 59, true},
      {8, 8, 8, 0, true},    {8, 8, 23, 59, true},  {0, 0, 0, 0, false},   {0, 0, 12, 0, false},
      {0, 0, 23, 59, false},
  };
  ManualClock manual;
  InstallClock(&manual);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + " at " + std::to_string(c.hour) +
                 ":" + std::to_string(c.minute));
    manual.SetLocal(2026, 3, 11, c.hour, c.minute, 0);
    EXPECT_EQ(CheckQuietHours(c.start, c.end), c.quiet);
  }
  InstallClock(nullptr);
}

// ---- Error-code lists ---------------------------------------------------------------------

class SmppErrorCodes : public SmppSettingsFolder {};

TEST_F(SmppErrorCodes, RejectList) {
  struct Case {
    const char* list;
    int code;
    bool reject;
  };
  const Case cases[] = {
      // Entries are hexadecimal: "58" is 0x58, not decimal 58 (0x3A).
      {"0x45, 58;008", 0x45, true},
      {"0x45, 58;008", 0x58, true},
      {"0x45, 58;008", 0x8, true},
      {"0x45, 58;008", 0x3A, false},
      {"0x45, 58;008", 0x44, false},
      {"0x45, 58;008", 0x800, false},
      {"All", 0x45, true},
      {"All", 0x0B, true},
      {"all", 0x0, true},
      {"All", 0x58, false},
      {"All", 0x14, false},
      {"All", -1, false},
      {"All", -2, false},
      {"All", -3, false},
      {"All", -4, true},
      {"0x58, All", 0x58, true},  // named explicitly it still counts
      {"FFFFFFFF", -1, true},
      {"0xfffffffe", -2, true},
      {"FFFFFFFD", -2, false},
      {"0X0A ; 0b ,", 0xA, true},
      {"0X0A ; 0b ,", 0xB, true},
      {"zz, 0x45", 0x45, true},
      {"zz, G1", 0x0, false},
      {"45h", 0x45, false},
      {"0x", 0x0, false},
      {"00", 0x0, true},
      {"", 0x45, false},
      {" , ;", 0x0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.list + "\" code " + std::to_string(c.code));
    SetIni("", std::string("SMPPRejectErrorCodes=") + c.list + "\r\n");
    EXPECT_EQ(IsSMPPRejectError(kLink, c.code), c.reject);
  }
}

TEST_F(SmppErrorCodes, ConnectionListBeforeTheGlobalOne) {
  SetIni("SMPPRejectErrorCodes=0x46\r\nSMPPQFullErrorCodes=0x61\r\n",
         "SMPPRejectErrorCodes=0x45\r\nSMPPQFullErrorCodes=0x60\r\n");
  EXPECT_TRUE(IsSMPPRejectError(kLink, 0x45));
  EXPECT_FALSE(IsSMPPRejectError(kLink, 0x46));
  EXPECT_TRUE(IsSMPPQFullError(kLink, 0x60));
  EXPECT_FALSE(IsSMPPQFullError(kLink, 0x61));
  // Without a name, or for a connection with no list of its own, [TOLLAN] decides.
  EXPECT_TRUE(IsSMPPRejectError(nullptr, 0x46));
  EXPECT_FALSE(IsSMPPRejectError(nullptr, 0x45));
  EXPECT_TRUE(IsSMPPRejectError("SMPP - 127.0.0.1:9999", 0x46));
  EXPECT_TRUE(IsSMPPQFullError("SMPP - 127.0.0.1:9999", 0x61));
}

TEST_F(SmppErrorCodes, QueueFullList) {
  SetIni("", "");
  EXPECT_TRUE(IsSMPPQFullError(kLink, 0x14));
  EXPECT_TRUE(IsSMPPQFullError(nullptr, 0x14));
  EXPECT_FALSE(IsSMPPQFullError(kLink, 0x45));
  SetIni("", "SMPPQFullErrorCodes=0x45;0x0061\r\n");
  EXPECT_TRUE(IsSMPPQFullError(kLink, 0x45));
  EXPECT_TRUE(IsSMPPQFullError(kLink, 0x61));
  EXPECT_TRUE(IsSMPPQFullError(kLink, 0x14));
  EXPECT_FALSE(IsSMPPQFullError(kLink, 0x58));
  // "All" belongs to the reject list only.
  SetIni("", "SMPPQFullErrorCodes=All\r\n");
  EXPECT_FALSE(IsSMPPQFullError(kLink, 0x45));
}

TEST_F(SmppErrorCodes, GlobalKeysOfTheLink) {
  SetIni("", "");
  EXPECT_EQ(GetAsyncCallbackThreads(), 0u);
  EXPECT_TRUE(IsSmppSubmitAsyncHelperThreadOn());
  EXPECT_FALSE(IsDebugAsyncSMPPOn());
  SetIni("AsyncCallbackThreads=4\r\nSmppSubmitAsyncHelperThread=No\r\nDebugAsyncSMPP=Yes\r\n", "");
  EXPECT_EQ(GetAsyncCallbackThreads(), 4u);
  EXPECT_FALSE(IsSmppSubmitAsyncHelperThreadOn());
  EXPECT_TRUE(IsDebugAsyncSMPPOn());
}

}  // namespace smpp_settings_test
