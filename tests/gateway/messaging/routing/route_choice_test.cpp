// Outbound route choice over small TOLLAN.INI files: the candidates of a message and each
// connection's own answer, the lists as built, and route-name checks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_list.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/routing/route_lists.h"
#include "gateway/messaging/routing/wildcard.h"
#include "tests/support/routing_settings.h"

namespace {

constexpr char kLinkA[] = "SMPP - A:1";
constexpr char kLinkB[] = "SMPP - B:2";
constexpr char kC[] = "SMPP - C:3";

// [TOLLAN] with Modem1 = A, Modem2 = B (and Modem3 = C when asked), then the sections.
std::string Ini(const std::string& a, const std::string& b, const std::string& extra = "",
                const std::string& tollan = "", bool withC = false) {
  std::string text = "[TOLLAN]\r\nModem1=SMPP - A:1\r\nModem2=SMPP - B:2\r\n";
  if (withC) text += "Modem3=SMPP - C:3\r\n";
  text += tollan;
  text += "[SMPP - A:1]\r\n" + a + "[SMPP - B:2]\r\n" + b;
  if (withC) text += "[SMPP - C:3]\r\nRouteName=C\r\n";
  return text + extra;
}

struct Message {
  const char* account = "";
  const char* sender = "";
  const char* recipient = "+15550000";
  bool binary = false;
  const char* serviceType = "";
};

struct RouteCase {
  const char* name;
  std::string ini;
  Message message;
  std::vector<std::string> candidates;                  // of CheckPreferredRouteMulti
  std::vector<std::pair<const char*, bool>> preferred;  // CheckPreferredRoute per connection
  bool sdkLinkEnabled = false;
  bool debug = false;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> Candidates(const Message& m) {
  StringList* list = nullptr;
  CheckPreferredRouteMulti(m.account, m.sender, m.recipient, m.binary, m.serviceType, &list);
  std::vector<std::string> names;
  for (int i = 0; i < StringListCount(list); ++i) names.push_back(StringListGet(list, i));
  StringListFree(&list);
  return names;
}

Message To(const char* recipient) {
  Message m;
  m.recipient = recipient;
  return m;
}
Message From(const char* sender, const char* account = "") {
  Message m;
  m.sender = sender;
  m.account = account;
  return m;
}
Message Binary(bool binary) {
  Message m;
  m.binary = binary;
  return m;
}
Message WithServiceType(const char* recipient, const char* serviceType) {
  Message m;
  m.recipient = recipient;
  m.serviceType = serviceType;
  return m;
}

const std::string kLongerPattern = Ini("Route1=+44*\r\n", "Route1=+442*\r\n");
const std::string kEqualPatterns = Ini("Route1=+44*\r\n", "Route1=+44*\r\n");
const std::string kBlocked = Ini("Route1=!+449*\r\n", "");
const std::string kPrefOnly = Ini("RoutePrefOnly=Yes\r\n", "");
const std::string kPrefOnlyAlone =
    "[TOLLAN]\r\nModem1=SMPP - A:1\r\n[SMPP - A:1]\r\nRoutePrefOnly=Yes\r\n";
const std::string kTwoSenders = Ini("SenderAddress=+111, +222\r\n", "");
const std::string kAllowedAlice = Ini("AllowedUserOnly=Yes\r\nAllowedUser1=alice\r\n", "");
const std::string kAllowedLocalSystem =
    Ini("AllowedUserOnly=Yes\r\nAllowedUser1=localsystem\r\n", "");
const std::string kBinaryOnly = Ini("BinaryOrTextOnly=binary\r\n", "");
const std::string kSdkLink =
    Ini("", "", "[SDKLink]\r\n+15550001=1\r\n", "", false);
const std::string kSenderAndAccount =
    Ini("PhoneNumber=+111\r\n", "AllowedUserOnly=Yes\r\nAllowedUser1=alice\r\n", "", "", true);
const std::string kSenderRoutingOff =
    Ini("PhoneNumber=+111\r\n", "AllowedUserOnly=Yes\r\nAllowedUser1=alice\r\n", "",
        "DisableSenderRouting=Yes\r\n", true);
const std::string kServiceTypeRank =
    Ini("Route1=service_type=WAP*\r\nRoute2=+44*\r\n", "Route1=+4412*\r\n");
const std::string kServiceTypeMiss = Ini("Route1=service_type=WAP*\r\n", "");

std::vector<RouteCase> Cases() {
  return {
      {"LongerPatternWins", kLongerPattern, To("+4421234"), {kLinkB}, {{kLinkA, false}, {kLinkB, true}}},
      {"ShorterPatternWhenLongerMisses", kLongerPattern, To("+4411234"), {kLinkA},
       {{kLinkA, true}, {kLinkB, false}}},
      {"EqualPatternsGiveBoth", kEqualPatterns, To("+4412345"), {kLinkA, kLinkB},
       {{kLinkA, true}, {kLinkB, true}}},
      {"BlockEntryKeepsAwayAlsoAsDefault", kBlocked, To("+4491234"), {kLinkB},
       {{kLinkA, false}, {kLinkB, true}}},
      {"BlockEntryLeavesOthers", kBlocked, To("+4481234"), {kLinkA, kLinkB}, {{kLinkA, true}, {kLinkB, true}}},
      {"RoutePrefOnlyWithoutEntriesIsNoDefault", kPrefOnly, To("+1"), {kLinkB},
       {{kLinkA, false}, {kLinkB, true}}},
      {"RoutePrefOnlyAloneGivesNoCandidate", kPrefOnlyAlone, To("+1"), {}, {{kLinkA, false}}},
      {"SecondSenderAddressAfterCommaAndBlank", kTwoSenders, From("+222"), {kLinkA},
       {{kLinkA, true}, {kLinkB, false}}},
      {"UnboundSenderGoesToDefaults", kTwoSenders, From("+333"), {kLinkA, kLinkB},
       {{kLinkA, true}, {kLinkB, true}}},
      {"AllowedAccountWithoutNumbersIsBound", kAllowedAlice, From("", "alice"), {kLinkA},
       {{kLinkA, true}, {kLinkB, false}}},
      {"OtherAccountNotAdmitted", kAllowedAlice, From("", "bob"), {kLinkB},
       {{kLinkA, false}, {kLinkB, true}}},
      {"LocalSystemAdmitsItsTaggedAccounts", kAllowedLocalSystem, From("", "localsystem-orlix"),
       {kLinkA, kLinkB}, {{kLinkA, true}, {kLinkB, true}}},
      {"LocalSystemRefusesLongerName", kAllowedLocalSystem, From("", "localsystemx"), {kLinkB},
       {{kLinkA, false}, {kLinkB, true}}},
      {"LowerCaseBinaryRefusesText", kBinaryOnly, Binary(false), {kLinkB}, {{kLinkA, false}, {kLinkB, true}}},
      {"LowerCaseBinaryTakesBinary", kBinaryOnly, Binary(true), {kLinkA, kLinkB},
       {{kLinkA, true}, {kLinkB, true}}},
      {"SdkLinkRecipient", kSdkLink, To("+15550001"), {kSdkLinkConnection},
       {{kLinkA, false}, {"SDKLink - VirtualSMSC", true}}, true},
      {"SdkLinkRefusesOtherRecipients", kSdkLink, To("+15550002"), {kLinkA, kLinkB},
       {{kLinkA, true}, {"SDKLink - VirtualSMSC", false}}, true},
      {"SenderBindingOn", kSenderAndAccount, From("+111"), {kLinkA},
       {{kLinkA, true}, {kLinkB, false}, {kC, false}}},
      {"SenderRoutingOffIgnoresAddresses", kSenderRoutingOff, From("+111"), {kLinkA, kC},
       {{kLinkA, true}, {kLinkB, false}, {kC, true}}},
      {"SenderRoutingOffKeepsAccounts", kSenderRoutingOff, From("+111", "alice"), {kLinkB},
       {{kLinkA, false}, {kLinkB, true}, {kC, false}}},
      {"ServiceTypeRouteOutranksLongerPattern", kServiceTypeRank,
       WithServiceType("+441234", "WAPPUSH"), {kLinkA}, {{kLinkA, true}, {kLinkB, false}}},
      {"WithoutServiceTypeLongerPatternWins", kServiceTypeRank, To("+441234"), {kLinkB},
       {{kLinkA, false}, {kLinkB, true}}},
      {"ServiceTypeMissIsNotBlocked", kServiceTypeMiss, WithServiceType("+1", "OTHER"), {kLinkA, kLinkB},
       {{kLinkA, true}, {kLinkB, true}}},
      {"ServiceTypeMissIsNotBlockedWithDebug", kServiceTypeMiss, WithServiceType("+1", "OTHER"),
       {kLinkA, kLinkB}, {{kLinkA, true}, {kLinkB, true}}, false, true},
  };
}

class RouteChoice : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteChoice, CandidatesAndEachConnectionsAnswer) {
  const RouteCase& c = GetParam();
  std::string ini = c.ini;
  if (c.debug) ini.insert(ini.find("\r\n") + 2, "Debug=Yes\r\n");
  RoutingSettings settings(ini);
  if (c.sdkLinkEnabled) SetStartupOnlyOptions(true);
  const Message& m = c.message;

  EXPECT_EQ(Candidates(m), c.candidates);
  for (const auto& [connection, expected] : c.preferred) {
    bool noRoute = true;
    EXPECT_EQ(CheckPreferredRoute(m.account, m.sender, m.recipient, m.binary, m.serviceType,
                                  connection, &noRoute),
              expected)
        << connection;
  }
  if (c.debug) {
    EXPECT_NE(settings.DebugLog().find(
                  "CheckBlockedRoute:  OTHER does not match service type for route SMPP - A:1"),
              std::string::npos)
        << settings.DebugLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RouteChoice, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The no-route flag: set only when no configured connection could take the message.
TEST_F(RouteChoice, NoRouteFlagOnlyWhenNobodyCanSend) {
  {
    RoutingSettings settings(kPrefOnlyAlone);
    bool noRoute = false;
    EXPECT_FALSE(CheckPreferredRoute("", "", "+1", false, "", kLinkA, &noRoute));
    EXPECT_TRUE(noRoute);
  }
  {
    RoutingSettings settings(kPrefOnly);
    bool noRoute = true;
    EXPECT_FALSE(CheckPreferredRoute("", "", "+1", false, "", kLinkA, &noRoute));
    EXPECT_FALSE(noRoute);
  }
}

TEST_F(RouteChoice, EntriesAsBuiltAndLoggedAtStart) {
  RoutingSettings settings(
      "[TOLLAN]\r\nDebug=Yes\r\nModem1=SMPP - A:1\r\nModem2=COM1\r\n"
      "[SMPP - A:1]\r\nRoute1=+44*\r\nRoute2=!+449*\r\nRoute3=service_type=WAP*\r\n"
      "Route4=!service_type=X\r\nRoute6=+1*\r\nPhoneNumber=+111,  +222\r\n"
      "AllowedUserOnly=Yes\r\nAllowedUser1=alice\r\n"
      "[Modem - COM1]\r\nRoute1=+33*\r\n"
      "[Not a connection]\r\nRoute1=+49*\r\n");
  std::vector<std::string> routes;
  for (const PreferredEntry& e : *GetPreferredRouteList()) routes.push_back(e.text);
  EXPECT_EQ(routes, (std::vector<std::string>{"+44*,SMPP - A:1", "!+449*,SMPP - A:1",
                                              "=service_type=WAP*,SMPP - A:1",
                                              "!=service_type=X,SMPP - A:1", "+33*,COM1"}));
  std::vector<std::string> senders;
  for (const PreferredEntry& e : *GetPreferredSenderList()) senders.push_back(e.text);
  EXPECT_EQ(senders, (std::vector<std::string>{"+111,SMPP - A:1", "+222,SMPP - A:1",
                                               "user=alice,SMPP - A:1"}));
  EXPECT_TRUE(g_Gateway.routeResetRequested.load());

  const std::string log = settings.DebugLog();
  EXPECT_NE(log.find("LoadPreferredRouteList:  preferred routing = +44*,SMPP - A:1\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("LoadPreferredRouteList:  preferred routing = +33*,COM1\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("LoadPreferredSender:  preferred sender = user=alice,SMPP - A:1\r\n"),
            std::string::npos);
}

TEST_F(RouteChoice, ReloadPublishesOnlyOnAChange) {
  const std::string ini =
      "[TOLLAN]\r\nDebug=Yes\r\nModem1=SMPP - A:1\r\n[SMPP - A:1]\r\nRoute1=+44*\r\n";
  RoutingSettings settings(ini);
  const PreferredList before = GetPreferredRouteList();
  g_Gateway.routeResetRequested = false;

  settings.Rewrite(ini + "Ignored=1\r\n");
  EXPECT_EQ(GetPreferredRouteList(), before);
  EXPECT_FALSE(g_Gateway.routeResetRequested.load());

  settings.Rewrite(
      "[TOLLAN]\r\nDebug=Yes\r\nModem1=SMPP - A:1\r\n[SMPP - A:1]\r\nRoute1=+45*\r\nRoute2=+46*\r\n");
  EXPECT_NE(GetPreferredRouteList(), before);
  EXPECT_EQ(before->size(), 1u);  // a reader's old snapshot stays intact
  EXPECT_TRUE(g_Gateway.routeResetRequested.load());
  const std::string log = settings.DebugLog();
  EXPECT_NE(log.find("Route list updated - +45*,SMPP - A:1/+44*,SMPP - A:1\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Route list updated - 2/1\r\n"), std::string::npos);
  EXPECT_NE(log.find("LoadPreferredRouteList:  Reload\r\n"), std::string::npos);
}

TEST_F(RouteChoice, ValidateGetRouteNameAndSections) {
  RoutingSettings settings(
      "[TOLLAN]\r\nDebug=Yes\r\nModem1=SMPP - A:1\r\nModem2=COM[1]\r\n"
      "[SMPP - A:1]\r\nRouteName=Fast\r\n");
  EXPECT_TRUE(ValidateSMSCRoute("fast"));
  EXPECT_TRUE(ValidateSMSCRoute("smpp - a:1"));
  EXPECT_TRUE(ValidateSMSCRoute("COM[1]"));
  EXPECT_FALSE(ValidateSMSCRoute(""));
  EXPECT_FALSE(ValidateSMSCRoute("Nowhere"));
  EXPECT_NE(settings.DebugLog().find("ValidateSMSCRoute:  Unknown smscRoute=Nowhere\r\n"),
            std::string::npos)
      << settings.DebugLog();

  EXPECT_EQ(GetRouteName(kLinkA), "Fast");
  EXPECT_EQ(GetRouteName("COM[1]"), "COM[1]");
  char name[kRouteNameSize];
  GetRouteName(kLinkA, name);
  EXPECT_STREQ(name, "Fast");

  EXPECT_TRUE(IsSMSCConnectionSection("smpp - a:1"));
  EXPECT_TRUE(IsSMSCConnectionSection("Modem - COM\\x5B1\\x5D"));
  EXPECT_FALSE(IsSMSCConnectionSection("COM[1]"));
  EXPECT_FALSE(IsSMSCConnectionSection("TOLLAN"));

  bool invalid = false;
  EXPECT_FALSE(CheckInvalidRoute("Fast", &invalid));
  EXPECT_FALSE(invalid);
  EXPECT_TRUE(CheckInvalidRoute("~~INVALID~~", &invalid));
  EXPECT_TRUE(invalid);
}

TEST_F(RouteChoice, RecipientAndServiceTypePatterns) {
  EXPECT_TRUE(MatchRoutePattern("+44*", "+4412", ""));
  EXPECT_FALSE(MatchRoutePattern("+44", "+4412", ""));
  EXPECT_TRUE(MatchRoutePattern("=SERVICE_TYPE=wap*", "+1", "WAPPUSH"));
  EXPECT_FALSE(MatchRoutePattern("=service_type=wap*", "+1", "CMT"));
  EXPECT_FALSE(MatchRoutePattern("=other=*", "+1", "CMT"));

  // The wildcard rules themselves: "*" takes the first occurrence of its run.
  struct Wild {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Wild table[] = {{"ab*", "abcd", true},  {"*c*d", "abxcyd", true}, {"ab", "abc", false},
                        {"a*", "a", true},      {"A?C", "abc", true},     {"*ab", "abxab", false},
                        {"", "", true},         {"*", "", true},          {"?", "", false}};
  for (const Wild& w : table) {
    EXPECT_EQ(WildcardMatch(w.pattern, w.text), w.match) << w.pattern << " / " << w.text;
  }
  EXPECT_TRUE(WildcardMatchList("+1*, +44*,+33*", "+4412"));
  EXPECT_TRUE(WildcardMatchList("+1*, +44*,+33*", "+3312"));
  EXPECT_FALSE(WildcardMatchList("+1*, +44*", "+4912"));
}

}  // namespace
