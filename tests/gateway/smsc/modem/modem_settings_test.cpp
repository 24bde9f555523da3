// A modem connection's settings as loaded and re-checked: the defaults as applied, which
// changes need a new initialisation and which take effect at once, the route reset when the
// connection list changes, quiet hours by the day of the week, and the hard-reset rule.
#include <gtest/gtest.h>

#include <string>

#include "foundation/state/gateway_state.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "platform/clock/clock.h"
#include "tests/support/modem_test_folder.h"

namespace {

constexpr char kName[] = "COM1:";
const std::string kSection = "[Modem - COM1:]\r\n";

class ModemSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 14, 12, 0, 0);  // a Monday
    InstallClock(&clock_);
  }
  void TearDown() override {
    InstallClock(nullptr);
    g_Gateway.routeResetRequested = false;
  }
  // [TOLLAN] keys, then the connection's.
  ::ModemSettings Load(const std::string& tollan, const std::string& connection, const char* name = kName) {
    folder_.Configure("Modem1=" + std::string(name) + "\r\n" + tollan + "[Modem - " + name + "]\r\n" + connection);
    ::ModemSettings settings;
    LoadModemSet(1, name, &settings);
    return settings;
  }

  ManualClock clock_;
  ModemTestFolder folder_;
};

TEST_F(ModemSettings, DefaultsAsApplied) {
  ::ModemSettings s = Load("", "");
  EXPECT_EQ(s.receivePollMs, 2000u);
  EXPECT_FALSE(s.directDelivery);
  EXPECT_TRUE(s.hardResetAfterError);
  EXPECT_TRUE(s.sendResponseSimple);
  EXPECT_FALSE(s.sendWorkaround);
  EXPECT_FALSE(s.receiveSms);
  EXPECT_FALSE(s.resetUsbDevices);
  EXPECT_EQ(s.creditLimitResetDay, 1u);
  EXPECT_EQ(s.mmsModeSwitchTimeout, 15u);
  EXPECT_EQ(s.quietHourStart, 0u);

  s = Load("ReceiveSMS=Yes\r\n",
           "ReceiveTo=direct\r\nPhoneNumber=+15550000,+15550001\r\nSMSC= +44 (7785) 016005\r\n"
           "RebootOnModemError=Yes\r\nCreditLimitResetDay=0\r\nDisableDeliveryReceipt=Yes\r\n");
  EXPECT_TRUE(s.directDelivery);
  EXPECT_EQ(s.receiveStorage, "");
  EXPECT_EQ(s.receivePollMs, 3000u);
  EXPECT_EQ(s.phoneNumber, "+15550000");
  EXPECT_EQ(s.smsc, "+447785016005");
  EXPECT_TRUE(s.receiveSms);  // from [TOLLAN]
  EXPECT_TRUE(s.resetUsbDevices);  // follows RebootOnModemError
  EXPECT_EQ(s.creditLimitResetDay, 1u);
  EXPECT_TRUE(s.blockDeliveryReceiptRequest);

  s = Load("ReceiveSMS=Yes\r\n", "ReceiveTo=SM\r\nReceivePoll=0\r\nReceiveSMS=No\r\n");
  EXPECT_EQ(s.receiveStorage, "SM");
  EXPECT_EQ(s.receivePollMs, 1000u);
  EXPECT_FALSE(s.receiveSms);
}

TEST_F(ModemSettings, MultitechCdmaModemsUseTheSendWorkaroundUnlessSetOtherwise) {
  EXPECT_TRUE(Load("", "", "Multitech CDMA 1").sendWorkaround);
  EXPECT_TRUE(Load("", "", "multitech-cdma").sendWorkaround);
  EXPECT_FALSE(Load("", "", "Multitech GSM").sendWorkaround);
  EXPECT_FALSE(Load("", "ModemSendWorkaround=No\r\n", "Multitech CDMA 1").sendWorkaround);
  EXPECT_TRUE(Load("", "ModemSendWorkaround=Yes\r\n").sendWorkaround);
}

TEST_F(ModemSettings, SomeChangesTakeEffectAtOnceOthersReinitialise) {
  ::ModemSettings s = Load("", "SMSC=+4477\r\n");
  folder_.Configure("Modem1=COM1:\r\n" + kSection + "SMSC=+4477\r\nDelayAfterError=500\r\nValidity=2d\r\n");
  EXPECT_EQ(CheckReloadModemSet(1, kName, &s), 0);
  EXPECT_EQ(s.delayAfterError, 500u);
  EXPECT_EQ(s.validity, "2d");

  const char* needInit[] = {"ModemTextMode=Yes\r\n", "SMSC=+4478\r\n", "AllowPhase2Plus=Yes\r\n",
                            "ReceiveTo=Direct\r\n", "SMSAccess=GPRS\r\n"};
  for (const char* change : needInit) {
    SCOPED_TRACE(change);
    ::ModemSettings current = Load("", "");
    folder_.Configure("Modem1=COM1:\r\n" + kSection + change);
    folder_.NewDebugLines();
    EXPECT_EQ(CheckReloadModemSet(1, kName, &current), 1);
    EXPECT_FALSE(current.textMode);  // kept until the modem is initialised again
    EXPECT_EQ(current.smsc, "");
    EXPECT_NE(folder_.NewDebugLines().find("Connection settings have changed, requiring a reconnection"),
              std::string::npos);
  }
}

TEST_F(ModemSettings, AnotherConnectionInItsPlaceResetsTheRoutes) {
  ::ModemSettings s = Load("", "");
  folder_.Configure("Modem1=COM2:\r\n" + kSection);
  folder_.NewDebugLines();
  EXPECT_EQ(CheckReloadModemSet(1, kName, &s), 1);
  EXPECT_TRUE(g_Gateway.routeResetRequested);
  EXPECT_NE(folder_.NewDebugLines().find("Connection settings have changed for COM1:, init required for COM2:."),
            std::string::npos);
}

TEST_F(ModemSettings, QuietHoursFollowTheDayOfTheWeek) {
  const std::string tollan = "QuietHourDay1Start=22\r\nQuietHourDay1End=6\r\n";
  const std::string connection = "QuietHourStart=20\r\nQuietHourEnd=7\r\n";
  ::ModemSettings monday = Load(tollan, connection);
  EXPECT_EQ(monday.quietHourStart, 20u);
  EXPECT_EQ(monday.quietHourEnd, 7u);
  clock_.SetLocal(2026, 12, 13, 12, 0, 0);  // a Sunday
  ::ModemSettings sunday = Load(tollan, connection);
  EXPECT_EQ(sunday.quietHourStart, 22u);
  EXPECT_EQ(sunday.quietHourEnd, 6u);
  // The re-check follows the day too.
  clock_.SetLocal(2026, 12, 14, 0, 0, 1);
  EXPECT_EQ(CheckReloadModemSet(1, kName, &sunday), 0);
  EXPECT_EQ(sunday.quietHourStart, 20u);
}

TEST_F(ModemSettings, HardResetNeedsYesInBothPlacesFromTheFirstLoad) {
  EXPECT_FALSE(Load("ModemHardResetAfterError=No\r\n", "").hardResetAfterError);
  EXPECT_FALSE(Load("", "ModemHardResetAfterError=No\r\n").hardResetAfterError);
  ::ModemSettings s = Load("ModemHardResetAfterError=No\r\n", "ModemHardResetAfterError=Yes\r\n");
  EXPECT_FALSE(s.hardResetAfterError);
  EXPECT_EQ(CheckReloadModemSet(1, kName, &s), 0);
  EXPECT_FALSE(s.hardResetAfterError);
  EXPECT_TRUE(Load("ModemHardResetAfterError=Yes\r\n", "").hardResetAfterError);
}

}  // namespace
