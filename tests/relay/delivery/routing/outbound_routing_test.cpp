#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/routing/preferred_senders.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

TEST(PatternMatch, SinglePassRule) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"+44*", "+447700900123", true},
      {"+44*", "+44", false},  // a trailing "*" needs a character
      {"+44*?", "+441", true},
      {"+44*?", "+44", false},
      {"*ab", "abab", false},  // only the first occurrence of the run is tried
      {"*ab", "xxab", true},
      {"*@EXAMPLE.com", "john@example.COM", true},
      {"+4?7*", "+447700", true},
      {"+4?7*", "+4470", true},
      {"+4?7*", "+44", false},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {" +33*", "+33612345678", false},  // a blank after a comma belongs to the pattern
      {"", "", true},
      {"*", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPatternMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// A data folder with ORLIX.INI, VASP routes and a manual clock.
class RoutingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n[SarvoSMSModem - Phone1]\r\nPhoneNumber=+447000000001\r\n"
                                    "[Modem - USB1]\r\nPhoneNumber=+447000000002\r\n"));
    InstallClock(&clock_);
    ResetOutboundRoutingTableForTest();
    FreePreferredSenderList();
  }
  void TearDown() override {
    ResetOutboundRoutingTableForTest();
    FreePreferredSenderList();
    DrainMmsRoutingKeepAlive();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  void Orlix(const std::string& text) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, text));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  void Route(const std::string& name, const std::string& vaspLines) {
    const std::string folder = dir_.path() + "/VASPOUT/" + name;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", "[VASP]\r\n" + vaspLines));
    IniDropCache(folder + "/VASP.INI");
  }

  std::string Routed(const char* sender, const char* recipient, const char* preferred = "", bool all = false,
                     bool* result = nullptr) {
    std::string route;
    const bool decided = CheckOutboundRouting(sender, recipient, preferred, all, true, &route);
    if (result != nullptr) *result = decided;
    return route;
  }

  TempDir dir_;
  ManualClock clock_;
};
using OutboundRouting = RoutingFolder;
using PreferredSender = RoutingFolder;
using RoutingCallback = RoutingFolder;

TEST_F(OutboundRouting, LongestPatternWinsAndTiesFollowTheTable) {
  Orlix("[ORLIX]\r\n[Outbound MMS Routing]\r\nA=+44*\r\nB=+447*\r\nC=+33*, +49*\r\nD=+33*\r\n"
        "Mail=*@example.com\r\n");
  EXPECT_EQ(Routed("", "+447700900123"), "B");
  EXPECT_EQ(Routed("", "+441234"), "A");
  EXPECT_EQ(Routed("", "+441234/TYPE=PLMN"), "A");
  EXPECT_EQ(Routed("", "+33612345678"), "C");
  EXPECT_EQ(Routed("", "+33612345678", "", true), "C:D");
  bool result = false;
  EXPECT_EQ(Routed("", "+33612345678", "D", false, &result), "D");
  EXPECT_TRUE(result);
  EXPECT_EQ(Routed("", "+447700900123", "A", false, &result), "B");
  EXPECT_FALSE(result);
  // " +49*" begins with a blank: it matches no number.
  EXPECT_FALSE(CheckOutboundRouting("", "+4930123", "", false, true, nullptr));
  // E-mail recipients only meet patterns with "@", and never the defaults.
  EXPECT_EQ(Routed("", "John <john@example.com>"), "Mail");
  Orlix("[ORLIX]\r\nDefaultOutboundRoute=Fallback\r\n[Outbound MMS Routing]\r\nA=*\r\n");
  clock_.AdvanceMs(15001);
  EXPECT_EQ(Routed("", "someone@else.org"), "");
  EXPECT_EQ(Routed("", "+33612345678"), "A");
}

TEST_F(OutboundRouting, DefaultsAndReloadAfterFifteenSeconds) {
  Orlix("[ORLIX]\r\n[Outbound MMS Routing]\r\nA=+44*\r\n");
  EXPECT_EQ(Routed("", "+33612345678"), "");
  EXPECT_FALSE(CheckOutboundRouting("", "+33612345678", "", false, true, nullptr));
  Orlix("[ORLIX]\r\nSMSPushToExternalUsers=Yes\r\nWAPPushToExternalUsers=Yes\r\n[Outbound MMS Routing]\r\nB=+33*\r\n");
  // The table is looked at again only after 15 s; the push defaults follow the options.
  EXPECT_EQ(Routed("", "+33612345678"), "SMSPush");
  clock_.AdvanceMs(15001);
  EXPECT_EQ(Routed("", "+33612345678"), "B");
  Orlix("[ORLIX]\r\nWAPPushToExternalUsers=Yes\r\nDefaultOutboundRoute=\r\n");
  clock_.AdvanceMs(15001);
  EXPECT_EQ(Routed("", "+33612345678"), "WAPPush");
  Orlix("[ORLIX]\r\nWAPPushToExternalUsers=Yes\r\nDefaultOutboundRoute=Other\r\n");
  EXPECT_EQ(Routed("", "+33612345678"), "Other");
  std::string route;
  EXPECT_FALSE(CheckOutboundRouting("", "+33612345678", "", false, false, &route));
  EXPECT_EQ(route, "");
}

TEST_F(OutboundRouting, LargeTableIsReadWhole) {
  std::string table = "[ORLIX]\r\n[Outbound MMS Routing]\r\n";
  for (int i = 0; i < 6000; ++i) {
    table += "Route" + std::to_string(i) + "=+44" + std::to_string(10000 + i) + "*,+33" + std::to_string(10000 + i) +
             "??*\r\n";
  }
  Orlix(table);
  EXPECT_EQ(Routed("", "+441599912345"), "Route5999");
  EXPECT_EQ(Routed("", "+441000012345"), "Route0");
}

TEST_F(PreferredSender, BindsTheSendersRoute) {
  Route("Gold", "SenderAddress=+447700900999/TYPE=PLMN\r\nProtocol=MM7\r\n");
  Route("Phone1", "Protocol=MM1\r\nServer=SarvoSMSModem_Phone1\r\n");
  Route("Usb", "Protocol=mm1\r\nUseModem=USB1\r\n");
  Route("Bare", "Protocol=MM1\r\n");
  Route("Other", "Protocol=MM7\r\n");
  Route(".hidden", "SenderAddress=+1\r\n");
  Orlix("[ORLIX]\r\n[Outbound MMS Routing]\r\nSilver=+33*\r\nGold=+3361*\r\n");

  RelayLoadPreferredSenderList();
  std::shared_ptr<const PreferredSenderList> first = PreferredSenders();
  std::vector<std::string> entries(first->begin(), first->end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"+447000000001,Phone1", "+447000000002,Usb", "+447700900999,Gold"}));
  RelayLoadPreferredSenderList();
  EXPECT_EQ(PreferredSenders(), first);  // unchanged settings keep the same list

  std::string route;
  EXPECT_TRUE(FindPreferredSenderRoute("+447700900999", "", &route));
  EXPECT_EQ(route, "Gold");
  EXPECT_TRUE(FindPreferredSenderRoute("+447700900999", "gold", nullptr));
  EXPECT_FALSE(FindPreferredSenderRoute("+447700900999", "Silver", nullptr));
  EXPECT_FALSE(FindPreferredSenderRoute("", "", nullptr));

  // The bound sender gets its route without a pattern, and only its route's patterns count.
  EXPECT_EQ(Routed("+447700900999", "+15550100"), "Gold");
  EXPECT_EQ(Routed("+447700900999", "+33612345678"), "Gold");
  EXPECT_EQ(Routed("+447000000005", "+33712345678"), "Silver");

  // Removing every sender publishes an empty list; the old one lives on while held.
  Route("Gold", "Protocol=MM7\r\n");
  Route("Phone1", "Protocol=MM7\r\n");
  Route("Usb", "Protocol=MM7\r\n");
  RelayLoadPreferredSenderList();
  EXPECT_TRUE(PreferredSenders()->empty());
  EXPECT_EQ(first->size(), 3u);
}

TEST_F(RoutingCallback, AsksTheOperatorsUrl) {
  Route("Gold", "Protocol=MM7\r\n");
  Route("Texts", "Protocol=SMS\r\n");
  Route("Pushy", "Protocol=WAPPush\r\n");
  std::vector<std::string> answers = {"Route= Gold<br>", "Route=Direct", "Route=BlockMessage", "Route=Texts",
                                      "Route=Pushy",     "Route=../up",  "nothing here"};
  size_t next = 0;
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    return HttpAnswer(200, next < answers.size() ? answers[next++] : std::string("Route="));
  });
  ASSERT_TRUE(peer.ok());
  Orlix("[ORLIX]\r\nMMSRoutingURL=" + peer.Url("/route?key=1") + "\r\nMMSRoutingURLRemovePlus=Yes\r\n");

  const char* expected[] = {"+447700900123/TYPE=VASP:Gold", "+447700900123/TYPE=PLMN", "+447700900123/TYPE=DENY",
                            "+447700900123/TYPE=SMS::Texts", "+447700900123/TYPE=WAPP", "+447700900123",
                            "+447700900123"};
  for (const char* want : expected) {
    std::string recipient = "+447700900123";
    MMSRoutingCallback("+447000000001", &recipient, "", "", 1234);
    EXPECT_EQ(recipient, want);
  }
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].Target(), "/route?key=1&Type=MMSRouteCheck&From=447000000001&To=447700900123&Size=1234");
  // One kept connection serves every callback.
  EXPECT_EQ(requests[6].connection, 0u);

  // A VASP's submission names its account; the originator keeps its "+".
  std::string recipient = "+447700900123";
  MMSRoutingCallback("VASP:shop", &recipient, "+447000000009", "", 0);
  EXPECT_EQ(peer.Requests().back().Target(),
            "/route?key=1&Type=MMSRouteCheck&From=447000000009&VASPIN=shop&To=447700900123");
  recipient = "+447700900123";
  MMSRoutingCallback("+447000000001", &recipient, "+447000000009", "", 0);
  EXPECT_EQ(peer.Requests().back().Target(),
            "/route?key=1&Type=MMSRouteCheck&From=447000000001&To=447700900123&VaspSender=%2B447000000009");
}

TEST_F(RoutingCallback, KeepsExplicitRoutesMailAndSystemUsers) {
  Orlix("[ORLIX]\r\nSystemUser1=operator\r\n[ShortCode]\r\n1234=+447700900777\r\n5555=+447700900888/TYPE=VASP:Gold\r\n"
        "[Outbound MMS Routing]\r\nA=+44*\r\n");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"john@example.com", "john@example.com"},
      {"+447700900123/TYPE=VASP:Other", "+447700900123/TYPE=VASP:Other"},
      {"+447700900123/TYPE=PLMN", "+447700900123/TYPE=VASP:A"},
      {"1234", "+447700900777/TYPE=VASP:A"},
      {"5555", "+447700900888/TYPE=VASP:Gold"},
      {"operator", "operator"},
      {"System-User", "System-User"},
      {"+33612345678", "+33612345678"},
  };
  for (const Case& c : cases) {
    std::string recipient = c.in;
    MMSRoutingCallback("+447000000001", &recipient, "", "", 0);
    EXPECT_EQ(recipient, c.out) << c.in;
  }
}

TEST_F(RoutingCallback, LocalRelayUsersArePhonesOfThisRelay) {
  Orlix("[ORLIX]\r\n[Outbound MMS Routing]\r\nA=+44*\r\n");
  std::array<unsigned char, kOrlixUserRecordSize> record{};
  SetOrlixRecordText(record.data(), kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900555");
  ASSERT_EQ(ORLIXAddUser(record.data()), 1);
  EXPECT_TRUE(IsLocalRelayUser("+447700900555/TYPE=VASP:A"));
  std::string recipient = "+447700900555";
  MMSRoutingCallback("+447000000001", &recipient, "", "", 0);
  EXPECT_EQ(recipient, "+447700900555/TYPE=PLMN");
  Orlix("[ORLIX]\r\nDisableMMSDirectDelivery=Yes\r\n[Outbound MMS Routing]\r\nA=+44*\r\n");
  EXPECT_FALSE(IsLocalRelayUser("+447700900555"));
  clock_.AdvanceMs(15001);
  recipient = "+447700900555";
  MMSRoutingCallback("+447000000001", &recipient, "", "", 0);
  EXPECT_EQ(recipient, "+447700900555/TYPE=VASP:A");
}

TEST_F(RoutingCallback, NormalizesEveryListLine) {
  Orlix("[ORLIX]\r\n[Outbound MMS Routing]\r\nA=+44*\r\nB=+447*\r\n");
  std::vector<std::string> lines = {"TO:  07700900123", "cc:+441234", "BCC:+33612345678", "D-TO: 0123",
                                    "  john@example.com", "+441234/TYPE=VASP:A"};
  NormalizeRecipientList("+447000000001", &lines, "", "", 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"TO:  +447700900123/TYPE=VASP:B", "cc:+441234/TYPE=VASP:A",
                                             "BCC:+33612345678/TYPE=PLMN", "D-TO: 0123", "  john@example.com",
                                             "+441234/TYPE=VASP:A"}));
}

}  // namespace
