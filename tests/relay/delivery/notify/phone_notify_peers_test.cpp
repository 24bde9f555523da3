// test-labels: peers
// test-exports
// The PDUs phones get, read by an independent decoder: a message's notification for an MMS
// 1.0 and an MMS 1.3 phone, a delivery report and a read report, each delivered through the
// delivery entry into the gateway's queue, taken from the queue file's "Data=" and shown by
// Debian's tshark (package tshark) from one capture in one run.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

constexpr const char* kStoreName = "20261216/03/0A1B2C3D";

class PhoneNotifyPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    InstallMessageStoreSteps();
  }
  void TearDown() override {
    SetMessageStoreSteps({});
    PublishRelayOptions(nullptr);
  }

  void Orlix(const std::string& extra) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=mms.example\r\nWebPort=8080\r\n" + extra));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // Delivers the PDU to one phone and returns the MMS PDU of the push it left in the queue
  // (segments joined, push header removed).
  std::string Deliver(const MmsOctets& pdu, const std::string& messageId) {
    std::filesystem::remove_all(dir_.path() + "/Q");
    std::vector<std::string> recipients{"TO: +447700900001/TYPE=PLMN"};
    std::string error;
    EXPECT_EQ(DeliverMMSMessage(&recipients, 1, "+447700900111", "+447700900111/TYPE=PLMN", "", "test", "relay",
                                0x0A1B2C3D, kStoreName, messageId, 0, false, pdu.data(), pdu.size(), nullptr, &error,
                                nullptr, nullptr, nullptr),
              1);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() + "/Q")) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::string hex;
    for (const std::string& file : files) {
      const std::string text = ReadTextFile(file);
      const size_t at = text.find("\r\nData=");
      if (at != std::string::npos) hex += text.substr(at + 7, text.find('\r', at + 2) - at - 7);
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_GE(bytes.size(), 3u);
    if (bytes.size() < 3) return "";
    const size_t headers = static_cast<unsigned char>(bytes[2]);
    return bytes.substr(std::min(bytes.size(), 3 + headers));
  }

  TempDir dir_;
};

MmsOctets Message() {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x93, 0x96});
  AppendZeroText(&pdu, "Hello");
  AppendOctets(&pdu, {0x86, 0x80, 0x8F, 0x82, 0xB7});
  AppendZeroText(&pdu, "com.example.app");
  AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01, 0x02, 0x83, 'H', 'i'});
  return pdu;
}

TEST_F(PhoneNotifyPeers, NotificationsAndReportsReadByTshark) {
  std::vector<std::string> pdus;
  Orlix("DefaultMMSVersion=1.0\r\n");
  pdus.push_back(Deliver(Message(), ""));
  Orlix("DefaultMMSVersion=1.3\r\nCompactMMSURL=Yes\r\n");
  pdus.push_back(Deliver(Message(), ""));
  Orlix("DefaultMMSVersion=1.2\r\n");
  MmsOctets delivery;
  AppendOctets(&delivery, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&delivery, "20261216/02/00000001@mms.example");
  AppendOctets(&delivery, {0x97});
  AppendZeroText(&delivery, "+447700900111/TYPE=PLMN");
  AppendOctets(&delivery, {0x95, 0x81});
  pdus.push_back(Deliver(delivery, "20261216/02/00000001@mms.example"));
  MmsOctets read;
  AppendOctets(&read, {0x8C, 0x87, 0x8D, 0x92, 0x8B});
  AppendZeroText(&read, "20261216/02/00000002@mms.example");
  AppendOctets(&read, {0x97});
  AppendZeroText(&read, "+447700900001/TYPE=PLMN");
  AppendOctets(&read, {0x89, 0x19, 0x80});
  AppendZeroText(&read, "+447700900111/TYPE=PLMN");
  AppendOctets(&read, {0x9B, 0x81});
  pdus.push_back(Deliver(read, ""));

  TempDir work;
  const std::string view = TsharkMmsView(work, "phones", pdus);
  const std::vector<TsharkFrame> frames = TsharkFrames(view);
  ASSERT_EQ(frames.size(), 4u) << view;
  for (const TsharkFrame& frame : frames) EXPECT_FALSE(frame.malformed) << view;
  auto field = [&](size_t frame, const char* name) {
    const auto found = frames[frame].fields.find(name);
    return found == frames[frame].fields.end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(field(0, "X-Mms-Message-Type"), "m-notification-ind (0x82)");
  EXPECT_EQ(field(0, "X-Mms-MMS-Version"), "1.0");
  EXPECT_EQ(field(0, "X-Mms-Transaction-ID"), "0A1B2C3D");
  EXPECT_EQ(field(0, "From"), "+447700900111/TYPE=PLMN");
  EXPECT_EQ(field(0, "Subject"), "Hello");
  EXPECT_NE(field(0, "X-Mms-Message-Size"), "<none>");
  EXPECT_EQ(field(0, "X-Mms-Content-Location"), "http://mms.example:8080/20261216/03/0A1B2C3D.MMS?id=%2b447700900001");
  EXPECT_EQ(field(0, "X-Mms-Priority"), "<none>");
  EXPECT_EQ(field(0, "X-Mms-Delivery-Report"), "<none>");
  EXPECT_EQ(field(0, "X-Mms-Message-Class"), "Personal (0x80)");
  EXPECT_EQ(field(0, "X-Mms-Expiry"), "604800.000000000 seconds");
  EXPECT_EQ(field(1, "X-Mms-MMS-Version"), "1.3");
  EXPECT_EQ(field(1, "X-Mms-Transaction-ID"), "C3D");
  EXPECT_EQ(field(1, "X-Mms-Priority"), "High (0x82)");
  EXPECT_EQ(field(1, "X-Mms-Delivery-Report"), "Yes (0x80)");
  EXPECT_EQ(field(1, "X-Mms-Content-Location"), "http://mms.example:8080/1ACG30A1B2C3D?I447700900001");
  EXPECT_EQ(field(2, "X-Mms-Message-Type"), "m-delivery-ind (0x86)");
  EXPECT_EQ(field(2, "Message-Id"), "20261216/02/00000001@mms.example");
  EXPECT_EQ(field(2, "To"), "+447700900111/TYPE=PLMN");
  EXPECT_EQ(field(2, "Status"), "Retrieved (0x81)");
  EXPECT_NE(field(2, "Date"), "<none>");
  EXPECT_EQ(field(3, "X-Mms-Message-Type"), "m-read-orig-ind (0x88)");
  EXPECT_EQ(field(3, "Message-Id"), "20261216/02/00000002@mms.example");
  EXPECT_EQ(field(3, "To"), "+447700900001/TYPE=PLMN");
  EXPECT_EQ(field(3, "From"), "+447700900111/TYPE=PLMN");
  EXPECT_EQ(field(3, "X-Mms-Read-Status"), "Deleted without being read (0x81)");
}

}  // namespace
