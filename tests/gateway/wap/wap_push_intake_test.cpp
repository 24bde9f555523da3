// The intake of WAP push datagrams at port 2948: notifications queued once, reports routed,
// anything else handed on. The SQL bridge is a fake module in the program folder that answers
// the MMS identifier and e-mail tracking look-ups from a fixed table.
#include "gateway/wap/wap_push_intake.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/wap/mms_services.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_bridge_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

const auto* const g_bridgeFolder = ::testing::AddGlobalTestEnvironment(new FakeBridgeFolder("fake_veldra_mmsids.so"));

// ---- WAP and MMS encodings ---------------------------------------------------------------
void Append(Bytes* out, std::initializer_list<int> octets) {
  for (int octet : octets) out->push_back(static_cast<uint8_t>(octet));
}
void AppendText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

// A WAP push PDU (transaction 0x2A, type 0x06) with the given content type encoding and the
// X-Wap-Application-Id of the MMS user agent.
Bytes Push(const Bytes& body, const Bytes& contentType = {0xBE}) {
  Bytes push = {0x2A, 0x06, static_cast<uint8_t>(contentType.size() + 2)};
  push.insert(push.end(), contentType.begin(), contentType.end());
  Append(&push, {0xAF, 0x84});
  push.insert(push.end(), body.begin(), body.end());
  return push;
}

const char* const kLocation = "http://mmsc.example.net/mms/abc123";

// An m-notification-ind as an MMS centre sends it.
Bytes Notification(const std::string& location = kLocation) {
  Bytes body;
  Append(&body, {0x8C, 0x82});  // X-Mms-Message-Type: m-notification-ind
  Append(&body, {0x98});        // X-Mms-Transaction-Id
  AppendText(&body, "tid-77");
  Append(&body, {0x8D, 0x90});  // X-Mms-MMS-Version 1.0
  const std::string from = "+447700900555/TYPE=PLMN";
  Append(&body, {0x89, static_cast<int>(from.size() + 2), 0x80});  // From, address present
  AppendText(&body, from);
  Append(&body, {0x8A, 0x80});                                // X-Mms-Message-Class: personal
  Append(&body, {0x8E, 0x02, 0x1F, 0x40});                    // X-Mms-Message-Size 8000
  Append(&body, {0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80});  // X-Mms-Expiry: relative 1 day
  Append(&body, {0x83});                                      // X-Mms-Content-Location
  AppendText(&body, location);
  return body;
}

// An m-delivery-ind for the given Message-ID and To address.
Bytes DeliveryReport(const std::string& messageId,
                     const std::string& to = "+447700900123/TYPE=PLMN") {
  Bytes body;
  Append(&body, {0x8C, 0x86, 0x8D, 0x90});
  Append(&body, {0x8B});
  AppendText(&body, messageId);
  Append(&body, {0x97});
  AppendText(&body, to);
  Append(&body, {0x85, 0x04, 0x5F, 0x10, 0x20, 0x30});  // Date
  Append(&body, {0x95, 0x81});                          // X-Mms-Status: retrieved
  return body;
}

// An m-read-orig-ind whose From is written as given (value length onwards).
Bytes ReadReport(const std::string& messageId, const Bytes& fromValue) {
  Bytes body;
  Append(&body, {0x8C, 0x88, 0x8D, 0x90});
  Append(&body, {0x8B});
  AppendText(&body, messageId);
  Append(&body, {0x89});
  body.insert(body.end(), fromValue.begin(), fromValue.end());
  Append(&body, {0x9B, 0x80});  // X-Mms-Read-Status: read
  return body;
}

SmsMessageRecord Received(const Bytes& push, const char* modem = "GsmModem1",
                          const char* phoneNumber = "+447700900001") {
  SmsMessageRecord record;
  const std::string hex = Hex(push);
  std::snprintf(record.Data, sizeof(record.Data), "%s", hex.c_str());
  std::snprintf(record.ModemName, sizeof(record.ModemName), "%s", modem);
  std::snprintf(record.PhoneNumber, sizeof(record.PhoneNumber), "%s", phoneNumber);
  std::snprintf(record.Sender, sizeof(record.Sender), "%s", "+447700900999");
  return record;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) names.push_back(entry.path().string());
  }
  return names;
}

// ---- Fixture -----------------------------------------------------------------------------
class WapPushIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\n"));
    mkdir(data_.File("LOGS").c_str(), 0770);
    SetOrlix("[ORLIX]\r\n");
    ResetDebugLogForTest();
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    PublishGatewayOptions(options);
    SetRouteInboundMMSRecorder([this](const RoutedInboundMMS& call) {
      std::lock_guard<std::mutex> lock(mutex_);
      routed_.push_back(call);
    });
  }
  void TearDown() override {
    SetWapPushHandler(nullptr);
    SetRouteInboundMMSRecorder({});
    ResetDebugLogForTest();
    PublishGatewayOptions(nullptr);
    ORLIXIniSetFilename("");
  }

  // Settings files are cached for a while; a rewritten one is dropped from the cache.
  void Rewrite(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteTextFile(path, text));
    char ignored[8];
    CachedIniGetProfileString(nullptr, nullptr, "", ignored, sizeof(ignored), path.c_str());
  }
  void SetTollan(const std::string& text) {
    Rewrite(data_.File("TOLLAN.INI"), text);
    SMSIniSetFilename(data_.File("TOLLAN.INI").c_str());
  }
  void SetOrlix(const std::string& text) {
    Rewrite(data_.File("ORLIX.INI"), text);
    ORLIXIniSetFilename(data_.File("ORLIX.INI").c_str());
  }
  // The receiving connection's own section with MMSRouting.
  void SetDefaultRoute(const std::string& route) {
    SetTollan("[TOLLAN]\r\n[" + EncodeConnectionName("GsmModem1") + "]\r\nMMSRouting=" + route +
              "\r\n");
  }
  void AddVasp(const std::string& folder, const std::string& ini) {
    const std::string path = data_.File("VASPOUT/" + folder);
    std::filesystem::create_directories(path);
    ASSERT_TRUE(WriteTextFile(path + "/VASP.INI", ini));
  }
  void AddUser(const std::string& name, bool mayReceive) {
    EXPECT_TRUE(AddUserStoreAccount(name, mayReceive));
  }
  std::string QueueFolder(const char* connection = "GsmModem1") {
    char folder[kQuillonPathSize] = "";
    EXPECT_TRUE(GetMMSInQDir(folder, connection));
    return folder;
  }
  std::string Log() { return ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG")); }
  // What the debug log gained since a case began (cases of a table share one log).
  size_t LogMark() { return Log().size(); }
  std::string LogSince(size_t mark) {
    const std::string log = Log();
    return mark < log.size() ? log.substr(mark) : "";
  }
  void ForgetRouted() {
    std::lock_guard<std::mutex> lock(mutex_);
    routed_.clear();
  }
  std::vector<RoutedInboundMMS> Routed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return routed_;
  }

  TempDir data_;
  std::mutex mutex_;
  std::vector<RoutedInboundMMS> routed_;
};

// ---- Notifications -----------------------------------------------------------------------
TEST_F(WapPushIntake, NotificationIsQueuedOnceAndItsRepeatDroppedAsDuplicate) {
  const Bytes body = Notification();
  const SmsMessageRecord message = Received(Push(body));
  const std::string folder = QueueFolder();

  ASSERT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kTakenIn);
  const std::vector<std::string> queued = FilesIn(folder);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::filesystem::path(queued[0]).extension(), ".Q");
  EXPECT_EQ(ReadTextFile(queued[0]),
            "[MMSINQ]\r\n"
            "To=+447700900001/TYPE=PLMN\r\n"
            "ModemName=GsmModem1\r\n"
            "Notification=" +
                Hex(body) +
                "\r\n"
                "ContentLocation=" +
                std::string(kLocation) + "\r\n");

  EXPECT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kTakenIn);
  EXPECT_EQ(FilesIn(folder).size(), 1u);
  const std::string log = Log();
  EXPECT_NE(log.find("Processing MMS message"), std::string::npos);
  EXPECT_NE(log.find(std::string("MMS Content-location: ") + kLocation), std::string::npos);
  EXPECT_NE(log.find("MMS Notification is a duplicate, discarding..."), std::string::npos);
  EXPECT_TRUE(Routed().empty());
}


// The queue file is a message file: an MMS centre's location and the recipient's number keep
// every control byte inside their own line.
TEST_F(WapPushIntake, NotificationValuesStayOnTheirLines) {
  const std::string location = "http://mmsc.example.net/a\tTo=evil\r\nModemName=x\x01y\x7F";
  const Bytes body = Notification(location);
  ASSERT_EQ(ProcessWAPPushMessage(Received(Push(body), "GsmModem1", "+4477\tModemName=evil")),
            WapPushOutcome::kTakenIn);
  const std::vector<std::string> queued = FilesIn(QueueFolder());
  ASSERT_EQ(queued.size(), 1u);
  const std::string text = ReadTextFile(queued[0]);
  std::vector<std::string> keys;
  for (const MessageFileLine& line : SplitMessageFileLines(text)) {
    EXPECT_EQ(line.section, "MMSINQ");
    keys.push_back(line.key);
    if (line.key == "ContentLocation") {
      EXPECT_EQ(line.value, "http://mmsc.example.net/a To=evil\\r\\nModemName=x y ");
    }
    if (line.key == "To") {
      EXPECT_EQ(line.value.rfind("+4477 ModemName=evil", 0), 0u) << line.value;
    }
    if (line.key == "ModemName") {
      EXPECT_EQ(line.value, "GsmModem1");
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"To", "ModemName", "Notification", "ContentLocation"}))
      << text;
}
TEST_F(WapPushIntake, SameLocationOnAnotherConnectionIsNoDuplicate) {
  ASSERT_EQ(ProcessWAPPushMessage(Received(Push(Notification()), "GsmModem1")),
            WapPushOutcome::kTakenIn);
  ASSERT_EQ(ProcessWAPPushMessage(Received(Push(Notification()), "GsmModem2")),
            WapPushOutcome::kTakenIn);
  EXPECT_EQ(FilesIn(QueueFolder("GsmModem1")).size(), 1u);
  EXPECT_EQ(FilesIn(QueueFolder("GsmModem2")).size(), 1u);
}

// Without a connection or a recipient number their lines are left out, and the entry lands
// in the MMSINQ folder itself.
TEST_F(WapPushIntake, NotificationWithoutConnectionOrNumberWritesOnlyTheKnownLines) {
  const Bytes body = Notification();
  ASSERT_EQ(ProcessWAPPushMessage(Received(Push(body), "", "")), WapPushOutcome::kTakenIn);
  const std::vector<std::string> queued = FilesIn(QueueFolder(""));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(ReadTextFile(queued[0]), "[MMSINQ]\r\nNotification=" + Hex(body) +
                                         "\r\nContentLocation=" + std::string(kLocation) + "\r\n");
}

// A queue entry that cannot be written fails the message, and the notification is not
// remembered: the retry must queue it rather than drop it as a duplicate.
TEST_F(WapPushIntake, UnwritableQueueFailsAndTheRetryIsQueued) {
  const std::string queueRoot = data_.File("PRIVATE/MMSINQ");
  std::filesystem::create_directories(data_.File("PRIVATE"));
  ASSERT_TRUE(WriteTextFile(queueRoot, "in the way"));
  const SmsMessageRecord message = Received(Push(Notification()));

  EXPECT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kFailed);

  std::filesystem::remove(queueRoot);
  ASSERT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kTakenIn);
  EXPECT_EQ(FilesIn(QueueFolder()).size(), 1u);
}

// The whole way in: a push received on a connection with "ReceiveMMS" is stored by the
// inbound entry and taken in by a worker, which completes the file without archiving it.
TEST_F(WapPushIntake, NotificationReceivedOverALinkEndsInTheQueueNotTheArchive) {
  SetWapPushHandler(ProcessWAPPushMessage);  // as start-up does
  SetTollan("[TOLLAN]\r\nReceiveMMS=Yes\r\n");
  OpenInboundEntryState();
  std::string sender = "+447700900999";
  std::string recipient = "+447700900001";
  std::string extra;
  const std::string data = Hex(Push(Notification()));
  ASSERT_TRUE(ProcessInboundSMS("GsmModem1", sender, recipient, "0605040B8423F0", data.c_str(), 0,
                                4, 0, true, nullptr, extra, nullptr, nullptr, nullptr));
  const std::string inbound = data_.File("SMS-IN");
  const std::vector<std::string> stored = FilesIn(inbound);
  ASSERT_EQ(stored.size(), 1u);

  InboundWorkerState worker;
  EXPECT_EQ(ProcessInboundFile(&worker, std::filesystem::relative(stored[0], inbound).string()),
            InboundFileResult::kCompleted);
  CloseInboundEntryState();

  EXPECT_TRUE(FilesIn(inbound).empty());
  const std::vector<std::string> queued = FilesIn(QueueFolder());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(ReadTextFile(queued[0]).find("ModemName=GsmModem1\r\n"), std::string::npos);
}

// ---- Datagrams handed on to the 2-way commands --------------------------------------------
struct HandedOnCase {
  const char* name;
  std::string data;  // the hex "Data=" value
  const char* logLine;
};

Bytes WithoutContentLocation() {
  Bytes body;
  Append(&body, {0x8C, 0x82, 0x98});
  AppendText(&body, "tid-1");
  return body;
}

Bytes WithContentLocation(std::initializer_list<int> value) {
  Bytes body = WithoutContentLocation();
  Append(&body, {0x83});
  Append(&body, value);
  return body;
}

std::vector<HandedOnCase> HandedOnCases() {
  return {
      HandedOnCase{"ServiceIndication", Hex(Push(Notification(), {0xAE})),
                   "Content type not processed:  application/vnd.wap.sic"},
      HandedOnCase{"ServiceIndicationAsValueLength",
                   Hex(Push(Notification(), {0x03, 0xAE, 0x81, 0xEA})),
                   "Content type not processed:  application/vnd.wap.sic"},
      HandedOnCase{
          "ContentTypeAsText",
          Hex(Push(Notification(), Bytes{'t', 'e', 'x', 't', '/', 'p', 'l', 'a', 'i', 'n', 0})),
          "Content type not processed:  text/plain"},
      HandedOnCase{"NoPushHeaders", "2A0600" + Hex(Notification()),
                   "Content type not processed:  \r\n"},
      HandedOnCase{"MissingPushType", Hex(Bytes{0x2A, 0x07, 0x03, 0xBE, 0xAF, 0x84, 0x8C, 0x82}),
                   "WAP Push header is missing"},
      HandedOnCase{"OneOctet", "2A", "WAP Push header is missing"},
      HandedOnCase{"NotHex", "2AZZ06", "WAP Push header is missing"},
      HandedOnCase{"TruncatedAfterType", "2A06", "WAP Push data missing"},
      HandedOnCase{"HeadersRunPastTheEnd", "2A0640BEAF84", "WAP Push data missing"},
      HandedOnCase{"HeadersFillEverything", "2A0603BEAF84", "WAP Push data missing"},
      HandedOnCase{"NoMessageType", Hex(Push(Bytes{0x98, 't', 0, 0x8D, 0x90})),
                   "MMS Message-type header missing"},
      HandedOnCase{"MmsTypeAsValueLengthButNoMessageType",
                   Hex(Push(Bytes{0x98, 't', 0}, {0x01, 0xBE})), "MMS Message-type header missing"},
      HandedOnCase{"SendRequest", Hex(Push(Bytes{0x8C, 0x80, 0x98, 't', 0})),
                   "MMS Message-type 128 invalid, should be m-notification-ind"},
      HandedOnCase{"NoContentLocation", Hex(Push(WithoutContentLocation())),
                   "MMS Content-location header missing"},
      HandedOnCase{"ContentLocationNotText",
                   Hex(Push(WithContentLocation({0x03, 0x41, 0x42, 0x43}))),
                   "MMS Content-location is invalid"},
      HandedOnCase{"ContentLocationEmpty", Hex(Push(WithContentLocation({0x00}))),
                   "MMS Content-location is invalid"},
      // A hex digit pair cut short stops the reading there: the push header is gone.
      HandedOnCase{"TruncatedBeforeBody", Hex(Push(Notification())).substr(0, 9),
                   "WAP Push data missing"},
  };
}

TEST_F(WapPushIntake, MalformedOrOtherPushDataIsLoggedAndLeftForTheCommands) {
  for (const HandedOnCase& c : HandedOnCases()) {
    SCOPED_TRACE(c.name);
    const size_t mark = LogMark();
    SmsMessageRecord message = Received({});
    std::snprintf(message.Data, sizeof(message.Data), "%s", c.data.c_str());
    EXPECT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kNotMms);
    EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << LogSince(mark);
  }
  EXPECT_TRUE(FilesIn(data_.File("PRIVATE/MMSINQ")).empty());
  EXPECT_TRUE(Routed().empty());
}

// ---- Reports -------------------------------------------------------------------------------
TEST_F(WapPushIntake, DeliveryReportIsRoutedWithTheLongerLocalIdentifier) {
  AddVasp("acmevasp", "[VASP]\r\nProtocol=MM7\r\n");
  const uint32_t countedBefore = GetStatCounterToday(MMSIN_MODEM);

  ASSERT_EQ(ProcessWAPPushMessage(Received(Push(DeliveryReport("rem-1")))),
            WapPushOutcome::kTakenIn);

  const std::vector<RoutedInboundMMS> routed = Routed();
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].route, "AcmeVasp");
  EXPECT_EQ(routed[0].recipient, "+447700900123");
  EXPECT_EQ(routed[0].pdu, DeliveryReport("local-receipt-identifier-0001"));
  EXPECT_EQ(GetStatCounterToday(MMSIN_MODEM), countedBefore + 1);
  const std::string log = Log();
  EXPECT_NE(log.find("Processing remote receipt id rem-1"), std::string::npos);
  EXPECT_NE(log.find("Processing local receipt id local-receipt-identifier-0001"),
            std::string::npos);
  EXPECT_NE(log.find("Routing receipt to AcmeVasp"), std::string::npos);
}

struct ReportRouteCase {
  const char* name;
  const char* messageId;     // the report's Message-ID, as the bridge knows it or not
  const char* defaultRoute;  // the connection's "MMSRouting"; null: empty
  const char* orlix;         // ORLIX.INI
  const char* route;         // the route RouteInboundMMSToVASP gets; null: not routed
  const char* logLine;
};

const ReportRouteCase kReportRoutes[] = {
    ReportRouteCase{"LocalUserWithDefaultDomain", "unknown-id", "localuser:bob",
                    "[ORLIX]\r\nDomainName=\r\nHostName=\r\n", "bob@sarvosms",
                    "Routing receipt to default route localuser:bob"},
    ReportRouteCase{"LocalUserNameInCapitals", "unknown-id", "LOCALUSER:Bob", "[ORLIX]\r\n",
                    "bob@sarvosms", "Routing receipt to default route LOCALUSER:Bob"},
    ReportRouteCase{"LocalUserWithDomainName", "unknown-id", "localuser:bob",
                    "[ORLIX]\r\nDomainName=example.org\r\nHostName=gw.example.org\r\n",
                    "bob@example.org", "Processing remote receipt id unknown-id"},
    ReportRouteCase{"LocalUserWithHostName", "unknown-id", "localuser:bob",
                    "[ORLIX]\r\nHostName=gw.example.org\r\n", "bob@gw.example.org",
                    "Processing remote receipt id unknown-id"},
    ReportRouteCase{"LocalUserWhoMayNotReceive", "unknown-id", "localuser:carol", "[ORLIX]\r\n",
                    nullptr, "Routing receipt to default route localuser:carol"},
    ReportRouteCase{"LocalUserUnknown", "unknown-id", "localuser:../dave", "[ORLIX]\r\n", nullptr,
                    "Routing receipt to default route localuser:../dave"},
    ReportRouteCase{"DefaultVasp", "unknown-id", "AcmeVasp", "[ORLIX]\r\n", "AcmeVasp",
                    "Routing receipt to default route AcmeVasp"},
    ReportRouteCase{"DefaultVaspWithoutProtocol", "unknown-id", "quietvasp", "[ORLIX]\r\n", nullptr,
                    "Missing protocol in configuration file"},
    ReportRouteCase{"DefaultRouteLeavingVaspOut", "unknown-id", "../VASPOUT/acmevasp",
                    "[ORLIX]\r\n", nullptr, "Missing protocol in configuration file"},
    ReportRouteCase{"DefaultVaspNotConfigured", "unknown-id", "nowhere", "[ORLIX]\r\n", nullptr,
                    "Missing protocol in configuration file"},
    ReportRouteCase{"StoredRecipientIsMailAddress", "rem-2", nullptr, "[ORLIX]\r\n",
                    "alice@example.com", "Processing local receipt id local-mail-0002"},
    ReportRouteCase{"StoredRouteWithoutConfiguration", "rem-3", nullptr, "[ORLIX]\r\n", nullptr,
                    "Missing configuration file"},
    ReportRouteCase{"StoredRouteMissingFallsBackToDefault", "rem-3", "localuser:bob", "[ORLIX]\r\n",
                    "bob@sarvosms", "Routing receipt to default route localuser:bob"},
    ReportRouteCase{"NoRouteAtAll", "unknown-id", nullptr, "[ORLIX]\r\n", nullptr,
                    "Processing remote receipt id unknown-id"},
};

TEST_F(WapPushIntake, ReportRoutesFromTheStoreTheSettingsAndTheUserFile) {
  AddUser("bob", true);
  AddUser("carol", false);
  AddVasp("acmevasp", "[VASP]\r\nProtocol=MM7\r\n");
  AddVasp("quietvasp", "[VASP]\r\nURL=http://127.0.0.1:1/\r\n");
  // A report routed nowhere is stored in MMS-IN for the 2-way MMS thread.
  const auto storedReports = [this] {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_.File("MMS-IN"), error)) {
      if (entry.path().extension() == ".hdr") ++count;
    }
    return count;
  };
  for (const ReportRouteCase& c : kReportRoutes) {
    SCOPED_TRACE(c.name);
    ForgetRouted();
    const size_t storedBefore = storedReports();
    const size_t mark = LogMark();
    SetDefaultRoute(c.defaultRoute != nullptr ? c.defaultRoute : "");
    SetOrlix(c.orlix);

    EXPECT_EQ(ProcessWAPPushMessage(Received(Push(DeliveryReport(c.messageId)))),
              WapPushOutcome::kTakenIn);

    const std::vector<RoutedInboundMMS> routed = Routed();
    const std::string log = LogSince(mark);
    if (c.route == nullptr) {
      EXPECT_TRUE(routed.empty());
      EXPECT_EQ(log.find("ParseInboundMMS failed"), std::string::npos);
      EXPECT_EQ(storedReports(), storedBefore + 1);
    } else {
      ASSERT_EQ(routed.size(), 1u);
      EXPECT_EQ(routed[0].route, c.route);
    }
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  }
}

// A report that can be neither handed on nor stored is never taken in: the inbound worker
// keeps it for a later attempt, which stores it once the folder can be written.
TEST_F(WapPushIntake, ReportThatCannotBeStoredIsKeptForALaterAttempt) {
  ASSERT_TRUE(WriteTextFile(data_.File("MMS-IN"), "in the way"));
  const SmsMessageRecord message = Received(Push(DeliveryReport("unknown-id")));

  EXPECT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kFailed);

  std::filesystem::remove(data_.File("MMS-IN"));
  ASSERT_EQ(ProcessWAPPushMessage(message), WapPushOutcome::kTakenIn);
  size_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_.File("MMS-IN"))) {
    if (entry.path().extension() == ".hdr") ++stored;
  }
  EXPECT_EQ(stored, 1u);
}

// A report answering a mail sent through the gateway goes back to that mail's sender, with
// its subject, message identifier and references.
TEST_F(WapPushIntake, ReadReportFromATrackedPhoneGoesToTheMailSender) {
  SetOrlix("[ORLIX]\r\nSMSEMailTrackSender=Yes\r\nSMSEMailSender=+447700900001\r\n");
  const std::string from = "+447700900555/TYPE=PLMN";
  Bytes fromValue = {static_cast<uint8_t>(from.size() + 2), 0x80};
  AppendText(&fromValue, from);

  ASSERT_EQ(ProcessWAPPushMessage(Received(Push(ReadReport("unknown-id", fromValue)))),
            WapPushOutcome::kTakenIn);

  const std::vector<RoutedInboundMMS> routed = Routed();
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].route, "bob@mail.example.com");
  EXPECT_EQ(routed[0].subject, "Quarterly figures");
  EXPECT_EQ(routed[0].messageId, "<m1@mail.example.com>");
  EXPECT_EQ(routed[0].references, "<m0@mail.example.com>");
}

// ---- The e-mail look-up's address decoding --------------------------------------------------
struct MailLookupCase {
  const char* name;
  Bytes pdu;
  bool found;
};

Bytes EncodedFrom(const std::string& text, int charset) {
  // value length, address present, value length, charset, text
  Bytes value = {static_cast<uint8_t>(text.size() + 5), 0x80, static_cast<uint8_t>(text.size() + 2),
                 static_cast<uint8_t>(charset)};
  AppendText(&value, text);
  return value;
}

Bytes PlainFrom(const std::string& text) {
  Bytes value = {static_cast<uint8_t>(text.size() + 2), 0x80};
  AppendText(&value, text);
  return value;
}

std::vector<MailLookupCase> MailLookupCases() {
  return {
      MailLookupCase{"DeliveryReportTo", DeliveryReport("x", "+447700900555/TYPE=PLMN"), true},
      MailLookupCase{"DeliveryReportToOtherPhone", DeliveryReport("x", "+447700900556"), false},
      MailLookupCase{"ReadReportPlainFrom", ReadReport("x", PlainFrom("+447700900555/TYPE=PLMN")),
                     true},
      MailLookupCase{"ReadReportFromWithCharset",
                     ReadReport("x", EncodedFrom("+447700900555", 0xEA)), true},
      MailLookupCase{"ReadReportInsertAddressToken", ReadReport("x", Bytes{0x01, 0x81}), false},
      MailLookupCase{"ReadReportFromCutShort", ReadReport("x", Bytes{0x1E, 0x80, '+', '4'}), false},
      MailLookupCase{"NoAddressAtAll", Bytes{0x8C, 0x88, 0x8D, 0x90}, false},
  };
}

TEST_F(WapPushIntake, MailLookupDecodesTheAddressAndFindsOnlyTheTrackedPhone) {
  SetOrlix("[ORLIX]\r\nSMSEMailTrackSender=Yes\r\nSMSEMailSender=+447700900001\r\n");
  for (const MailLookupCase& c : MailLookupCases()) {
    SCOPED_TRACE(c.name);
    std::string email, subject, messageId, references;
    EXPECT_EQ(CheckSMSEMailLookup(Received({}), c.pdu.data(), c.pdu.size(), &email, &subject,
                                  &messageId, &references),
              c.found);
    EXPECT_EQ(email, c.found ? "bob@mail.example.com" : "");
  }
}

// ---- The Message-ID rewrite ------------------------------------------------------------------
struct RewriteCase {
  const char* name;
  Bytes pdu;
  std::string localId;
  size_t capacity;
  bool replaced;
  Bytes expected;  // the PDU afterwards
};

Bytes WithIdAfterContentType() {
  Bytes pdu = {0x8C, 0x86, 0x84, 0xA3, 0x8B};
  AppendText(&pdu, "rem-1");
  return pdu;
}

std::vector<RewriteCase> RewriteCases() {
  return {
      RewriteCase{"Longer", DeliveryReport("rem-1"), "local-receipt-identifier-0001", 8192, true,
                  DeliveryReport("local-receipt-identifier-0001")},
      RewriteCase{"Shorter", DeliveryReport("remote-identifier-9"), "L9", 8192, true,
                  DeliveryReport("L9")},
      RewriteCase{"FitsExactly", DeliveryReport("r"), "rr", DeliveryReport("rr").size(), true,
                  DeliveryReport("rr")},
      RewriteCase{"WouldOutgrowTheBuffer", DeliveryReport("r"), "rrr", DeliveryReport("rr").size(),
                  false, DeliveryReport("r")},
      RewriteCase{"NoMessageId", Bytes{0x8C, 0x86, 0x95, 0x81}, "x", 8192, false,
                  Bytes{0x8C, 0x86, 0x95, 0x81}},
      RewriteCase{"MessageIdAfterContentType", WithIdAfterContentType(), "x", 8192, false,
                  WithIdAfterContentType()},
  };
}

TEST_F(WapPushIntake, MessageIdRewriteStaysWithinTheBuffer) {
  for (const RewriteCase& c : RewriteCases()) {
    SCOPED_TRACE(c.name);
    Bytes pdu = c.pdu;
    EXPECT_EQ(ReplaceMMSMessageId(&pdu, c.localId, c.capacity), c.replaced);
    EXPECT_EQ(pdu, c.expected);
  }
}

}  // namespace
