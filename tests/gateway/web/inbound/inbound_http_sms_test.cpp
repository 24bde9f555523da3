// Messages handed in at "/INBOUNDSMS/" through the web port's request steps and the device
// port's connection loop, without a running program: which connection takes each message,
// what reaches the inbound folder (read back with the message-file reader), which messages
// are dropped and why, receipts from companion devices, and the answer the sender gets.
//
// Subtle: the program folder of this process holds no SQL module, so no id is ever known as
// received here; the duplicate rows with the module run against the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/web/inbound/inbound_request.h"
#include "gateway/web/listen/web_listener.h"
#include "foundation/http/door/door.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/gateway/web/web_answers.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

namespace fs = std::filesystem;

const std::string kOk = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";

// A non-HTTP connection comes first: its empty "ServerType" must never take a message.
const std::string kSettings =
    "[TOLLAN]\r\nDebug=Yes\r\n"
    "Modem1=SMPP - 127.0.0.1:2775\r\n"
    "Modem2=SarvoSMSModem - phoneP\r\n"
    "Modem3=SarvoSMSModem - phoneS\r\n"
    "Modem4=SarvoSMSModem - tablet\r\n"
    "Modem5=HTTP - AcmeA\r\n"
    "Modem6=HTTP - AcmeB\r\n"
    "Modem7=HTTP - AcmeC\r\n"
    "Modem8=HTTP - Json\r\n"
    "Modem9=HTTP - Xml\r\n"
    "Modem10=HTTP - Bare\r\n"
    "[SarvoSMSModem - phoneP]\r\nPhoneNumber=+447700900002\r\n"
    "[SarvoSMSModem - phoneS]\r\nSenderAddress= +4430 ,+4431\r\nPhoneNumber=+4499\r\nDeviceID=ID-S\r\n"
    "[SarvoSMSModem - tablet]\r\nDeviceName=tab-7\r\nDeviceID=ID-77\r\n"
    "[HTTP - AcmeA]\r\nServerType=acme\r\nUserName=alpha\r\nSenderAddress=+100,+101\r\n"
    "[HTTP - AcmeB]\r\nServerType=acme\r\nUserName=beta\r\nSenderAddress=+200\r\n"
    "[HTTP - AcmeC]\r\nServerType=ACME\r\n"
    "[HTTP - Json]\r\nServerType=jsonsms\r\nSenderAddress=+600\r\n"
    "[HTTP - Xml]\r\nServerType=xmlsms\r\nSenderAddress=+700\r\n"
    "[HTTP - Bare]\r\nServerType=bare\r\n";

// What a received-message file holds, as the message-file reader reads it.
struct Stored {
  std::string modem;
  std::string sender;
  std::string recipient;
  std::string data;
  std::string localUser;
  unsigned binary = 0;
  unsigned dcs = 0;
  bool operator==(const Stored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << "{" << s.modem << ", " << s.sender << " -> " << s.recipient << ", \"" << s.data << "\", user "
             << s.localUser << ", binary " << s.binary << ", dcs " << s.dcs << "}";
}

std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: gw\r\n" + headers + "\r\n";
}

std::string Post(const std::string& target, const std::string& contentType, const std::string& body,
                 const std::string& headers = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: gw\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

class InboundHttpSms : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", program_.path().c_str(), 1);
    UseInboundDataFolder(dir_);
    Configure(kSettings);
    char privateFolder[kQuillonPathSize] = "";
    GetPrivateDataDirectory(privateFolder);
    private_ = privateFolder;
    // Form fields; the folder as the type is written.
    WriteTemplate(private_ + "HTTPSMSC/acme",
                  "MsgID=id\r\nUserName=user\r\nFrom=src\r\nTo=dst\r\nText=msg\r\nDate=when\r\nData=hex\r\n"
                  "UDH=udh\r\nBinary=bin\r\n");
    // JSON; the type's folder and the file found in other letter case.
    WriteTemplate(private_ + "HTTPSMSC/JsonSMS", "Message=messages\r\nMsgID=id\r\nFrom=from\r\nTo=to\r\nText=text\r\n",
                  "template.ini");
    // XML, only in the program folder.
    WriteTemplate(program_.path() + "/HTTPSMSC/xmlsms",
                  "Message=Messages/Message\r\nFrom=Originator\r\nTo=Recipient\r\nText=Body\r\n");
  }

  void TearDown() override {
    StopDoorForTest();
    InstallClock(nullptr);
    DrainAccountingKeepAlive();
    CloseInboundEntryState();
    FreeAddressLists();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
  }

  void Configure(const std::string& settings) {
    const std::string path = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(path, settings));
    SMSIniSetFilename(path.c_str());
    Reload();
  }

  void SetTollan(const char* key, const char* value) {
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", key, value));
  }

  void Reload() {
    IniDropCache(dir_.File("TOLLAN.INI"));
    LoadGatewaySettings();
  }

  static void WriteTemplate(const std::string& folder, const std::string& keys,
                            const std::string& name = "TEMPLATE.INI") {
    fs::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/" + name, "[ReceivePush]\r\n" + keys));
  }

  // Every received-message file under the data folder (inbound folder and local users'
  // queues), sorted by text, after which the folders are emptied for the next case.
  std::vector<Stored> TakeStored() {
    std::vector<Stored> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".in" && extension != ".req")) continue;
      const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      auto record = std::make_unique<SmsMessageRecord>();
      LoadSMSMessage(fd, record.get());
      close(fd);
      all.push_back({record->ModemName, record->Sender, record->PhoneNumber, record->Data, record->RouteToLocalUser,
                     record->Binary, record->Dcs});
      fs::remove(entry.path());
    }
    std::sort(all.begin(), all.end(), [](const Stored& a, const Stored& b) { return a.data < b.data; });
    return all;
  }

  // The debug log written since the last call.
  std::string NewDebugLines() {
    const std::string log = ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"));
    std::string fresh = log.size() > logSeen_ ? log.substr(logSeen_) : "";
    logSeen_ = log.size();
    return fresh;
  }

  // One request per case: its answer, the files it left and a debug line it wrote.
  struct RequestCase {
    RequestCase(const char* name, std::string request, std::string answer, std::vector<Stored> stored,
                std::string debugLine = "")
        : name(name), request(std::move(request)), answer(std::move(answer)), stored(std::move(stored)),
          debugLine(std::move(debugLine)) {}
    const char* name;
    std::string request;
    std::string answer;
    std::vector<Stored> stored;
    std::string debugLine;
  };

  void RunCases(const std::vector<RequestCase>& cases) {
    for (const RequestCase& c : cases) {
      SCOPED_TRACE(c.name);
      NewDebugLines();
      EXPECT_EQ(DriveWebRequest(c.request), c.answer);
      EXPECT_EQ(TakeStored(), c.stored) << ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")).substr(logSeen_);
      if (!c.debugLine.empty()) {
        EXPECT_NE(NewDebugLines().find(c.debugLine), std::string::npos) << c.debugLine;
      }
    }
  }

  TempDir program_;
  TempDir dir_;
  std::string private_;
  size_t logSeen_ = 0;
};

TEST_F(InboundHttpSms, CompanionDevicesFindTheirConnectionAndRecipient) {
  const std::string from = "From=%2B4411&Text=hi";
  const std::vector<RequestCase> cases = {
      {"query of a GET, connection by its name, recipient its PhoneNumber",
       Get("/INBOUNDSMS/SarvoSMSModem?" + from, "X-SarvoSMS-DeviceName: phoneP\r\n"), kOk,
       {{"SarvoSMSModem - phoneP", "+4411", "+447700900002", "hi", "", 0, 0}}},
      {"path and device name in other letter case",
       Get("/inboundsms/sarvosmsmodem?" + from, "X-SarvoSMS-DeviceName: PHONEP\r\n"), kOk,
       {{"SarvoSMSModem - phoneP", "+4411", "+447700900002", "hi", "", 0, 0}}},
      {"SenderAddress comes before PhoneNumber and DeviceID",
       Get("/INBOUNDSMS/SarvoSMSModem?" + from, "X-SarvoSMS-DeviceName: phoneS\r\n"), kOk,
       {{"SarvoSMSModem - phoneS", "+4411", "+4430", "hi", "", 0, 0}}},
      {"by its DeviceName key, recipient its DeviceID",
       Get("/INBOUNDSMS/SarvoSMSModem?" + from, "X-SarvoSMS-DeviceName: tab-7\r\n"), kOk,
       {{"SarvoSMSModem - tablet", "+4411", "ID-77", "hi", "", 0, 0}}},
      {"by its DeviceID key", Get("/INBOUNDSMS/SarvoSMSModem?" + from, "X-SarvoSMS-DeviceID: ID-77\r\n"), kOk,
       {{"SarvoSMSModem - tablet", "+4411", "ID-77", "hi", "", 0, 0}}},
      {"a device nobody configured", Get("/INBOUNDSMS/SarvoSMSModem?" + from, "X-SarvoSMS-DeviceName: phone9\r\n"),
       kNotFoundAnswer, {}, "No routes of type SarvoSMSModem"},
      {"no device headers at all match no empty key", Get("/INBOUNDSMS/SarvoSMSModem?" + from), kNotFoundAnswer, {}},
      {"hexadecimal data when there is no text",
       Post("/INBOUNDSMS/SarvoSMSModem", "application/x-www-form-urlencoded",
            "From=%2B4412&Data=0B0504&UDH=050003010201&Binary=Yes", "X-SarvoSMS-DeviceName: phoneP\r\n"),
       kOk, {{"SarvoSMSModem - phoneP", "+4412", "+447700900002", "0B0504", "", 1, 4}}},
      {"the device's fields only: a template's names mean nothing",
       Get("/INBOUNDSMS/SarvoSMSModem?src=%2B4411&msg=hi", "X-SarvoSMS-DeviceName: phoneP\r\n"), kOk, {},
       "Ignoring blank message"},
  };
  RunCases(cases);
}

TEST_F(InboundHttpSms, ScrambledBodyIsReadAsAForm) {
  const std::string name = "phoneP";
  const std::string id = "3f2a-device";
  std::string body = "From=%2B4413&Text=meet+at+noon";
  ScrambleResponseBody(body.data(), 0, body.size(), id, name);
  ASSERT_EQ(body.find("meet"), std::string::npos);
  const std::string headers = "X-SarvoSMS-DeviceName: " + name + "\r\nX-SarvoSMS-DeviceID: " + id + "\r\n";
  EXPECT_EQ(DriveWebRequest(Post("/INBOUNDSMS/SarvoSMSModem", "application/x-sarvosms", body, headers)), kOk);
  const std::vector<Stored> expected = {{"SarvoSMSModem - phoneP", "+4413", "+447700900002", "meet at noon", "", 0, 0}};
  EXPECT_EQ(TakeStored(), expected);
}

TEST_F(InboundHttpSms, ReceiptsFromDevicesBecomeReceiptTexts) {
  ManualClock clock;
  InstallClock(&clock);
  clock.SetLocal(2026, 3, 4, 5, 6, 0);
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "dev-77", "LOCAL0001", "alice", "+4400", "+4455"));
  fs::create_directories(dir_.File("USERS/alice"));
  ASSERT_TRUE(WriteTextFile(dir_.File("USERS/alice/RECV.FLG"), ""));
  clock.SetLocal(2026, 3, 4, 7, 8, 0);
  const std::string device = "X-SarvoSMS-DeviceName: phoneP\r\n";
  const std::vector<RequestCase> cases = {
      {"tracked, no flags: delivered, to the submitting user",
       Get("/INBOUNDSMS/SarvoSMSModem?ReceiptMessageID=dev-77", device), kOk,
       {{"SarvoSMSModem - phoneP", "+4455", "+4400",
         "id:LOCAL0001 sub:001 dlvrd:001 submit date:2603040506 done date:2603040708 stat:DELIVRD err:000", "alice", 0,
         0}},
       "Receipt message id LOCAL0001 found for dev-77"},
      {"untracked and failed",
       Get("/INBOUNDSMS/SarvoSMSModem?From=%2B4456&ReceiptMessageID=dev-99&ReceiptFailed=Yes", device), kOk,
       {{"SarvoSMSModem - phoneP", "+4456", "+447700900002",
         "id:dev-99 sub:001 dlvrd:000 submit date:0000000000 done date:2603040708 stat:REJECTD err:3E7", "", 0, 0}},
       "Receipt Message id dev-99 not tracked"},
      {"untracked and in transit",
       Get("/INBOUNDSMS/SarvoSMSModem?From=%2B4456&ReceiptMessageID=dev-98&ReceiptIntransit=1", device), kOk,
       {{"SarvoSMSModem - phoneP", "+4456", "+447700900002",
         "id:dev-98 sub:001 dlvrd:000 submit date:0000000000 done date:2603040708 stat:ENROUTE err:000", "", 0, 0}}},
  };
  RunCases(cases);
}

TEST_F(InboundHttpSms, SmsCentresChooseTheirConnection) {
  // Type "acme": AcmeA (alpha; +100,+101), AcmeB (beta; +200), AcmeC (neither).
  auto centre = [](const std::string& query) { return Get("/INBOUNDSMS/acme?src=%2B9&msg=x" + query); };
  auto on = [](const char* modem, const char* to) { return std::vector<Stored>{{modem, "+9", to, "x", "", 0, 0}}; };
  const std::vector<RequestCase> cases = {
      {"user name and recipient both match", centre("&user=beta&dst=%2B200"), kOk, on("HTTP - AcmeB", "+200")},
      {"recipient alone, the user name not given", centre("&dst=%2B101"), kOk, on("HTTP - AcmeA", "+101")},
      {"user name matches, recipient does not", centre("&user=alpha&dst=%2B200"), kOk, on("HTTP - AcmeA", "+200")},
      {"recipient matches, user name does not", centre("&user=zeta&dst=%2B200"), kOk, on("HTTP - AcmeB", "+200")},
      {"neither matches: the first of the type", centre("&user=zeta&dst=%2B999"), kOk, on("HTTP - AcmeA", "+999")},
      {"nothing given: the first of the type, recipient its first address", centre(""), kOk,
       on("HTTP - AcmeA", "+100")},
      {"type in other letter case", Get("/INBOUNDSMS/ACME?src=%2B9&msg=x&user=beta"), kOk, on("HTTP - AcmeB", "+200")},
      {"no connection of the type", Get("/INBOUNDSMS/nosuch?src=%2B9&msg=x"), kNotFoundAnswer, {},
       "No routes of type nosuch"},
  };
  RunCases(cases);
}

TEST_F(InboundHttpSms, ServerTypesThatNameNoFolderAreUnknown) {
  // Connections of each such type, and templates where each would lead outside HTTPSMSC.
  const char* const types[] = {"..", ".", "a/b", "x:y", "a\\b"};
  unsigned number = 11;
  for (const char* type : types) {
    const std::string name = "HTTP - odd" + std::to_string(number);
    SetTollan(("Modem" + std::to_string(number++)).c_str(), name.c_str());
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), name, "ServerType", type));
  }
  Reload();
  const std::string keys = "From=src\r\nText=msg\r\n";
  WriteTemplate(private_, keys);
  WriteTemplate(private_ + "HTTPSMSC", keys);
  WriteTemplate(private_ + "HTTPSMSC/a/b", keys);
  WriteTemplate(private_ + "HTTPSMSC/x:y", keys);
  for (const char* type : types) {
    SCOPED_TRACE(type);
    EXPECT_EQ(DriveWebRequest(Get(std::string("/INBOUNDSMS/") + type + "?src=%2B9&msg=x")), kNotFoundAnswer);
    EXPECT_TRUE(TakeStored().empty());
  }
  // Nor does the empty type reach the SMPP link, whose type is empty.
  EXPECT_EQ(DriveWebRequest(Get("/INBOUNDSMS/?src=%2B9&msg=x")), kNotFoundAnswer);
}

TEST_F(InboundHttpSms, BodiesOfSmsCentres) {
  const std::string json =
      R"({"messages":[{"id":"j1","from":"+61","to":"+62","text":"one"},)"
      R"({"id":"j2","from":"+63","text":"two \u00e9\ud83d\ude00"},)"
      R"({"id":"j3","from":"+64","to":"+65","text":"three"}]})";
  const std::string xml =
      "<?xml version=\"1.0\"?><Messages>"
      "<Message><Originator>+71</Originator><Recipient>+72</Recipient><Body>Fish &amp; chips</Body></Message>"
      "<Message><Originator>+73</Originator><Body><![CDATA[a <b> c]]></Body></Message>"
      "</Messages>";
  const std::vector<RequestCase> cases = {
      {"form body with a date and no id",
       Post("/INBOUNDSMS/acme", "application/x-www-form-urlencoded",
            "src=%2B51&dst=%2B101&msg=hello+there&when=20260304", ""),
       kOk, {{"HTTP - AcmeA", "+51", "+101", "hello there", "", 0, 0}}},
      {"JSON with three messages under the message path, one without a recipient",
       Post("/INBOUNDSMS/jsonsms", "application/json; charset=utf-8", json), kOk,
       {{"HTTP - Json", "+61", "+62", "one", "", 0, 0},
        {"HTTP - Json", "+64", "+65", "three", "", 0, 0},
        {"HTTP - Json", "+63", "+600", "two \xC3\xA9\xF0\x9F\x98\x80", "", 0, 0}}},
      {"XML from the program folder's template, entities decoded and CDATA kept",
       Post("/INBOUNDSMS/xmlsms", "text/xml", xml), kOk,
       {{"HTTP - Xml", "+71", "+72", "Fish & chips", "", 0, 0}, {"HTTP - Xml", "+73", "+700", "a <b> c", "", 0, 0}}},
      {"broken JSON is one blank message", Post("/INBOUNDSMS/jsonsms", "application/json", "{\"messages\":[{\"fr"),
       kOk, {}, "Ignoring blank message"},
      {"an empty XML body", Post("/INBOUNDSMS/xmlsms", "text/xml", ""), kOk, {}, "Ignoring blank message"},
      {"a type without a template reads nothing", Get("/INBOUNDSMS/bare?From=%2B9&Text=x"), kOk, {},
       "Ignoring blank message"},
  };
  RunCases(cases);
}

TEST_F(InboundHttpSms, MessagesNobodyShouldGetAreAnsweredButNotStored) {
  const std::vector<RequestCase> cases = {
      {"sent to itself", Get("/INBOUNDSMS/acme?src=%2B100&dst=%2B100&msg=x"), kOk, {}, "Skipping message sent to self"},
      {"sent to itself through the connection's address", Get("/INBOUNDSMS/acme?src=%2B100&msg=x"), kOk, {},
       "Skipping message sent to self"},
      {"blank text", Get("/INBOUNDSMS/acme?src=%2B9&msg="), kOk, {}, "Ignoring blank message"},
      {"no sender", Get("/INBOUNDSMS/acme?msg=x"), kOk, {}, "Ignoring message with no sender address"},
  };
  RunCases(cases);
}

TEST_F(InboundHttpSms, ValuesFromTheRequestAddNoKeysToTheFile) {
  // %0D%0A decoded by the form reader: a line break inside the text and the sender.
  EXPECT_EQ(DriveWebRequest(Get("/INBOUNDSMS/acme?src=%2B9%0D%0ARouteToLocalUser=eve&msg=a%0D%0ARouteToLocalUser=eve"
                                "&dst=%2B101")),
            kOk);
  const std::vector<Stored> stored = TakeStored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].localUser, "");
  EXPECT_EQ(stored[0].data, "a\r\nRouteToLocalUser=eve");
}

TEST_F(InboundHttpSms, WithoutTheSqlModuleARepeatedIdIsStoredAgain) {
  const std::string request = Get("/INBOUNDSMS/acme?id=same-1&src=%2B9&dst=%2B101&msg=again");
  EXPECT_EQ(DriveWebRequest(request), kOk);
  EXPECT_EQ(DriveWebRequest(request), kOk);
  EXPECT_EQ(TakeStored().size(), 2u);
}

TEST_F(InboundHttpSms, AccountingMayRefuseAMessage) {
  std::vector<std::string> queries;
  std::string answer = "AcceptMessage=No";
  ScriptedHttpPeer peer([&](const ScriptedRequest& request) {
    queries.push_back(request.Target());
    return HttpAnswer(200, answer);
  });
  ASSERT_TRUE(peer.ok());
  SetTollan("SMSAccountingURL", peer.Url("/acct").c_str());
  Reload();
  const std::string request = Get("/INBOUNDSMS/acme?src=%2B9&dst=%2B101&msg=paid");
  EXPECT_EQ(DriveWebRequest(request), kOk);
  EXPECT_TRUE(TakeStored().empty());
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_NE(queries[0].find("Type=SMSIN"), std::string::npos) << queries[0];

  answer = "";
  EXPECT_EQ(DriveWebRequest(request), kOk);
  EXPECT_EQ(TakeStored().size(), 1u);
}

TEST_F(InboundHttpSms, WebPortKeepsItsAddressCheckButAsksNoAccount) {
  SetTollan("WebAuth", "Yes");
  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "IPRestrictions", "Allowed1", "10.0.0.*"));
  Reload();
  LoadAllowedList();
  const std::string request = Get("/INBOUNDSMS/acme?src=%2B9&dst=%2B101&msg=x");
  EXPECT_EQ(DriveWebRequest(request, "127.0.0.2").substr(0, 22), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(TakeStored().empty());
  EXPECT_EQ(DriveWebRequest(request, "10.0.0.9"), kOk);
  EXPECT_EQ(TakeStored().size(), 1u);
}

// ---- The device port's connection loop ------------------------------------------------------

std::string ServeDeviceConnection(const std::string& requests) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "socketpair failed";
  g_DeviceConnectionHandler = ThreadProcessInboundConnection;
  DoorTakeAccepted(kDeviceDoorPort, pair[0]);
  send(pair[1], requests.data(), requests.size(), MSG_NOSIGNAL);
  shutdown(pair[1], SHUT_WR);
  std::string answers;
  char block[4096];
  for (;;) {
    const ssize_t got = recv(pair[1], block, sizeof(block), 0);
    if (got <= 0) break;
    answers.append(block, static_cast<size_t>(got));
  }
  close(pair[1]);
  return answers;
}

TEST_F(InboundHttpSms, DevicePortServesPipelinedRequestsOnOneConnection) {
  const std::string device = "X-SarvoSMS-DeviceName: phoneP\r\n";
  const std::string answers =
      ServeDeviceConnection(Get("/INBOUNDSMS/SarvoSMSModem?From=%2B4414&Text=first", device) + Get("/other") +
                            Get("/INBOUNDSMS/SarvoSMSModem?From=%2B4414&Text=second", device + "Connection: close\r\n"));
  EXPECT_EQ(answers, kOk + kNotFoundAnswer +
                         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
  const std::vector<Stored> stored = TakeStored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].data, "first");
  EXPECT_EQ(stored[1].data, "second");
  const std::string log = NewDebugLines();
  EXPECT_NE(log.find("ThreadProcessInboundConnection:  Processing connection from"), std::string::npos);
  EXPECT_NE(log.find("ThreadProcessInboundConnection:  Request processing complete"), std::string::npos);
}

TEST_F(InboundHttpSms, AnotherSitesPageCannotPostAMessageIn) {
  const std::string device = "X-SarvoSMS-DeviceName: phoneP\r\n";
  const std::string answer = ServeDeviceConnection(
      Get("/INBOUNDSMS/SarvoSMSModem?From=%2B4414&Text=forged", device + "Sec-Fetch-Site: cross-site\r\n"));
  EXPECT_EQ(answer.substr(0, 22), "HTTP/1.0 403 Forbidden");
  EXPECT_TRUE(TakeStored().empty());
  // The device itself, which sends no browser's headers, is served.
  EXPECT_EQ(ServeDeviceConnection(Get("/INBOUNDSMS/SarvoSMSModem?From=%2B4414&Text=real", device + "Connection: close\r\n"))
                .substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(TakeStored().size(), 1u);
}

}  // namespace
