// UCP connection settings: what an empty section reads as, and which changes a re-check
// answers with a reconnection and which it takes over at once.
#include <gtest/gtest.h>

#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/state/gateway_state_types.h"
#include "gateway/smsc/engine/ucp_settings.h"
#include "tests/support/fake_settings.h"

namespace ucp_settings_test {

// Loads connection settings from rows the tests supply and compares what LoadUcpSet and
// CheckReloadUcpSet make of them. The fixture puts its own settings source in place for the
// process, and Own writes single keys into the section named by kLink. A re-check needs an object
// that a load has filled before, so the tests load, change a row and then check again. Besides its
// return value, the re-check has a shared flag in g_Gateway as output, which the fixture clears.
constexpr const char* kLink = "UCP - 127.0.0.1:5000";

class UcpSettingsRows : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = settings_.Source();
    // The source is handed over by address, so TearDown takes it away while the member still
    // exists.
    SetGatewaySettingsSourceForTest(&source_);
  }
  void TearDown() override {
    SetGatewaySettingsSourceForTest(nullptr);
    // The last re-check of the second test raises this process-wide flag; left set, it would be
    // visible to tests that run afterwards.
    g_Gateway.routeResetRequested = false;
  }
  void Own(const std::string& key, const std::string& value) {
    settings_.Set(SettingsFile::kTollan, kLink, key, value);
  }

  FakeSettings settings_;
  SettingsSource source_;
};

TEST_F(UcpSettingsRows, AnEmptySectionReadsAsTheDefaults) {
  UcpSettings settings;
  LoadUcpSet(1, kLink, &settings);
  EXPECT_FALSE(settings.receive);
  EXPECT_TRUE(settings.senderAddressOverride);
  EXPECT_EQ(settings.localPort, 0u);
  EXPECT_EQ(settings.receivePort, 0u);
  EXPECT_EQ(settings.creditLimitResetDay, 1u);
  EXPECT_EQ(settings.receiveAllowedAddresses, "");
  // The second load goes into the same object, so it must overwrite the values the empty section
  // left there.
  Own("SenderAddress", "111,222");
  Own("ReceivePort", "70000");
  Own("DisableDeliveryReceipt", "Yes");
  LoadUcpSet(1, kLink, &settings);
  EXPECT_EQ(settings.senderAddressFirst, "111");
  EXPECT_EQ(settings.receivePort, 65535u) << "held at the largest port";
  EXPECT_TRUE(settings.blockDeliveryReceiptRequest) << "the older key stands in for an absent one";
}

TEST_F(UcpSettingsRows, ReconnectKeysAndLiveKeys) {
  const struct {
    const char* key;
    const char* value;
    bool reconnect;
  } cases[] = {
      {"UserName", "other", true},       {"Password", "other", true},       {"Receive", "Yes", true},
      {"BindIP", "127.0.0.2", true},     {"LocalPort", "4000", true},       {"ReceivePort", "4001", true},
      {"ReceiveAllowedAddresses", "10.0.0.0/8", true},
      {"SenderAddress", "333", false},   {"KeepAlive", "30", false},        {"RouteName", "R2", false},
      {"BlockDeliveryReceipt", "Yes", false}, {"OutRecipPrefixConvert", "0:44", false},
      {"CreditLimitDay", "5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    settings_.Clear();
    // Modem1 has to name this link in each case, because a different name there is itself a reason
    // to reconnect, as the end of the test shows.
    settings_.Set(SettingsFile::kTollan, "TOLLAN", "Modem1", kLink);
    UcpSettings settings;
    LoadUcpSet(1, kLink, &settings);
    // A copy from before the change, since the re-check may write into the object it is given.
    const UcpSettings before = settings;
    Own(c.key, c.value);
    EXPECT_EQ(CheckReloadUcpSet(1, kLink, &settings), c.reconnect);
    if (c.reconnect) {
      // The open connection's values stay until the reconnection loads them.
      EXPECT_EQ(settings.password, before.password);
      // In the ReceivePort case the row already says 4001 while the object must still hold the
      // port from the load.
      EXPECT_EQ(settings.receivePort, before.receivePort);
    }
  }
  // The rows of the last case are still set here, but the load below reads them into the baseline,
  // so KeepAlive going from 30 to 45 is the only difference.
  settings_.Set(SettingsFile::kTollan, kLink, "KeepAlive", "30");
  UcpSettings settings;
  LoadUcpSet(1, kLink, &settings);
  Own("KeepAlive", "45");
  EXPECT_FALSE(CheckReloadUcpSet(1, kLink, &settings));
  EXPECT_EQ(settings.keepAlive, 45u) << "taken over at once";

  settings_.Set(SettingsFile::kTollan, "TOLLAN", "Modem1", "UCP - elsewhere:1");
  EXPECT_TRUE(CheckReloadUcpSet(1, kLink, &settings));
  EXPECT_TRUE(g_Gateway.routeResetRequested.load());
  // The settings pointer is null, so number 0 has to be answered before anything is read through
  // it.
  EXPECT_FALSE(CheckReloadUcpSet(0, kLink, nullptr)) << "no connection number: no entry to compare";
}

}  // namespace ucp_settings_test
