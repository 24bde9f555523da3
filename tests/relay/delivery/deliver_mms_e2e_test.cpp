// test-labels: e2e
// test-exports
// A message delivered in-process to a phone leaves the relay's notification in the gateway's
// queue; one run of the built tollans program against the SMS centre simulator then sends
// it as a binary submit_sm carrying the WAP push user data header.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/gateway_run.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

class DeliverMmsE2e : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override {
    Finish();
    SetMessageStoreSteps({});
    PublishRelayOptions(nullptr);
  }
};

TEST_F(DeliverMmsE2e, NotificationLeavesAsBinarySubmit) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  // The relay side in this process, on the same data folder and TOLLAN.INI.
  ASSERT_TRUE(UseDataFolder(data_, ReadTextFile(data_.File("TOLLAN.INI"))));
  const std::string orlix = data_.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nNokia3510Compatible=No\r\nHostName=mms.example\r\n"));
  IniDropCache(orlix);
  ORLIXIniSetFilename(orlix.c_str());
  LoadGatewaySettings();
  PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  InstallMessageStoreSteps();

  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x84, 0xA3, 0x01, 0x01, 0x02, 0x83, 'H', 'i'});
  std::vector<std::string> recipients{"+447700900123/TYPE=PLMN"};
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(&recipients, 1, "+447700900111", "+447700900111/TYPE=PLMN", "", "e2e", "relay",
                              0x0A1B2C3D, "20261216/03/0A1B2C3D", "", 0, false, pdu.data(), pdu.size(), nullptr, &error,
                              nullptr, nullptr, nullptr),
            1)
      << error;
  const std::vector<std::string> queued = FilesUnder(QueueFolder() + "MMSQ__", {".req"});
  ASSERT_EQ(queued.size(), 1u);
  const std::string file = ReadTextFile(queued[0]);
  EXPECT_EQ(KeyValue(file, "UDH="), "0605040B8423F0");
  EXPECT_EQ(KeyValue(file, "Binary="), "1");
  const std::string data = KeyValue(file, "Data=");

  ASSERT_NO_FATAL_FAILURE(StartGateway());
  const std::vector<JsonValue> submits = Submits(1);
  ASSERT_EQ(submits.size(), 1u) << Diagnostics();
  const JsonValue& submit = submits[0];
  EXPECT_EQ(submit["destination_addr"].Str(), "447700900123");
  EXPECT_EQ(submit["esm_class"].Int() & 0x40, 0x40);
  EXPECT_EQ(submit["data_coding"].Int(), 0xF5);
  EXPECT_EQ(submit["short_message_hex"].Str(), "0605040B8423F0" + data);
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); })) << Diagnostics();
}

}  // namespace
