// The accounting callbacks against a loopback server that records each query and answers
// scripted bodies: the query text, every answer key, routes, recipients, the callback kinds
// and connection reuse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/accounting/accounting.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_list.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

// The name=value items of a request target's query, values as sent (still encoded).
using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Splits what follows the first '?' at each '&' and keeps items in the order sent, repeats
// included. Nothing is decoded, so callers compare against escapes such as "%2B". A target without
// '?' gives an empty list. An empty piece is kept as an item with an empty name:
// "/acct?&PreAuth=Yes" gives ("", "") and then ("PreAuth", "Yes").
QueryItems ParseQuery(const std::string& target) {
  QueryItems items;
  const size_t question = target.find('?');
  if (question == std::string::npos) return items;
  size_t at = question + 1;
  // The bound includes target.size(), so a target ending in '?' or '&' still yields its last,
  // empty item; substr at exactly the size is valid and returns "". The last item sets end to the
  // size, which moves at one past it and ends the loop.
  while (at <= target.size()) {
    size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    const std::string item = target.substr(at, end - at);
    const size_t equals = item.find('=');
    // Only the first '=' separates name from value, so "SMPPOption_foo=1%26From=other" keeps
    // "1%26From=other" as its value. Without '=' the whole item becomes the name, because
    // substr(0, npos) takes everything, and the value is empty.
    items.emplace_back(item.substr(0, equals),
                       equals == std::string::npos ? "" : item.substr(equals + 1));
    at = end + 1;
  }
  return items;
}

// Counts exact, case-sensitive name matches. Tests use it to prove that an item is missing or not
// repeated, which ItemValue cannot show because it stops at the first match.
int CountItems(const QueryItems& items, const std::string& name) {
  int count = 0;
  for (const auto& item : items) count += item.first == name ? 1 : 0;
  return count;
}

// Returns the first match, still encoded. The "<absent>" marker keeps a missing item apart from
// one sent with an empty value, and the test tables use the same marker as an expected value.
std::string ItemValue(const QueryItems& items, const std::string& name) {
  for (const auto& item : items) {
    if (item.first == name) return item.second;
  }
  return "<absent>";
}

// A text message from "bob" with only a recipient: the other in/out values absent.
AccountingMessage TextFromBob(std::string_view event, std::string* recipient,
                              std::string_view data) {
  // The message keeps the recipient pointer, so the caller's string has to outlive every call made
  // with it. Tests of recipient lists pass nullptr here, since the list then supplies the
  // recipients.
  return {.event = event, .account = "bob", .recipient = recipient, .data = data};
}

// Connections: "SMPP - A:1" with the route name "Fast", and "COM1".
constexpr char kConnections[] =
    "Modem1=SMPP - A:1\r\nModem2=COM1\r\n";
// Opens a section of its own, so Configure has to place it last; any [TOLLAN] line written after
// it would belong to this connection instead.
constexpr char kConnectionSections[] = "[SMPP - A:1]\r\nRouteName=Fast\r\n";

// Fixture shared by the tests below. Configure writes the settings that point the callbacks at
// peer_, Answer or AnswerInTurn chooses what the peer replies, PreAuth or Event makes the call,
// and Targets shows what was sent. The peer's handler and the test body both use bodies_, body_
// and status_, so both sides take lock_ first.
class Accounting : public ::testing::Test {
 protected:
  // The order matters: the LOGS folder is made before Configure turns "Debug" on, and the peer has
  // to be up before Configure asks it for its URL. A failed ASSERT here makes gtest skip the test
  // body.
  void SetUp() override {
    ResetDebugLogForTest();
    mkdir(dir_.File("LOGS").c_str(), 0770);
    peer_ = std::make_unique<ScriptedHttpPeer>([this](const ScriptedRequest&) {
      std::lock_guard<std::mutex> hold(lock_);
      // Each request uses up one queued body, and a queued body goes out with status 200 even if
      // Answer has set another status. Once the queue is empty the standing body and status apply.
      if (!bodies_.empty()) {
        std::string body = bodies_.front();
        bodies_.erase(bodies_.begin());
        return HttpAnswer(200, body);
      }
      return HttpAnswer(status_, body_);
    });
    ASSERT_TRUE(peer_->ok());
    Configure("");
  }

  // Runs before the fixture's members are destroyed, so kept connections are drained while the
  // peer still exists, and process-wide logging and settings are reset while the folder is still
  // there.
  void TearDown() override {
    DrainAccountingKeepAlive();
    PublishGatewayOptions(nullptr);  // "Debug" off before the folder goes
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
  }

  // TOLLAN.INI with the callback URL (the peer's "/acct" unless url is given), the
  // connections and the extra [TOLLAN] lines; options loaded.
  void Configure(const std::string& extraTollan, const std::string& url = "") {
    // Only a truly empty url selects the peer. A test that wants no usable URL passes " ", which
    // is not empty and so reaches the INI file as a blank value.
    const std::string callback = url.empty() ? peer_->Url("/acct") : url;
    // The whole file is written anew, so settings from an earlier Configure in the same test do
    // not carry over. The extra lines sit between the connections and the next section header, so
    // they must end in "\r\n" or they would run into "[SMPP - A:1]".
    const std::string ini = "[TOLLAN]\r\nDebug=Yes\r\nSMSAccountingURL=" + callback + "\r\n" +
                            kConnections + extraTollan + kConnectionSections;
    ASSERT_TRUE(UseDataFolder(dir_, ini));
    // Repeated calls rewrite the same path, so the cached copy is dropped before the options are
    // loaded; otherwise a second Configure could still see the first one's values.
    IniDropCache(dir_.File("TOLLAN.INI"));
    LoadGatewaySettings();
  }

  // Every request answers 200 with this body (or the given status).
  void Answer(const std::string& body, int status = 200) {
    // Body and status change under one lock, so a request cannot be answered with the new body and
    // the old status. Queued bodies are left alone and still go first.
    std::lock_guard<std::mutex> hold(lock_);
    body_ = body;
    status_ = status;
  }
  // The next requests answer these bodies in order, then the standing answer.
  void AnswerInTurn(std::vector<std::string> bodies) {
    // Replaces whatever is left of an earlier queue rather than adding to it.
    std::lock_guard<std::mutex> hold(lock_);
    bodies_ = std::move(bodies);
  }

  // Lists path and query of every request in order of arrival. The record grows through the whole
  // test and neither Answer nor Configure clears it, so table tests note the size beforehand and
  // expect exactly one more.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const ScriptedRequest& request : peer_->Requests()) targets.push_back(request.Target());
    return targets;
  }
  // For tests that make a single call. ASSERT cannot be used in a function that returns a value,
  // so a wrong count is recorded and execution goes on; the check for an empty list then keeps
  // back() from being called on an empty vector.
  QueryItems OnlyQuery() const {
    const std::vector<std::string> targets = Targets();
    EXPECT_EQ(targets.size(), 1u);
    return targets.empty() ? QueryItems() : ParseQuery(targets.back());
  }

  // Has content to read only because SetUp made the LOGS folder and Configure always writes
  // "Debug=Yes".
  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  // Creates USERS/<name>, and for a receiving user an empty RECV.FLG, whose presence is what
  // counts. The mkdir results are ignored, so a second user can be added when USERS already
  // exists.
  void MakeUser(const std::string& name, bool receives) {
    mkdir(dir_.File("USERS").c_str(), 0770);
    const std::string folder = dir_.File("USERS/" + name);
    mkdir(folder.c_str(), 0770);
    if (receives) {
      ASSERT_TRUE(WriteTextFile(folder + "/RECV.FLG", ""));
    }
  }

  // A pre-authorisation of one text message from "bob" with every output collected.
  struct PreAuthOutcome {
    // Starts at -1, a value none of the tests expects, so a result that was not assigned cannot
    // pass for acceptance (0).
    int result = -1;
    // Tests compare against these starting values to tell whether an answer changed the recipient
    // or the sender.
    std::string recipient = "+4470001";
    std::string sender = "Shop";
    std::string route, charge, userData;
    std::string smppOptions, validity, serviceType;
    std::string rejectText;
    // The message with every in/out value pointing here.
    AccountingMessage Message() {
      // The pointers lead into this very object, so the call has to be made while it is alive and
      // in place. Copying or returning the outcome afterwards is fine, because the strings are
      // then plain values.
      return {.event = "SMSSend",
              .account = "bob",
              .recipient = &recipient,
              .sender = &sender,
              .data = "hello",
              .smppOptions = &smppOptions,
              .validity = &validity,
              .serviceType = &serviceType};
    }
  };
  // One message, so MsgCount is 1, with all four outputs connected. Each call starts from a fresh
  // outcome, so nothing leaks from one table row into the next.
  PreAuthOutcome PreAuth(std::string_view routeGiven = "") {
    PreAuthOutcome o;
    o.result = SMSAccountingPreAuth(o.Message(), 1, routeGiven, &o.route, &o.charge, &o.userData,
                                    &o.rejectText);
    return o;
  }

  // An event call of "bob" with a route output (starting as given) and user data.
  struct EventOutcome {
    int result = -1;
    std::string recipient = "+4470001";
    std::string sender = "Shop";
    std::string route;
    std::string userData;
    std::string smppOptions, validity, serviceType;
  };
  // The given route is passed in twice: as the report's routeGiven and as the starting value of
  // the output. When an answer may not replace it, the output therefore still reads as given, for
  // example "Fast".
  EventOutcome Event(std::string_view event, std::string_view routeGiven = "") {
    EventOutcome o;
    o.route = routeGiven;
    const AccountingMessage message{.event = event,
                                    .account = "bob",
                                    .recipient = &o.recipient,
                                    .sender = &o.sender,
                                    .data = "hello",
                                    .smppOptions = &o.smppOptions,
                                    .validity = &o.validity,
                                    .serviceType = &o.serviceType};
    // The two empty strings at the end are the connection name and its route name;
    // EventQueryCarriesEveryItemInOrder passes "SMPP - A:1" and "Fast" in those places.
    o.result = SMSAccountingCallback(
        message,
        {.messageId = "MSG1", .routeGiven = routeGiven, .route = &o.route, .userData = &o.userData},
        "", "");
    return o;
  }

  TempDir dir_;
  std::unique_ptr<ScriptedHttpPeer> peer_;
  // Guards bodies_, body_ and status_, which the peer's handler reads while the test body sets
  // them.
  std::mutex lock_;
  std::vector<std::string> bodies_;
  std::string body_;
  int status_ = 200;
};

// Compares the complete target, so a change in item order, naming or encoding fails here even if
// each value is still right.
TEST_F(Accounting, PreAuthQueryCarriesEveryItemInOrder) {
  Configure("", peer_->Url("/acct?key=1"));
  std::string recipient = "+4471234";
  std::string sender = "Info Co";
  std::string options = "SMPPOption_x=1";
  std::string validity = "1d";
  std::string serviceType = "WAP";
  const AccountingMessage message{.event = "SMSSend",
                                  .account = "bob",
                                  .recipient = &recipient,
                                  .submitIP = "127.0.0.9",
                                  .sender = &sender,
                                  .pid = 0x41,
                                  .dcs = 8,
                                  .udh = "050003A70201",
                                  .data = "a b&c",
                                  .receiptRequested = true,
                                  .acctInfo = "dept 5",
                                  .smppOptions = &options,
                                  .validity = &validity,
                                  .serviceType = &serviceType};
  // All four outputs are nullptr, which the call has to accept. The peer's standing body is empty,
  // and an empty answer means acceptance, hence 0.
  EXPECT_EQ(SMSAccountingPreAuth(message, 2, "Fast", nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(Targets().size(), 1u);
  // The last three segment items come from the UDH 050003A70201: its final bytes A7, 02 and 01
  // give reference 167, two parts and part one. The pid 0x41 is sent as hexadecimal digits without
  // a prefix. The URL already has a query, so the first added item starts with '&'.
  EXPECT_EQ(Targets()[0],
            "/acct?key=1&PreAuth=Yes&Type=SMSSend&From=bob&To=%2B4471234&MsgCount=2"
            "&SubmitIP=127.0.0.9&SMSCRoute=Fast&Sender=Info%20Co&PID=41&DCS=8"
            "&UDH=050003A70201&ServiceType=WAP&Validity=1d&Text=a%20b%26c"
            "&ReceiptRequested=Yes&AcctInfo=dept%205&SegRef=167&SegCount=2&SegNum=1"
            "&SMPPOption_x=1");
}

// The first item is joined with '?' only if the URL has none yet. A bare trailing '?' counts as
// having one, so "/acct?" continues with "?&PreAuth=Yes", whose empty first item is expected.
TEST_F(Accounting, QueryStartsWithQuestionMarkOrAmpersand) {
  const struct {
    std::string path;
    std::string expectedStart;
  } cases[] = {
      {"/acct", "/acct?PreAuth=Yes&Type=SMSSend&From=bob"},
      {"/acct?", "/acct?&PreAuth=Yes&Type=SMSSend&From=bob"},
      {"/acct?site=7", "/acct?site=7&PreAuth=Yes&Type=SMSSend&From=bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = Targets().size();
    Configure("", peer_->Url(c.path));
    PreAuth();
    ASSERT_EQ(Targets().size(), before + 1);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // query is left to the full comparison above.
    EXPECT_EQ(Targets().back().rfind(c.expectedStart, 0), 0u) << Targets().back();
  }
}

// The event counterpart of the pre-authorisation query: no PreAuth or MsgCount, but message
// identifiers, status and charge. The content is binary with dcs 4, so it goes out as Data with
// Binary=1.
TEST_F(Accounting, EventQueryCarriesEveryItemInOrder) {
  std::string recipient = "+4471234";
  std::string sender = "Info";
  std::string userData = "u 1";
  std::string options = "SMPPOption_a=1; SMPPOption_b=two words";
  const AccountingMessage message{.event = "SMSOut",
                                  .account = "bob",
                                  .recipient = &recipient,
                                  .submitIP = "127.0.0.9",
                                  .sender = &sender,
                                  .binary = true,
                                  .pid = 0x41,
                                  .dcs = 4,
                                  .udh = "0605040B8423F0",
                                  .data = "C0FFEE",
                                  .receiptRequested = true,
                                  .acctInfo = "x",
                                  .smppOptions = &options};
  const AccountingEventReport report{.messageId = "ABC123",
                                     .smscMessageId = "m-1",
                                     .smscReceiptId = "r-1",
                                     .originalSmscReceiptId = "o-1",
                                     .statusText = "OK",
                                     .routeGiven = "Fast",
                                     .routeCharge = "1.5",
                                     .userData = &userData,
                                     .extraQuery = "Foo=1&Bar=a%20b"};
  EXPECT_EQ(SMSAccountingCallback(message, report, "SMPP - A:1", "Fast"), 0);
  ASSERT_EQ(Targets().size(), 1u);
  // In the UDH 0605040B8423F0 the destination port 0B84 comes before the source port 23F0, while
  // the query names the source first. The extra query is already encoded and is added as it
  // stands, so "a%20b" must not become "a%2520b". The option list is split at ';' into separate
  // parameters, and its values are encoded.
  EXPECT_EQ(Targets()[0],
            "/acct?Type=SMSOut&From=bob&To=%2B4471234&MessageID=ABC123&SubmitIP=127.0.0.9"
            "&Sender=Info&Binary=1&PID=41&DCS=4&UDH=0605040B8423F0&Data=C0FFEE"
            "&ReceiptRequested=Yes&SMSCRouteName=Fast&SMSCRoute=Fast&SMSCMsgId=m-1"
            "&SMSCReceiptMsgId=r-1&SMSCReceiptMsgIdOrig=o-1&SMSCName=SMPP%20-%20A%3A1"
            "&Status=OK&AcctInfo=x&RouteCharge=1.5&UserData=u%201&SourcePort=23F0"
            "&DestPort=0B84&Foo=1&Bar=a%20b&SMPPOption_a=1&SMPPOption_b=two%20words");
}

// For a received message the account is the receiver, so it is sent as ReceiptUser and there must
// be no From beside it.
TEST_F(Accounting, ReceivedMessageNamesTheReceivingUser) {
  Event("SMSIn");
  const QueryItems items = OnlyQuery();
  EXPECT_EQ(ItemValue(items, "ReceiptUser"), "bob");
  EXPECT_EQ(CountItems(items, "From"), 0);
}

// The option list is split at ';' only, so "1&From=other" is one value. Its '&' has to be sent as
// %26; left bare, the server would read a second From. The '=' may stay as it is, since it cannot
// start a new parameter.
TEST_F(Accounting, OptionValuesAreEncodedSoTheyCannotAddParameters) {
  std::string options = "SMPPOption_foo=1&From=other; SMPPOption_bar=x";
  std::string recipient = "+4470001";
  AccountingMessage message = TextFromBob("SMSSend", &recipient, "hi");
  message.smppOptions = &options;
  SMSAccountingPreAuth(message, 1, "", nullptr, nullptr, nullptr, nullptr);
  const QueryItems items = OnlyQuery();
  EXPECT_EQ(ItemValue(items, "SMPPOption_foo"), "1%26From=other");
  EXPECT_EQ(ItemValue(items, "SMPPOption_bar"), "x");
  EXPECT_EQ(CountItems(items, "From"), 1);
  EXPECT_EQ(ItemValue(items, "From"), "bob");
}

// Binary content that is really text is decoded and sent as Text; only 8-bit data keeps its hex
// form, and only then is Binary=1 added. For example 0048 00E9 20AC are the characters H, é and €,
// in UTF-8 the bytes 48, C3 A9 and E2 82 AC, hence "H%C3%A9%E2%82%AC". C8329BFD06 holds five
// packed 7-bit characters, "Hello".
TEST_F(Accounting, MessageContentAsTextOrHexData) {
  const struct {
    const char* name;
    bool binary;
    uint8_t dcs;
    std::string data;
    std::string text;  // "<absent>" when sent as Data
    std::string hexData;
    int binaryItems;
  } cases[] = {
      {"UCS-2 binary is UTF-8 text", true, 8, "004800E920AC", "H%C3%A9%E2%82%AC", "<absent>", 0},
      {"GSM 7-bit binary is UTF-8 text", true, 0, "C8329BFD06", "Hello", "<absent>", 0},
      {"8-bit binary stays hex", true, 4, "C0FFEE", "<absent>", "C0FFEE", 1},
      {"plain text", false, 0, "Hi there", "Hi%20there", "<absent>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Targets().size();
    std::string recipient = "+4470001";
    AccountingMessage message = TextFromBob("SMSSend", &recipient, c.data);
    message.binary = c.binary;
    message.dcs = c.dcs;
    SMSAccountingPreAuth(message, 1, "", nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(Targets().size(), before + 1);
    const QueryItems items = ParseQuery(Targets().back());
    EXPECT_EQ(ItemValue(items, "Text"), c.text);
    EXPECT_EQ(ItemValue(items, "Data"), c.hexData);
    EXPECT_EQ(CountItems(items, "Binary"), c.binaryItems);
  }
}

TEST_F(Accounting, LongQueryIsCutWithoutSplittingAnEscape) {
  // 6000 blanks become 18000 characters of "%20".
  std::string recipient = "+4470001";
  const std::string blanks(6000, ' ');
  SMSAccountingPreAuth(TextFromBob("SMSSend", &recipient, blanks), 1, "", nullptr, nullptr,
                       nullptr, nullptr);
  ASSERT_EQ(Targets().size(), 1u);
  const std::string target = Targets()[0];
  // The limit covers the whole URL, host included, while a recorded target starts at the path, so
  // the peer's base URL is put back before measuring.
  const std::string url = peer_->Url("") + target;
  EXPECT_LE(url.size(), kAccountingURLMax);
  // Stepping back to a whole "%20" costs at most two characters, so the length must lie between
  // the limit minus 2 and the limit. A shorter result would mean more was cut than needed.
  EXPECT_GT(url.size(), kAccountingURLMax - 3);
  EXPECT_EQ(target.substr(target.size() - 3), "%20");
}

// Each body is answered to a fresh call. A refusal gives 88 unless SMPPErrorCode names another
// code, which may be hexadecimal (0x45 is 69) or decimal (45). A nonzero code refuses even without
// PreAuth=Deny, while 0 does not. Keys are found in any letter case and also inside HTML.
TEST_F(Accounting, PreAuthAnswerKeys) {
  const struct {
    std::string body;
    int result;
    // Empty whenever the message is accepted, even if the answer has a RejectMessage. Its trailing
    // blanks are kept, unlike those of UserData. An unknown route replaces the standard text, but
    // a denial in the same answer keeps its code 88 instead of 8.
    std::string rejectText;
    // A known route comes back as the answer spelled it ("fast", "com1"), not as configured. It
    // may be a route name or a connection name. An unknown one leaves the output empty.
    std::string route;
    // Only the leading number is taken, without the blanks around it, so " 2.50 units" gives
    // "2.50" and "abc" gives nothing.
    std::string charge;
    // Ends at the line end or at '<', drops trailing blanks and is cut to 100 characters, as the
    // row with 150 shows.
    std::string userData;
  } cases[] = {
      {"", 0, "", "", "", ""},
      {"PreAuth=Deny", 88, "Request rejected by accounting callback", "", "", ""},
      {"preauth=deny\r\n", 88, "Request rejected by accounting callback", "", "", ""},
      {"<html><body>PreAuth=Deny</body></html>", 88, "Request rejected by accounting callback",
       "", "", ""},
      {"PreAuth=Deny\r\nSMPPErrorCode=0x45\r\n", 69, "Request rejected by accounting callback",
       "", "", ""},
      {"SMPPErrorCode=45", 45, "Request rejected by accounting callback", "", "", ""},
      {"SMPPErrorCode= 0\r\nPreAuth=Yes", 0, "", "", "", ""},
      {"PreAuth=Deny\r\nRejectMessage=No credit left  \r\n", 88, "No credit left  ", "", "",
       ""},
      {"RejectMessage=ignored when accepted", 0, "", "", "", ""},
      {"RouteCharge= 2.50 units\r\n", 0, "", "", "2.50", ""},
      {"RouteCharge=abc", 0, "", "", "", ""},
      {"UserData=cust-7  \r\n", 0, "", "", "", "cust-7"},
      {"UserData=abc<br>", 0, "", "", "", "abc"},
      {"UserData=" + std::string(150, 'u'), 0, "", "", "", std::string(100, 'u')},
      {"SMSCRoute=SMPP - A:1", 0, "", "SMPP - A:1", "", ""},
      {"smscroute=fast\r\n", 0, "", "fast", "", ""},
      {"SMSCRoute=com1", 0, "", "com1", "", ""},
      {"SMSCRoute=Nowhere\r\n", 8, "Accounting callback error - Unknown smscRoute=Nowhere", "",
       "", ""},
      {"PreAuth=Deny\r\nSMSCRoute=Nowhere", 88,
       "Accounting callback error - Unknown smscRoute=Nowhere", "", "", ""},
      // A key inside a longer word is another key.
      {"NoPreAuth=Deny\r\nXUserData=x", 0, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer(c.body);
    const PreAuthOutcome o = PreAuth();
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.rejectText, c.rejectText);
    EXPECT_EQ(o.route, c.route);
    EXPECT_EQ(o.charge, c.charge);
    EXPECT_EQ(o.userData, c.userData);
  }
  EXPECT_NE(DebugLog().find("SMSAccountingPreAuth:  Unknown smscRoute=Nowhere"),
            std::string::npos);
}

// A "localuser:" route is accepted only if that user exists and has the receive flag; everything
// else is refused with 8, like any unknown route.
TEST_F(Accounting, LocalUserRoutes) {
  MakeUser("carol", true);
  MakeUser("dave", false);
  // A receive flag reachable only by leaving the users folder.
  mkdir(dir_.File("outside").c_str(), 0770);
  // USERS exists by now, so USERS/../outside/RECV.FLG would lead to a real file. The refusal of
  // "localuser:../outside" therefore has to come from the name itself and not from a missing flag.
  ASSERT_TRUE(WriteTextFile(dir_.File("outside/RECV.FLG"), ""));
  const struct {
    std::string route;
    int result;
  } cases[] = {
      {"localuser:carol", 0},
      {"LocalUser:Carol", 0},  // account folders are lower case
      {"localuser:dave", 8},
      {"localuser:nobody", 8},
      {"localuser:../outside", 8},
      {"localuser:..", 8},
      {"localuser:", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    Answer("SMSCRoute=" + c.route);
    const PreAuthOutcome o = PreAuth();
    EXPECT_EQ(o.result, c.result);
    // The route keeps the letter case of the answer, so "LocalUser:Carol" comes back unchanged
    // although the folder is "carol".
    EXPECT_EQ(o.route, c.result == 0 ? c.route : "");
    if (c.result != 0) {
      EXPECT_EQ(o.rejectText, "Accounting callback error - Unknown smscRoute=" + c.route);
    }
  }
  EXPECT_NE(DebugLog().find("localuser:dave does not receive messages"), std::string::npos);
}

// If the server cannot be asked, the message is refused with 88. The first body says PreAuth=Yes,
// which shows that the body of a 500 answer does not count.
TEST_F(Accounting, FailedPreAuthRefuses) {
  Answer("PreAuth=Yes", 500);
  PreAuthOutcome o = PreAuth();
  EXPECT_EQ(o.result, 88);
  EXPECT_EQ(o.rejectText.rfind("Error from Accounting Callback -- ", 0), 0u) << o.rejectText;
  EXPECT_NE(o.rejectText.find("500"), std::string::npos) << o.rejectText;

  // The second failure has no HTTP status at all: nothing is expected to listen on a port just
  // found free, so connecting fails. Only the common start of the text is compared, since the rest
  // depends on the error.
  Configure("", "http://127.0.0.1:" + std::to_string(FindFreePort()) + "/acct");
  o = PreAuth();
  EXPECT_EQ(o.result, 88);
  EXPECT_EQ(o.rejectText.rfind("Error from Accounting Callback", 0), 0u) << o.rejectText;
}

TEST_F(Accounting, PreAuthSwitches) {
  // No route named while one is required.
  Configure("SMSAccountingMustSetRoutePreAuth=Yes\r\n");
  Answer("UserData=x");
  PreAuthOutcome o = PreAuth();
  // A missing route gives 8, the same code as an unknown one, not the 88 of a denial; the answer
  // itself was otherwise acceptable.
  EXPECT_EQ(o.result, 8);
  EXPECT_EQ(o.rejectText,
            "Accounting callback error - routing information is not available for message");
  Answer("SMSCRoute=Fast");
  EXPECT_EQ(PreAuth().result, 0);

  // A message that already has a route is not asked about.
  Configure("SMSAccountingOnlyIfNoRoute=Yes\r\n");
  Answer("PreAuth=Deny");
  // Requests made so far. With a route given the count must not move, because a result of 0 alone
  // would not prove that the server was left out.
  const size_t before = Targets().size();
  EXPECT_EQ(PreAuth("Fast").result, 0);
  EXPECT_EQ(Targets().size(), before);
  EXPECT_EQ(PreAuth("").result, 88);

  // No URL: no call at all.
  Configure("", " ");
  // The standing answer is still PreAuth=Deny, so a result of 0 shows that nobody was asked. The
  // one extra request counted below is the call without a route just before.
  EXPECT_EQ(PreAuth().result, 0);
  EXPECT_EQ(Targets().size(), before + 1);
}

// The same answer is given twice, first with changes switched off, where the message must stay as
// it was, then with them allowed.
TEST_F(Accounting, AllowedChangesReplaceTheMessageItems) {
  const std::string answer =
      "To=+4479999\r\nSender=Other\r\nServiceType=CMT\r\nValidity=2h\r\n"
      "SMPPOption_priority=1\r\nSMPPOption_lang=en;SMPPOption_old=\r\n";
  Answer(answer);
  PreAuthOutcome unchanged = PreAuth();
  EXPECT_EQ(unchanged.recipient, "+4470001");
  EXPECT_EQ(unchanged.sender, "Shop");
  EXPECT_EQ(unchanged.serviceType, "");

  Configure("SMSAccountingAllowChanges=Yes\r\n");
  PreAuthOutcome o;
  // Traced through the answer: priority=1 removes the old priority and is appended, lang=en is
  // appended, and the empty value of old removes that entry. What remains is keep, priority, lang.
  // The answer spreads the options over two lines and also joins two with ';'.
  o.smppOptions = "SMPPOption_old=9; SMPPOption_priority=0; SMPPOption_keep=k";
  o.result = SMSAccountingPreAuth(o.Message(), 1, "", &o.route, nullptr, nullptr, &o.rejectText);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.recipient, "+4479999");
  EXPECT_EQ(o.sender, "Other");
  EXPECT_EQ(o.serviceType, "CMT");  // the text after the whole key
  EXPECT_EQ(o.validity, "2h");
  EXPECT_EQ(o.smppOptions, "SMPPOption_keep=k;SMPPOption_priority=1;SMPPOption_lang=en");

  // Keys inside longer words change nothing.
  Answer("ReplyTo=+4471111\r\nOrigSender=x\r\n");
  o = PreAuth();
  EXPECT_EQ(o.recipient, "+4470001");
  EXPECT_EQ(o.sender, "Shop");
}

// Setting an option removes the entry of that name and appends the new one, so a replaced option
// moves to the end. An empty value only removes. Names match as a whole and in any letter case, so
// SMPPOption_a does not touch SMPPOption_ab.
TEST_F(Accounting, SMPPOptionReplaceOrAdd) {
  const struct {
    std::string list;
    std::string name;
    std::string value;
    // Tells whether the name was acceptable, not whether the list changed. Names that are empty,
    // too long or contain ';' or a blank give false. The overfull row gives true with the list
    // unchanged: 490 characters plus ";SMPPOption_a=1" would make 505, above 499.
    bool accepted;
    std::string expected;
  } cases[] = {
      {"", "SMPPOption_a", "1", true, "SMPPOption_a=1"},
      {"SMPPOption_b=2", "SMPPOption_a", "1", true, "SMPPOption_b=2;SMPPOption_a=1"},
      {"SMPPOption_a=1; SMPPOption_b=2", "SMPPOption_a", "3", true,
       "SMPPOption_b=2;SMPPOption_a=3"},
      {"SMPPOption_a=1; SMPPOption_b=2", "smppoption_B", "", true, "SMPPOption_a=1"},
      {"SMPPOption_a=1; SMPPOption_b=2; SMPPOption_c=3", "SMPPOption_b", "", true,
       "SMPPOption_a=1; SMPPOption_c=3"},
      {"SMPPOption_ab=1", "SMPPOption_a", "2", true, "SMPPOption_ab=1;SMPPOption_a=2"},
      {"SMPPOption_a=1", "SMPPOption_a;b", "2", false, "SMPPOption_a=1"},
      {"SMPPOption_a=1", "SMPPOption_a b", "2", false, "SMPPOption_a=1"},
      {"SMPPOption_a=1", "", "2", false, "SMPPOption_a=1"},
      {"SMPPOption_a=1", std::string(100, 'n'), "2", false, "SMPPOption_a=1"},
      // The list stays within 499 characters.
      {std::string(490, 'x'), "SMPPOption_a", "1", true, std::string(490, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.name + "=" + c.value);
    std::string list = c.list;
    EXPECT_EQ(SetSMPPOptionInList(&list, c.name, c.value), c.accepted);
    EXPECT_EQ(list, c.expected);
  }
}

TEST_F(Accounting, PerRecipientCallsShareTheCountAndCollectOutputs) {
  Configure("SMSAccountingPreAuthPerRecip=Yes\r\n");
  StringList* recipients = nullptr;
  for (const char* r : {"+4470001", " +4470002", "+4470003"}) StringListAdd(&recipients, r);

  // The empty second body accepts its recipient but names nothing, which is what produces the
  // blank entries expected below.
  AnswerInTurn({"SMSCRoute=Fast\r\nRouteCharge=1.5\r\nUserData=one", "", "UserData=three"});
  StringList* routes = nullptr;
  StringList* charges = nullptr;
  StringList* userData = nullptr;
  std::string rejectText;
  // The total of 9 messages is shared among three recipients, so each request must carry
  // MsgCount=3. The message itself has no recipient, since each one is taken from the list.
  EXPECT_EQ(SMSAccountingPreAuthRecipients(TextFromBob("SMSSend", nullptr, "hi"), recipients, 9,
                                           "", &routes, &charges, &userData, &rejectText),
            0);
  const std::vector<std::string> targets = Targets();
  ASSERT_EQ(targets.size(), 3u);
  const char* expectedTo[] = {"%2B4470001", "%2B4470002", "%2B4470003"};
  for (size_t i = 0; i < 3; ++i) {
    const QueryItems items = ParseQuery(targets[i]);
    EXPECT_EQ(ItemValue(items, "To"), expectedTo[i]);
    EXPECT_EQ(ItemValue(items, "MsgCount"), "3");
  }
  // Each list must have one entry per recipient, blank where the answer gave no value, so that the
  // same index means the same recipient in all three.
  const struct {
    StringList* list;
    std::vector<std::string> entries;
  } outputs[] = {
      {routes, {"Fast", "", ""}},
      {charges, {"1.5", "", ""}},
      {userData, {"one", "", "three"}},
  };
  for (const auto& output : outputs) {
    ASSERT_EQ(StringListCount(output.list), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StringListGet(output.list, i), output.entries[i]);
  }
  StringListFree(&routes);
  StringListFree(&charges);
  StringListFree(&userData);
  StringListFree(&recipients);
}

// Requiring a route also leads to one call per recipient, although the per-recipient setting is
// not switched on here.
TEST_F(Accounting, PerRecipientRefusalOfTheSecondStopsTheLoop) {
  Configure("SMSAccountingMustSetRoute=Yes\r\n");
  StringList* recipients = nullptr;
  for (const char* r : {"+4470001", "+4470002", "+4470003"}) StringListAdd(&recipients, r);
  AnswerInTurn({"SMSCRoute=Fast\r\nRouteCharge=1.5\r\nUserData=one",
                "PreAuth=Deny\r\nRejectMessage=Blocked"});
  StringList* routes = nullptr;
  StringList* charges = nullptr;
  StringList* userData = nullptr;
  std::string rejectText;
  EXPECT_EQ(SMSAccountingPreAuthRecipients(TextFromBob("SMSSend", nullptr, "hi"), recipients, 3,
                                           "", &routes, &charges, &userData, &rejectText),
            88);
  EXPECT_EQ(rejectText, "Blocked");
  // The third recipient is not asked about once the second is refused, and the refusal's code and
  // text become the result for the whole submission.
  EXPECT_EQ(Targets().size(), 2u);
  // The refused recipient still gets its entry, a blank one, so the lists have two entries and the
  // values of the first remain readable.
  ASSERT_EQ(StringListCount(routes), 2);
  EXPECT_STREQ(StringListGet(routes, 0), "Fast");
  EXPECT_STREQ(StringListGet(routes, 1), "");
  ASSERT_EQ(StringListCount(charges), 2);
  EXPECT_STREQ(StringListGet(charges, 0), "1.5");
  ASSERT_EQ(StringListCount(userData), 2);
  EXPECT_STREQ(StringListGet(userData, 0), "one");
  StringListFree(&routes);
  StringListFree(&charges);
  StringListFree(&userData);
  StringListFree(&recipients);
}

// Without a setting that calls for single requests, the whole list goes into one request with the
// total count undivided. Up to 100 recipients are named in To, joined by encoded commas; with 101
// the item is left out.
TEST_F(Accounting, OneCallForTheWholeSubmission) {
  const struct {
    int recipients;
    std::string to;  // "<absent>" when left out
  } cases[] = {
      {3, "%2B44700000%2C%2B44700001%2C%2B44700002"},
      {100, "<long>"},
      {101, "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipients);
    StringList* recipients = nullptr;
    for (int i = 0; i < c.recipients; ++i) {
      // Adding 10000 and dropping the first digit pads the number to four places: 0 becomes "0000"
      // and the recipient "+44700000". The second recipient starts with two blanks, to show that
      // they are removed before joining.
      const std::string r = (i == 1 ? "  +4470" : "+4470") + std::to_string(i + 10000).substr(1);
      StringListAdd(&recipients, r.c_str());
    }
    const size_t before = Targets().size();
    StringList* routes = nullptr;
    EXPECT_EQ(SMSAccountingPreAuthRecipients(TextFromBob("SMSSend", nullptr, "hi"), recipients,
                                             202, "", &routes, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(Targets().size(), before + 1);
    const QueryItems items = ParseQuery(Targets().back());
    EXPECT_EQ(ItemValue(items, "MsgCount"), "202");
    const std::string to = ItemValue(items, "To");
    if (c.to == "<long>") {
      size_t commas = 0;
      for (size_t at = to.find("%2C"); at != std::string::npos; at = to.find("%2C", at + 1)) {
        ++commas;
      }
      // One comma between neighbours, so 100 recipients give 99.
      EXPECT_EQ(commas, static_cast<size_t>(c.recipients - 1));
      EXPECT_EQ(to.find("%20"), std::string::npos);  // leading blanks dropped
    } else {
      EXPECT_EQ(to, c.to);
    }
    EXPECT_EQ(routes, nullptr);  // no outputs for a whole submission
    StringListFree(&recipients);
  }
}

// With a limit set, other kinds of callback are skipped and count as accepted. The answer
// AcceptMessage=N would refuse a received message, so the 0 for SMSIn shows that the server had no
// say.
TEST_F(Accounting, LimitedCallbackKinds) {
  Configure("SmsAccountingLimitCallbacks=PreAuth\r\n");
  Answer("AcceptMessage=N");
  EXPECT_EQ(Event("SMSOut").result, 0);
  EXPECT_EQ(Event("SMSSend").result, 0);
  EXPECT_EQ(Event("SMSIn").result, 0);
  EXPECT_TRUE(Targets().empty());
  PreAuth();
  ASSERT_EQ(Targets().size(), 1u);
  EXPECT_EQ(ItemValue(ParseQuery(Targets()[0]), "PreAuth"), "Yes");

  Configure("SmsAccountingLimitCallbacks=smsout\r\n");
  EXPECT_EQ(PreAuth().result, 0);
  Event("SMSOut");
  // Two in all: the earlier pre-authorisation and this SMSOut. The PreAuth call just before added
  // none, and the lower-case "smsout" in the setting matches the event.
  ASSERT_EQ(Targets().size(), 2u);
  EXPECT_EQ(ItemValue(ParseQuery(Targets()[1]), "Type"), "SMSOut");
}

// A send event reports a bad route through the route output, set to "~~invalid~~", and not through
// its result. A given route stays in force unless UseRouteQueues=No opens it to change. If the
// server fails, the output is left as it was, except where a route is required: then it is marked
// invalid.
TEST_F(Accounting, SendEventRoutes) {
  const struct {
    std::string name;
    std::string settings;
    std::string body;
    int status;
    std::string routeGiven;
    std::string route;
    std::string userData;
  } cases[] = {
      {"known route", "", "SMSCRoute=Fast\r\nUserData=ud", 200, "", "Fast", "ud"},
      {"unknown route", "", "SMSCRoute=Nowhere", 200, "", "~~invalid~~", ""},
      {"route already given", "", "SMSCRoute=COM1", 200, "Fast", "Fast", ""},
      {"given route open without route queues", "UseRouteQueues=No\r\n", "SMSCRoute=COM1", 200,
       "Fast", "COM1", ""},
      {"no route", "", "", 200, "", "", ""},
      {"route required", "SMSAccountingMustSetRoute=Yes\r\n", "UserData=ud", 200, "",
       "~~invalid~~", "ud"},
      {"route required, server failed", "SMSAccountingMustSetRoute=Yes\r\n", "SMSCRoute=Fast",
       500, "", "~~invalid~~", ""},
      {"failed call changes nothing", "", "SMSCRoute=Fast\r\nUserData=ud", 500, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.settings);
    Answer(c.body, c.status);
    const EventOutcome o = Event("SMSSend", c.routeGiven);
    // Stays 0 in every row, even for an unknown route or a failed server, so a caller has to look
    // at the route as well.
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.route, c.route);
    EXPECT_EQ(o.userData, c.userData);
  }
  const std::string log = DebugLog();
  EXPECT_NE(log.find("SMSAccountingCallback:  Unknown smscRoute=Nowhere"), std::string::npos);
  EXPECT_NE(log.find("Invalid routing information from accounting callback"), std::string::npos);
}

// Only received messages can be refused. A nonzero SMPPErrorCode becomes the result and wins over
// AcceptMessage (0x45 gives 69); a code of 0 leaves the decision to AcceptMessage, where N or no
// drops the message. For SMSOut both keys are ignored.
TEST_F(Accounting, ReceivedMessageRefusals) {
  const struct {
    std::string event;
    std::string body;
    int result;
  } cases[] = {
      {"SMSIn", "", 0},
      {"SMSIn", "AcceptMessage=N", static_cast<int>(kAccountingDropMessage)},
      {"SMSIN", "acceptmessage=no\r\n", static_cast<int>(kAccountingDropMessage)},
      {"SMSIn", "AcceptMessage=Y", 0},
      {"SMSIn", "SMPPErrorCode=0x45\r\nAcceptMessage=N", 69},
      {"SMSIn", "SMPPErrorCode=0\r\nAcceptMessage=N", static_cast<int>(kAccountingDropMessage)},
      {"SMSOut", "AcceptMessage=N\r\nSMPPErrorCode=5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + ": " + c.body);
    Answer(c.body);
    EXPECT_EQ(Event(c.event).result, c.result);
  }
}

// Changes are allowed throughout, so the event alone decides: the same answer leaves an SMSOut as
// it was and alters an SMSIn.
TEST_F(Accounting, ChangesApplyToSendAndReceivedEventsOnly) {
  Configure("SMSAccountingAllowChanges=Yes\r\n");
  Answer("Sender=Other\r\nSMPPOption_x=1");
  EventOutcome o = Event("SMSOut");
  EXPECT_EQ(o.sender, "Shop");
  EXPECT_EQ(o.smppOptions, "");
  o = Event("SMSIn");
  EXPECT_EQ(o.sender, "Other");
  EXPECT_EQ(o.smppOptions, "SMPPOption_x=1");
}

TEST_F(Accounting, LinkAndStatusFormsNameTheConnectionAndItsRoute) {
  std::string recipient = "+4470001";
  const AccountingMessage sent = TextFromBob("SMSOut", &recipient, "hi");
  // This form takes the connection from the status text: what follows "--" and its blanks is the
  // name, and what precedes it is the status. The single dash inside "SMPP - A:1" does not split
  // it. The route name is then found through the connection's RouteName.
  SMSAccountingCallbackWithRoute(sent,
                                 {.messageId = "MSG1", .statusText = "OK --   SMPP - A:1"});
  // Here the connection is passed as an argument, and its route name is looked up in the same way.
  SMSAccountingCallbackForLink(TextFromBob("SMSIn", &recipient, "hi"), {.smscReceiptId = "R1"},
                               "SMPP - A:1");
  // A status without "--" names no connection, so the whole text is the status and SMSCName has to
  // be left out rather than sent empty.
  SMSAccountingCallbackWithRoute(sent, {.messageId = "MSG2", .statusText = "Failed"});
  const std::vector<std::string> targets = Targets();
  ASSERT_EQ(targets.size(), 3u);
  const QueryItems withRoute = ParseQuery(targets[0]);
  EXPECT_EQ(ItemValue(withRoute, "Status"), "OK");
  EXPECT_EQ(ItemValue(withRoute, "SMSCName"), "SMPP%20-%20A%3A1");
  EXPECT_EQ(ItemValue(withRoute, "SMSCRouteName"), "Fast");
  const QueryItems forLink = ParseQuery(targets[1]);
  EXPECT_EQ(ItemValue(forLink, "SMSCName"), "SMPP%20-%20A%3A1");
  EXPECT_EQ(ItemValue(forLink, "SMSCRouteName"), "Fast");
  EXPECT_EQ(ItemValue(forLink, "SMSCReceiptMsgId"), "R1");
  const QueryItems noConnection = ParseQuery(targets[2]);
  EXPECT_EQ(ItemValue(noConnection, "Status"), "Failed");
  EXPECT_EQ(CountItems(noConnection, "SMSCName"), 0);
}

TEST_F(Accounting, KeepAliveReusesOneConnection) {
  const struct {
    std::string setting;
    unsigned connections;
  } cases[] = {
      {"AccountingKeepAlive=Yes\r\n", 1},
      {"AccountingKeepAlive=No\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each case gets its own peer, so its counts of requests and connections start at zero.
    ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200, "OK"); });
    ASSERT_TRUE(peer.ok());
    Configure(c.setting, peer.Url("/acct"));
    for (int i = 0; i < 3; ++i) Event("SMSOut");
    ASSERT_EQ(peer.Requests().size(), 3u);
    EXPECT_EQ(peer.ConnectionCount(), c.connections);
    const std::string connection = peer.Requests()[0].Header("Connection");
    // Compares two truths: the "close" header must be there exactly when three connections are
    // expected, that is, when keep-alive is off.
    EXPECT_EQ(connection == "close", c.connections == 3) << connection;
    // The kept connection belongs to this case's peer, which ends with the loop body, so it is
    // drained first and the next case starts without it.
    DrainAccountingKeepAlive();
  }
}

}  // namespace
