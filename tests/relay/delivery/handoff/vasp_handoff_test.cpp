// The VASP queue hand-off: queue entry pairs split at MaxRecipsPerMMS, their routing blocks
// read back with the INI reader, the queued PDU's header fields and body.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/handoff/vasp_handoff.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// m-send-req from a phone to a VASP recipient: subject, priority, a one-part body.
MmsOctets SendRequest() {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 0x0F, 0x80});
  AppendZeroText(&pdu, "+447700900001");
  AppendOctets(&pdu, {0x96});
  AppendZeroText(&pdu, "Hello");
  // One part: headers of one octet (text/plain), five octets of data.
  AppendOctets(&pdu, {0x8F, 0x82, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'H', 'i', '!', '!', '!'});
  return pdu;
}

class VaspHandoff : public ::testing::Test {
 protected:
  void SetUp() override { Settings(""); }
  void TearDown() override { PublishRelayOptions(nullptr); }

  void Settings(const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nVASPQDir=" + dir_.File("VASPQ") + "\r\nHostName=relay.example\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // The queue's .INI files, sorted by the number of their "Recip" lines (most first).
  std::vector<std::string> Entries() {
    std::vector<std::string> inis;
    for (const auto& item : fs::recursive_directory_iterator(dir_.File("VASPQ"))) {
      if (item.path().extension() == ".INI") inis.push_back(item.path().string());
    }
    std::sort(inis.begin(), inis.end(), [this](const std::string& a, const std::string& b) {
      return Recips(a).size() > Recips(b).size();
    });
    return inis;
  }
  std::vector<std::string> Recips(const std::string& ini) {
    std::vector<std::pair<std::string, std::string>> pairs;
    IniDropCache(ini);
    std::vector<std::string> values;
    if (!IniGetSection(ini, "Recipients", &pairs)) return values;
    for (const auto& [key, value] : pairs) {
      if (key.rfind("Recip", 0) == 0) values.push_back(value);
    }
    return values;
  }
  static std::string MmsOf(const std::string& ini) { return ini.substr(0, ini.size() - 4) + ".MMS"; }

  MmsDeliveryCall Call(size_t vaspRecipients) {
    MmsDeliveryCall call;
    call.submitter = "+447700900001";
    call.sender = "+447700900001/TYPE=PLMN";
    call.storeName = "20261216/03/0000ABCD";
    call.messageNumber = 0xABCD;
    call.pdu = SendRequest();
    for (size_t i = 0; i < vaspRecipients; ++i) {
      call.recipients.push_back("TO: +4477009" + std::to_string(10000 + i) + "/TYPE=VASP:partner");
    }
    return call;
  }

  TempDir dir_;
};

TEST_F(VaspHandoff, PairsSplitAtTheRecipientLimitAndCarryTheSamePdu) {
  struct Case {
    size_t recipients;
    std::string limit;
    std::vector<size_t> perPair;
  };
  const Case cases[] = {
      {2500, "1000", {1000, 1000, 500}},
      {2000, "1000", {1000, 1000, 0}},
      {3, "0", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    fs::remove_all(dir_.File("VASPQ"));
    Settings("MaxRecipsPerMMS=" + c.limit + "\r\n");
    ASSERT_TRUE(HandOffToVaspQueue(Call(c.recipients)));
    const std::vector<std::string> inis = Entries();
    ASSERT_EQ(inis.size(), c.perPair.size());
    const std::string firstPdu = ReadTextFile(MmsOf(inis[0]));
    ASSERT_FALSE(firstPdu.empty());
    for (size_t i = 0; i < inis.size(); ++i) {
      EXPECT_EQ(Recips(inis[i]).size(), c.perPair[i]);
      EXPECT_EQ(ReadTextFile(MmsOf(inis[i])), firstPdu);
      EXPECT_EQ(IniGetString(inis[i], "Routing", "SenderAddress", ""), "+447700900001/TYPE=PLMN");
      EXPECT_EQ(IniGetString(inis[i], "Routing", "MessageID", ""), "20261216/03/0000ABCD@relay.example");
    }
  }
}

TEST_F(VaspHandoff, RoutingBlockListsOnlyVaspEntriesWithTheirRoute) {
  MmsDeliveryCall call = Call(0);
  call.messageId = "id-1";
  call.recipients = {"TO: ann@example.com/TYPE=VASP:mm4peer", "CC: +447700900002/TYPE=PLMN",
                     "D-TO: +447700900003/TYPE=VASP:partner", "BCC: +447700900004/TYPE=VASP:partner",
                     "TO: evil\r\nRecip9=x/TYPE=VASP:partner"};
  ASSERT_TRUE(HandOffToVaspQueue(call));
  const std::vector<std::string> inis = Entries();
  ASSERT_EQ(inis.size(), 1u);
  EXPECT_EQ(Recips(inis[0]), (std::vector<std::string>{"ann@example.com/TYPE=VASP:mm4peer",
                                                        "+447700900004/TYPE=VASP:partner",
                                                        "evil  Recip9=x/TYPE=VASP:partner"}));
  EXPECT_EQ(IniGetString(inis[0], "Routing", "MessageID", ""), "id-1");
}

// The queued PDU as the VASP sender reads it: its own header fields, copied ones, the body.
TEST_F(VaspHandoff, QueuedPduHeadersAndBody) {
  MmsDeliveryCall call = Call(1);
  call.recipients.push_back("TO: ann@example.com/TYPE=VASP:mm4peer");
  call.recipients.push_back("CC: +447700900009/TYPE=WAPP");
  ASSERT_TRUE(HandOffToVaspQueue(call));
  const std::string pdu = ReadTextFile(MmsOf(Entries()[0]));
  const auto* data = reinterpret_cast<const unsigned char*>(pdu.data());
  auto field = [&](unsigned char code) {
    unsigned char out[512];
    size_t length = 0;
    if (!FindWSPHeaderField(data, pdu.size(), code, out, length, sizeof out)) return std::string();
    return std::string(reinterpret_cast<char*>(out) + 1, length - 1);
  };
  EXPECT_EQ(field(0x8C), "\x80");
  EXPECT_EQ(field(0x98), std::string("0000ABCD\0", 9));
  EXPECT_EQ(field(0x8D), "\x90");
  EXPECT_EQ(field(0x89), std::string("\x19\x80+447700900001/TYPE=PLMN\0", 26));
  EXPECT_EQ(field(0x97), std::string("+447700910000/TYPE=PLMN\0", 24));  // the first To
  EXPECT_EQ(field(0x82), std::string("+447700900009/TYPE=PLMN\0", 24));
  EXPECT_EQ(field(0x96), std::string("Hello\0", 6));
  EXPECT_EQ(field(0x8F), "\x82");
  EXPECT_EQ(field(0x84), "\xA3");
  EXPECT_EQ(pdu.substr(pdu.size() - 9), std::string("\x01\x01\x05\x83" "Hi!!!", 9));
}

TEST_F(VaspHandoff, ReportsGetTheirOwnPduForm) {
  MmsDeliveryCall call = Call(1);
  call.kind = MmsDeliveryKind::kDeliveryReport;
  call.messageId = "orig-7";
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x92, 0x8B});
  AppendZeroText(&report, "orig-7");
  AppendOctets(&report, {0x95, 0x82});
  call.pdu = report;
  ASSERT_TRUE(HandOffToVaspQueue(call));
  const std::string pdu = ReadTextFile(MmsOf(Entries()[0]));
  const auto* data = reinterpret_cast<const unsigned char*>(pdu.data());
  unsigned char out[64];
  size_t length = 0;
  ASSERT_TRUE(FindWSPHeaderField(data, pdu.size(), 0x8C, out, length, sizeof out));
  EXPECT_EQ(out[1], 0x86);
  ASSERT_TRUE(FindWSPHeaderField(data, pdu.size(), 0x95, out, length, sizeof out));
  EXPECT_EQ(out[1], 0x82);
  ASSERT_TRUE(FindWSPHeaderField(data, pdu.size(), 0x8B, out, length, sizeof out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 1, length - 1), std::string("orig-7\0", 7));
}

// The queue workers look for .MMS files, so each pair's routing file is in place before its
// message appears: the folder's events give the order of publication.
TEST_F(VaspHandoff, TheRoutingFileIsPublishedBeforeTheMessage) {
  Settings("EnableBulkVASPQ=No\r\nMaxRecipsPerMMS=2\r\n");
  fs::create_directories(dir_.File("VASPQ"));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.File("VASPQ").c_str(), IN_MOVED_TO | IN_CREATE), 0);
  ASSERT_TRUE(HandOffToVaspQueue(Call(3)));

  std::vector<std::string> published;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      if (!name.empty() && name[0] != '.') published.push_back(name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  ASSERT_EQ(published.size(), 4u);  // two pairs
  for (size_t i = 0; i < published.size(); i += 2) {
    EXPECT_EQ(published[i].substr(published[i].size() - 4), ".INI");
    EXPECT_EQ(published[i + 1], published[i].substr(0, published[i].size() - 4) + ".MMS");
  }
}

}  // namespace
