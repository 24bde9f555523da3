// The inbound entry: one table of received messages, each with its settings, run through
// ProcessInboundSMS and checked for the files it leaves (folder, extension, exact text), the
// event it sets, the counters it moves and its result; then the wildcard table.
//
// Every case starts from an empty data folder on a fixed manual clock, so log file names and
// counter slots are known; the file list covers every message file and temporary anywhere
// under the data folder, so a stray or half-written file fails the case.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <string>
#include <vector>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/udh.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/routing/wildcard.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Used as the connection of most calls, as the settings section and as the key of the connection's
// counter, so all three must agree.
constexpr const char* kEntryConnection = "SMPP - a:1";
// The manual clock's day, as the daily logs name it.
constexpr const char* kToday = "20240305";

// The arguments of one call, in the order ProcessInboundSMS takes them. A case names just what
// differs from a plain text message. Designated initialisers must follow the order of declaration,
// so moving a member breaks the table.
struct Call {
  // With a null connection the file has no ModemName line, and the settings of the connection's
  // section, such as ReRouteReceived, do not apply.
  const char* connection = kEntryConnection;
  // The connection's prefix rules may rewrite both numbers, and the caller sees the result. With
  // "0:+44" the sender 07700 becomes +447700; an empty prefix as in ":+1" simply adds in front, so
  // 555 becomes +1555.
  std::string sender = "+15550001";
  std::string recipient = "+15550002";
  // The message's user data header as hex text. "050003A70302" marks segment 2 of 3 with reference
  // A7, which a re-routed file carries in its name as "-a7-3-2".
  const char* udh = nullptr;
  // Written to the file on a single line: CR and LF become the two-character texts "\r" and "\n",
  // so the data cannot start a key of its own. Text beyond 8191 characters is cut.
  std::string data = "hello";
  uint8_t pid = 0;
  // Like pid, written only when it is not zero, in hex without leading zeros: 0x08 gives "dcs=8"
  // and 0xF5 gives "dcs=F5".
  uint8_t dcs = 0;
  // The receipt status bits count only together with kSmsFlagIsReceipt. When two are set one line
  // is written: failed goes before delivered, and in transit goes before delivered. The bits that
  // request receipts need no such partner.
  unsigned flags = 0;
  bool binary = false;
  // Decides the extension of a report in the inbound folder: empty text leaves it an ordinary "in"
  // file, an identifier makes it "rec", and an identifier together with the ResolveReceiptID
  // option makes it "rct".
  const char* receiptId = nullptr;
  // Options separated by semicolons; blanks after ";" and "=" are skipped. RouteToLocalUser given
  // here takes precedence over the connection's RouteLocal.
  std::string extra = "";
  // Null and empty differ. With null, the SMPPOption_ entries in extra are taken, though only
  // those whose name has a value in [SMPPOptions]: foo=1 and bar=yes pass, while "empty=" and an
  // unlisted name do not. With empty text the argument counts as given, so extra is ignored and no
  // line is written.
  const char* smppOptions = nullptr;
  // When given, it wins over a ServiceType option in extra.
  const char* serviceType = nullptr;
  const char* scts = nullptr;
};

// One message file the call must leave: its folder relative to the data folder (a POSIX
// pattern), its base name (pattern; any when empty), extension and whole text.
struct ExpectedFile {
  std::string folder;
  std::string extension;
  // Compared as a whole, so the order of the keys and the absence of unexpected ones are tested
  // too.
  std::string text;
  std::string name = "";
};

// Which of the two events a call sets; each case has at most one of them.
enum class Woken { kNone, kSms, kReceipt };

// Counter moves of one call.
struct Deltas {
  // Moved by both "in" and "rec" files; a "rct" file moves the receipt counter instead. Delivery
  // to a local user moves none of the three queue counters, unless a duplicate is also written to
  // SMS-IN.
  unsigned inbound = 0;  // SMSINQSIZE
  unsigned queue = 0;    // SMSQSIZE
  unsigned receipt = 0;  // SMSRCPTQSIZE
  // Counts the message once, even if a second file is written for it, and not at all when it could
  // not be stored.
  unsigned received = 1;  // SMSRECEIVED and the connection's received counter
};

// A log file (relative to the data folder) and a pattern that must be found in it.
struct LogCheck {
  std::string file;
  std::string pattern;
};

// One row of the table. The defaults describe the common outcome: the message is stored, the SMS
// event is set, the call returns true and the caller's strings are unchanged.
struct InboundCase {
  const char* name;
  std::string tollan;  // TOLLAN.INI
  Call call;
  std::vector<ExpectedFile> files;
  // The SMS event is also set when the message went to the outbound queue or to a local user, so
  // those rows keep the default.
  Woken event = Woken::kSms;
  Deltas deltas = {};
  bool result = true;
  std::vector<LogCheck> logs = {};
  // The extra parameters after the call: "" = unchanged, "msgid" = "SMSCMsgId=" + the
  // first file's base name.
  std::string extraAfter = "";
  std::string senderAfter = "";  // "" = unchanged
  std::string recipientAfter = "";
  // Names the user's folder in lower case: a setting of "Alice" still finds USERS/alice, while the
  // RouteToLocalUser line keeps the spelling of the setting.
  const char* receiver = nullptr;     // account whose RECV.FLG exists
  // Makes creating the inbound file fail, the one outcome where the call returns false and sets no
  // event.
  bool inboundFolderIsFile = false;   // a regular file where SMS-IN should be
  // With the user name "../x", the path USERS/../x leads to this marker. The marker exists, so
  // only the name itself can disqualify the user.
  const char* markerOutside = nullptr;  // a RECV.FLG planted outside USERS (folder name)
};

// GoogleTest finds this by its name and uses it to print a failing parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const InboundCase& c, std::ostream* out) { *out << c.name; }

// Creates the folders along the path, then the file.
bool WriteFileMakingFolders(const std::string& path, const std::string& text) {
  std::error_code ignored;
  // An error here needs no handling of its own, as the write below then fails and is reported.
  fs::create_directories(fs::path(path).parent_path(), ignored);
  return WriteTextFile(path, text);
}

const std::string kConn = std::string("[") + kEntryConnection + "]\r\n";
// The two number lines for the default sender and recipient. Rows that change either number have
// to spell the lines out.
const std::string kBase = "Sender=+15550001\r\nPhoneNumber=+15550002\r\n";

// The rows also fix which setting wins. A local user goes before ReRouteReceived, yet a WAP push
// on a connection with ReceiveMMS=Yes skips the local user and stays in SMS-IN. A RouteLocal value
// starting with "ReRouteReceived-" names a route instead of a user, and "~smsin" means the inbound
// folder. DuplicateUserMessagesFor2Way adds a marked second file in SMS-IN;
// DuplicateUserReceiptsFor2Way does so for receipts only.
std::vector<InboundCase> Cases() {
  return {
      {.name = "NoConnectionIsPlainInboundWithoutModemName",
       .tollan = kConn + "ReRouteReceived=Yes\r\nInSenderPrefixConvert=:+9\r\n",
       .call = {.connection = nullptr},
       .files = {{"SMS-IN/", "in", "[SMS-IN]\r\n" + kBase + "Data=hello\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "ConnectionNameGivesModemName",
       .tollan = "",
       .call = {},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "ReRouteReceivedYesGoesToAnyRoute",
       .tollan = kConn + "ReRouteReceived=yes\r\n",
       .call = {.extra = "x=1"},
       .files = {{"Q/", "req",
                  "[SMS]\r\n" + kBase +
                      "Data=hello\r\nSubmitUser=ReRouteReceived-SMPP - a:1\r\n"}},
       .deltas = {.queue = 1},
       .extraAfter = "msgid"},
      {.name = "RouteLocalReRouteReceivedNamesTheRoute",
       .tollan = kConn + "RouteLocal=ReRouteReceived-R\r\n",
       .call = {},
       .files = {{"Q/RT_-_R_-_/", "req",
                  "[SMS]\r\nSMSCRoute=R\r\n" + kBase +
                      "Data=hello\r\nSubmitUser=ReRouteReceived-SMPP - a:1\r\n"}},
       .deltas = {.queue = 1},
       .extraAfter = "msgid"},
      {.name = "SegmentReRoutedAsSegmentFile",
       .tollan = kConn + "ReRouteReceived=R\r\n",
       .call = {.udh = "050003A70302", .data = "part"},
       .files = {{"Q/RT_-_R_-_/", "req",
                  "[SMS]\r\nSMSCRoute=R\r\n" + kBase +
                      "UDH=050003A70302\r\nData=part\r\nSubmitUser=ReRouteReceived-SMPP - a:1\r\n",
                  "SAR-\\+15550001-a7-3-2"}},
       .deltas = {.queue = 1},
       .extraAfter = "msgid"},
      {.name = "WapPushToReceiveMMSConnectionSkipsTheLocalUser",
       .tollan = kConn + "RouteLocal=alice\r\nReceiveMMS=Yes\r\n",
       .call = {.udh = "0605040B8423F0", .data = "0102", .dcs = 0xF5, .binary = true},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "UDH=0605040B8423F0\r\ndcs=F5\r\nData=0102\r\nBinary=1\r\n"}},
       .deltas = {.inbound = 1},
       .receiver = "alice"},
      {.name = "WapPushWithoutReceiveMMSGoesToTheLocalUser",
       .tollan = kConn + "RouteLocal=alice\r\n",
       .call = {.udh = "0605040B8423F0", .data = "0102", .binary = true},
       .files = {{"USERS/alice/Q/[0-9A-F]{8}/", "req",
                  "[SMS]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "UDH=0605040B8423F0\r\nData=0102\r\nBinary=1\r\nRouteToLocalUser=alice\r\n"}},
       .receiver = "alice"},
      {.name = "ReportWithoutIdentifierIsInboundWithReceiptKeys",
       .tollan = "",
       .call = {.flags = kSmsFlagIsReceipt | kSmsFlagReceiptDelivered | kSmsFlagReceiptFailed,
                .receiptId = ""},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptFailed=Yes\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "ReportWithIdentifierIsRecAndWakesTheReceiptThread",
       .tollan = "",
       .call = {.flags = kSmsFlagIsReceipt | kSmsFlagReceiptIntransit | kSmsFlagReceiptDelivered,
                .receiptId = "7"},
       .files = {{"SMS-IN/", "rec",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptIntransit=Yes\r\nReceiptMessageId=7\r\n"}},
       .event = Woken::kReceipt,
       .deltas = {.inbound = 1}},
      {.name = "ReceiptFlagsWithoutReportBitWriteNoReceiptKeys",
       .tollan = "",
       .call = {.flags = kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested |
                         kSmsFlagReceiptDelivered,
                .receiptId = "7"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptRequested=Yes\r\nNonDelReceiptRequested=Yes\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "ResolveReceiptIDGivesRct",
       .tollan = "",
       .call = {.flags = kSmsFlagIsReceipt | kSmsFlagReceiptDelivered,
                .receiptId = "ab12",
                .extra = "ReceivedSMSC=smsc1; ResolveReceiptID= yes"},
       .files = {{"SMS-IN/", "rct",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptDelivered=Yes\r\nReceiptMessageId=ab12\r\n"
                      "ReceivedSMSC=smsc1\r\n"}},
       .event = Woken::kReceipt,
       .deltas = {.receipt = 1}},
      {.name = "PidAndDcsOnlyWhenNotZero",
       .tollan = "",
       .call = {.pid = 0x7F, .dcs = 0x08},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "pid=7F\r\ndcs=8\r\nData=hello\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "LineBreakInDataStaysOnOneLine",
       .tollan = "",
       .call = {.data = "one\r\ntwo\nSMSCRoute=x"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=one\\r\\ntwo\\nSMSCRoute=x\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "PeerValuesCannotForgeKeyLines",
       .tollan = "",
       .call = {.sender = "+1\r\nRouteToLocalUser=bob\tx",
                .extra = "ReceivedSMSC=s\tc",
                .serviceType = "WAP\nSMSCRoute=R",
                .scts = "24\r030510"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n"
                  "Sender=+1\\r\\nRouteToLocalUser=bob x\r\nPhoneNumber=+15550002\r\n"
                  "SCTS=24\\r030510\r\nData=hello\r\nServiceType=WAP\\nSMSCRoute=R\r\n"
                  "ReceivedSMSC=s c\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "DataCutAt8191Characters",
       .tollan = "",
       .call = {.data = std::string(9000, 'd')},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=" +
                      std::string(8191, 'd') + "\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "OptionsServiceTypeSmppOptionsAndScts",
       .tollan = "[SMPPOptions]\r\nfoo=1\r\nbar=yes\r\nempty=\r\n",
       .call = {.extra = "servicetype= WAP;SMPPOption_foo=1; SMPPOption_bar= 2;"
                         "SMPPOption_empty=3;SMPPOption_other=4",
                .scts = "240305101500"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "SCTS=240305101500\r\nData=hello\r\nServiceType=WAP\r\n"
                      "SMPPOptions=SMPPOption_foo=1; SMPPOption_bar=2\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "GivenSmppOptionsAndServiceTypeWinOverTheOptions",
       .tollan = "[SMPPOptions]\r\nfoo=1\r\n",
       .call = {.extra = "ServiceType=WAP;SMPPOption_foo=1",
                .smppOptions = "",
                .serviceType = "CMT"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nServiceType=CMT\r\n"}},
       .deltas = {.inbound = 1}},
      {.name = "PrefixRulesRewriteSenderAndRecipient",
       .tollan = kConn + "InSenderPrefixConvert=0:+44,00:+\r\nInRecipPrefixConvert=:+1\r\n",
       .call = {.sender = "07700", .recipient = "555"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\nSender=+447700\r\n"
                  "PhoneNumber=+1555\r\nData=hello\r\n"}},
       .deltas = {.inbound = 1},
       .senderAfter = "+447700",
       .recipientAfter = "+1555"},
      {.name = "LocalUserWithReceiveMarkerGetsTheMessage",
       .tollan = kConn + "RouteLocal=Alice\r\nReRouteReceived=Yes\r\n",
       .call = {.flags = kSmsFlagReceiptRequested},
       .files = {{"USERS/alice/Q/[0-9A-F]{8}/", "req",
                  "[SMS]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptRequested=Yes\r\nRouteToLocalUser=Alice\r\n"}},
       .logs = {{"USERS/alice/SMS-" + std::string(kToday) + ".LOG",
                 ",Alice,SMSReceive,\\+15550002,\\+15550001,[^,]+,Text,Sender=\\+15550001"},
                {"LOGS/SMSOUT-" + std::string(kToday) + ".LOG", "OK -- LocalUser:Alice"}},
       .receiver = "alice"},
      {.name = "RouteToLocalUserOptionOverridesRouteLocal",
       .tollan = kConn + "RouteLocal=bob\r\n",
       .call = {.extra = "RouteToLocalUser=alice"},
       .files = {{"USERS/alice/Q/[0-9A-F]{8}/", "req",
                  "[SMS]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\nRouteToLocalUser=alice\r\n"}},
       .receiver = "alice"},
      {.name = "LocalUserWithoutReceiveMarkerIsNotGivenTheMessage",
       .tollan = kConn + "RouteLocal=bob\r\n",
       .call = {},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\n"}},
       .deltas = {.inbound = 1},
       .receiver = "alice"},
      {.name = "DuplicateUserMessagesFor2WayWritesASecondInboundFile",
       .tollan = "[TOLLAN]\r\nDuplicateUserMessagesFor2Way=Yes\r\n" + kConn + "RouteLocal=alice\r\n",
       .call = {},
       .files = {{"USERS/alice/Q/[0-9A-F]{8}/", "req",
                  "[SMS]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\nRouteToLocalUser=alice\r\n"},
                 {"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nDuplicateMessageFor2Way=Yes\r\n"}},
       .deltas = {.inbound = 1},
       .logs = {{"LOGS/SMSDEBUG.LOG", "Debug:  Duplicating message \\(a\\)"}},
       .receiver = "alice"},
      {.name = "DuplicateUserReceiptsFor2WayCopiesOnlyReceipts",
       .tollan = "[TOLLAN]\r\nDuplicateUserReceiptsFor2Way=Yes\r\n" + kConn + "RouteLocal=alice\r\n",
       .call = {.flags = kSmsFlagIsReceipt | kSmsFlagReceiptDelivered, .receiptId = "9"},
       .files = {{"USERS/alice/Q/[0-9A-F]{8}/", "req",
                  "[SMS]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptDelivered=Yes\r\nReceiptMessageId=9\r\n"
                      "RouteToLocalUser=alice\r\n"},
                 {"SMS-IN/", "rec",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase +
                      "Data=hello\r\nReceiptDelivered=Yes\r\nReceiptMessageId=9\r\n"
                      "DuplicateMessageFor2Way=Yes\r\n"}},
       .event = Woken::kReceipt,
       .deltas = {.inbound = 1},
       .receiver = "alice"},
      {.name = "DuplicateUserReceiptsFor2WayLeavesPlainMessagesAlone",
       .tollan = "[TOLLAN]\r\nDuplicateUserReceiptsFor2Way=Yes\r\n" + kConn + "RouteLocal=alice\r\n",
       .call = {},
       .files = {{"USERS/alice/Q/[0-9A-F]{8}/", "req",
                  "[SMS]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\nRouteToLocalUser=alice\r\n"}},
       .receiver = "alice"},
      {.name = "UnwritableInboundFolderReturnsFalseAndLeavesNoFile",
       .tollan = "",
       .call = {},
       .files = {},
       .event = Woken::kNone,
       .deltas = {.received = 0},
       .result = false,
       .logs = {{"LOGS/SMSDEBUG.LOG",
                 "ProcessInboundSMS:  Error [0-9]+ creating inbound file in /.*/SMS-IN/\r\n"},
                {"LOGS/SMSIN-" + std::string(kToday) + ".LOG",
                 ",\\+15550001,ERROR -- inbound file not written -- SMPP - a:1,"}},
       .inboundFolderIsFile = true},
      {.name = "LocalUserNameLeadingOutsideIsNotALocalUser",
       .tollan = "",
       .call = {.extra = "RouteToLocalUser=../x"},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\n"}},
       .deltas = {.inbound = 1},
       .markerOutside = "x"},
      {.name = "InboundPseudoUserMeansTheInboundFolder",
       .tollan = kConn + "RouteLocal=~smsin\r\n",
       .call = {},
       .files = {{"SMS-IN/", "in",
                  "[SMS-IN]\r\nModemName=SMPP - a:1\r\n" + kBase + "Data=hello\r\n"}},
       .deltas = {.inbound = 1}},
  };
}

struct FoundFile {
  std::string folder;  // relative, ending with "/"
  std::string baseName;
  std::string extension;
  std::string text;
};

// Tells message files from the settings, markers and logs in the same folder. "TOLLAN.INI" is not
// taken for one, since it ends in ".ini" and not in ".in".
bool IsMessageFileName(const std::string& name) {
  static const char* const kEndings[] = {".in", ".req", ".rec", ".rct", ".~tmp"};
  std::string lower = name;
  // The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
  // which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* ending : kEndings) {
    const std::string e = ending;
    // The name must be longer than the ending, so a file called just ".in" is not counted.
    if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) {
      return true;
    }
  }
  return false;
}

// Sets up process-wide state for each row: the environment, folders, clock, options and settings
// file name. TearDown() takes back what would otherwise point at members of a finished test.
class InboundEntry : public ::testing::TestWithParam<InboundCase> {
 protected:
  void SetUp() override {
    // The variables are set before the folder state is reset, so that the folders are worked out
    // anew from this test's data folder.
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    ResetSpoolDirectoryStateForTest();
    clock_.SetLocal(2024, 3, 5, 10, 15, 0);
    InstallClock(&clock_);
    auto options = std::make_shared<GatewayOptions>();
    // Some rows look for lines in LOGS/SMSDEBUG.LOG, which need debugging switched on.
    options->debug = true;
    PublishGatewayOptions(options);
    ResetDebugLogForTest();
    OpenInboundEntryState();
  }

  void TearDown() override {
    CloseInboundEntryState();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    InstallClock(nullptr);
    SMSIniSetFilename("");
  }

  // Called for every row, even with empty text, so the settings come from this test's folder and
  // not from an earlier one.
  void UseTollan(const std::string& text) {
    const std::string path = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(path, text));
    SMSIniSetFilename(path.c_str());
  }

  // Every message file and temporary under the data folder.
  std::vector<FoundFile> MessageFiles() const {
    std::vector<FoundFile> found;
    // Searches the entire data folder, so a file written to an unexpected place counts as well.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (!IsMessageFileName(name)) continue;
      FoundFile file;
      const std::string relative = fs::relative(entry.path(), dir_.path()).string();
      // Cutting the name off the relative path leaves the folder with its closing slash, the form
      // the expected patterns use.
      file.folder = relative.substr(0, relative.size() - name.size());
      // Splits at the last dot. A temporary gets the extension "~tmp", which no row expects, so
      // one left behind makes the file count wrong.
      const size_t dot = name.rfind('.');
      file.baseName = name.substr(0, dot);
      file.extension = name.substr(dot + 1);
      file.text = ReadTextFile(entry.path().string());
      found.push_back(file);
    }
    return found;
  }

  TempDir dir_;
  ManualClock clock_;
};

// Prepares the folder, takes the counters, makes one call and then checks files, events, counters,
// the caller's strings and the logs. The markers and the blocking file must be in place before the
// call.
TEST_P(InboundEntry, StoresTheMessageAsExpected) {
  const InboundCase& c = GetParam();
  UseTollan(c.tollan);
  if (c.receiver != nullptr) {
    ASSERT_TRUE(
        WriteFileMakingFolders(dir_.File(std::string("USERS/") + c.receiver + "/RECV.FLG"), ""));
  }
  if (c.markerOutside != nullptr) {
    ASSERT_TRUE(WriteFileMakingFolders(dir_.File(std::string(c.markerOutside) + "/RECV.FLG"), ""));
  }
  if (c.inboundFolderIsFile) {
    ASSERT_TRUE(WriteTextFile(dir_.File("SMS-IN"), "not a folder"));
  }

  // Counters are compared by their difference, so values left by other tests in the process do not
  // matter.
  const uint32_t inBefore = GetStatCounterToday(SMSINQSIZE);
  const uint32_t queueBefore = GetStatCounterToday(SMSQSIZE);
  const uint32_t receiptBefore = GetStatCounterToday(SMSRCPTQSIZE);
  const uint32_t receivedBefore = GetStatCounterToday(SMSRECEIVED);
  const uint32_t linkBefore = GetLinkCounterToday(kEntryConnection, kLinkCounterReceived);

  // The call works on copies because the entry may change sender, recipient and extra; c.call
  // keeps the original values for the comparison at the end.
  Call call = c.call;
  std::string extra = call.extra;
  const bool result = ProcessInboundSMS(
      call.connection, call.sender, call.recipient, call.udh, call.data.c_str(), call.pid,
      call.dcs, call.flags, call.binary, call.receiptId, extra, call.smppOptions,
      call.serviceType, call.scts);
  EXPECT_EQ(result, c.result);

  // Files: exactly the expected ones, in any order.
  std::vector<FoundFile> found = MessageFiles();
  // Comparing the counts first means that a surplus file fails the row even if every expected one
  // is there.
  ASSERT_EQ(found.size(), c.files.size());
  std::string firstBaseName;
  for (const ExpectedFile& want : c.files) {
    // The search goes by folder and extension only. The text is compared afterwards, so a wrong
    // text is shown as a difference and not as a missing file.
    auto match = std::find_if(found.begin(), found.end(), [&](const FoundFile& f) {
      return RegexMatch(f.folder, want.folder) && f.extension == want.extension;
    });
    // Has to stop the test, as the lines below read through the iterator.
    ASSERT_NE(match, found.end()) << "no ." << want.extension << " file in " << want.folder;
    EXPECT_EQ(match->text, want.text) << match->folder << match->baseName;
    if (!want.name.empty()) {
      EXPECT_TRUE(RegexMatch(match->baseName, want.name)) << match->baseName;
    }
    if (firstBaseName.empty()) firstBaseName = match->baseName;
    // Each found file is used once, so two expected files cannot both be satisfied by the same
    // one.
    found.erase(match);
  }

  // Events.
  EXPECT_EQ(WaitForEvent(g_Gateway.inboundSmsEvent, 0), c.event == Woken::kSms);
  // The zero timeout only asks whether the event is set. Both events are checked in every row, so
  // waking the wrong one fails as well.
  EXPECT_EQ(WaitForEvent(g_Gateway.inboundReceiptEvent, 0), c.event == Woken::kReceipt);

  // Counters.
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE) - inBefore, c.deltas.inbound);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE) - queueBefore, c.deltas.queue);
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE) - receiptBefore, c.deltas.receipt);
  EXPECT_EQ(GetStatCounterToday(SMSRECEIVED) - receivedBefore, c.deltas.received);
  // A call without a connection has no connection counter to compare.
  if (call.connection != nullptr) {
    EXPECT_EQ(GetLinkCounterToday(kEntryConnection, kLinkCounterReceived) - linkBefore,
              c.deltas.received);
  }

  // The caller's values.
  if (c.extraAfter == "msgid") {
    // A re-routed message reports the base name of its queued file, without the extension, and
    // this replaces what extra held before: "x=1" is gone afterwards.
    EXPECT_EQ(extra, "SMSCMsgId=" + firstBaseName);
  } else {
    // Options read from extra stay in the caller's string.
    EXPECT_EQ(extra, c.call.extra);
  }
  EXPECT_EQ(call.sender, c.senderAfter.empty() ? c.call.sender : c.senderAfter);
  EXPECT_EQ(call.recipient, c.recipientAfter.empty() ? c.call.recipient : c.recipientAfter);

  CloseSMSInLog();
  CloseSMSOutLog();
  CloseUserSMSLog();
  for (const LogCheck& log : c.logs) {
    const std::string text = ReadTextFile(dir_.File(log.file));
    // The pattern may match anywhere in the log, unlike the folder and name checks above.
    EXPECT_TRUE(RegexSearch(text, log.pattern)) << log.file << ":\n" << text;
  }
  if (c.markerOutside != nullptr) {
    // No queue folder may appear outside USERS, even though the message itself was stored in
    // SMS-IN.
    EXPECT_FALSE(fs::exists(dir_.File(std::string(c.markerOutside) + "/Q")));
  }
}

// GoogleTest uses the row's name as part of the test name, so it must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InboundEntry, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<InboundCase>& info) {
                           return std::string(info.param.name);
                         });

// The wildcard rules of the inbound routing lines, 2-way keywords and route filters.
struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(InboundEntry, WildcardMatchTable) {
  // Letter case is ignored, "*" may stand for nothing, and "?" needs exactly one character. Each
  // "*" jumps to the first place where the next piece fits: "*c*d" on "abxcyd" finds "c", then "d"
  // at the end, and matches. "*ab" on "abxab" stops at the first "ab" and leaves "xab" over, so it
  // fails.
  const WildcardCase cases[] = {
      {"ab*", "abcd", true},
      {"*c*d", "abxcyd", true},
      {"ab", "abc", false},
      {"a*", "a", true},
      {"A?C", "abc", true},
      {"*ab", "abxab", false},  // the first "ab" is taken; no backtracking
      {"+44*", "+447700900123", true},
      {"+44*", "+4", false},
      {"", "", true},
      {"*", "", true},
      {"?", "", false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

// The header parser the inbound entry relies on for segments and WAP push ports.
TEST(InboundEntry, ParseUDHConcatTable) {
  // The result tells only whether a valid segment element was found. The other values are checked
  // in every row, because ports are filled in even when the result is false.
  struct UdhCase {
    const char* udh;
    bool result;
    uint16_t reference;
    uint8_t total;
    uint8_t sequence;
    uint16_t destination;
    uint16_t source;
  };
  // The first octet is the header length; elements follow as identifier, length and data. In
  // "050003A70201" element 00 has 3 octets: reference A7, total 2, sequence 1. Element 08 carries
  // a reference of two octets, as in BEEF. Element 05 holds two 16-bit ports: 0B84 is 2948 and
  // 23F0 is 9200. A sequence of 0 makes the result false but still leaves the reference and total
  // set.
  const UdhCase cases[] = {
      {"050003A70201", true, 0xA7, 2, 1, 0, 0},
      {"0605040B8423F0", false, 0, 0, 0, 2948, 9200},
      {"060804BEEF0302", true, 0xBEEF, 3, 2, 0, 0},
      {"0B0504158200000003A70201", true, 0xA7, 2, 1, 0x1582, 0},
      {"0404020B84", false, 0, 0, 0, 0, 0},     // 8-bit ports are not recognised
      {"050003A70200", false, 0xA7, 2, 0, 0, 0},  // sequence 0
      {"050003A7ZZ01", false, 0, 0, 0, 0, 0},     // bad hex: the element was not read whole
      {"05000", false, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0},
      {"zz", false, 0, 0, 0, 0, 0},
      {"FF0003010201", true, 1, 2, 1, 0, 0},      // a length beyond the text reads what is there
  };
  for (const UdhCase& c : cases) {
    // The start value 99 appears in no row, so an output the parser leaves untouched shows up as a
    // mismatch, also in the rows that fail.
    uint16_t reference = 99;
    uint8_t total = 99;
    uint8_t sequence = 99;
    uint16_t destination = 99;
    uint16_t source = 99;
    EXPECT_EQ(ParseUDHConcat(c.udh, &reference, &total, &sequence, &destination, &source), c.result)
        << c.udh;
    EXPECT_EQ(reference, c.reference) << c.udh;
    EXPECT_EQ(total, c.total) << c.udh;
    EXPECT_EQ(sequence, c.sequence) << c.udh;
    EXPECT_EQ(destination, c.destination) << c.udh;
    EXPECT_EQ(source, c.source) << c.udh;
  }
  // A null header is accepted and finds nothing, and each output may be null when the caller does
  // not need it.
  EXPECT_FALSE(ParseUDHConcat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // A header of more than 149 octets is read up to 149: an element beyond is not seen.
  std::string longHeader = "FF";
  for (int i = 0; i < 74; ++i) longHeader += "2400";  // 148 octets of empty unknown elements
  // The 74 empty elements of two octets take up 148, so the segment element begins right at the
  // limit and its reference, total and sequence lie beyond it. Read in full, it would be valid:
  // reference 1, total 2, sequence 1.
  EXPECT_FALSE(ParseUDHConcat((longHeader + "000301020100").c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr));
}

// Without the SQL bridge's tracking (or with "SMSEMailTrackSender" off) no address is found,
// and stale outputs of the caller are cleared.
TEST(InboundEntry, SMSEMailLookupWithoutTrackingFindsNothing) {
  TempDir dir;
  const std::string orlix = dir.File("ORLIX.INI");
  // The configured SMSEMailSender equals the first number passed below, so the lookup does not
  // fail merely because the numbers differ.
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nSMSEMailSender=+15550009\r\n"));
  ORLIXIniSetFilename(orlix.c_str());
  // All four outputs start with old text, which shows that a failed lookup empties them instead of
  // leaving them as they were.
  std::string email = "old@example.org";
  std::string subject = "old";
  std::string messageId = "old";
  std::string references = "old";
  EXPECT_FALSE(SMSEMailLookupEMail("+15550009", "+15550001", &email, &subject, &messageId,
                                   &references));
  EXPECT_EQ(email, "");
  EXPECT_EQ(subject, "");
  EXPECT_EQ(messageId, "");
  EXPECT_EQ(references, "");
  // Keeps later tests from reading settings through the name of this test's file.
  ORLIXIniSetFilename("");
}

}  // namespace
