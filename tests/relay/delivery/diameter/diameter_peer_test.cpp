// The Diameter client against in-process peers: reading answers (stray ones skipped, the
// peer's watchdog and disconnect requests answered, the length limit), the connection thread
// (capabilities exchange, reconnect after a disconnect), and charges: granted, refused per
// recipient or whole, a template of two requests, a watchdog while a charge waits, silence.
#include "relay/delivery/diameter/diameter_peers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/diameter/diameter_charge.h"
#include "relay/delivery/diameter/diameter_codec.h"
#include "relay/delivery/diameter/diameter_templates.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_settings.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace {

// The connection threads end before the program does, so none runs into its exit.
class StopDiameterThreads : public ::testing::Environment {
 public:
  void TearDown() override {
    SetShutdownFlag();
    for (int i = 0; i < 600 && !DiameterThreadsEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};
const ::testing::Environment* const kStopDiameterThreads = ::testing::AddGlobalTestEnvironment(new StopDiameterThreads);

const uint8_t* Data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

DiameterHeader HeaderOf(const std::string& message) {
  DiameterHeader header;
  ReadDiameterHeader(Data(message), message.size(), &header);
  return header;
}

// An answer to request carrying the Result-Code (flags cleared, ids kept).
std::string AnswerTo(const std::string& request, uint32_t resultCode) {
  const DiameterHeader header = HeaderOf(request);
  std::string avps;
  AddDiameterAVPUnsigned32(&avps, kDiameterResultCodeAvp, true, 0, resultCode);
  AddDiameterAVPString(&avps, kDiameterOriginHostAvp, true, 0, "peer.example");
  std::string answer = BuildDiameterMessage(header.command, header.application, header.hopByHop, header.endToEnd, avps);
  answer[4] = '\0';
  return answer;
}

std::string PeerRequest(uint32_t command, uint32_t hopByHop) {
  std::string avps;
  AddDiameterAVPString(&avps, kDiameterOriginHostAvp, true, 0, "peer.example");
  std::string request = BuildDiameterMessage(command, 0, hopByHop, hopByHop + 1, avps);
  request[4] = static_cast<char>(0x80);
  return request;
}

// The data of the AVP at the end of a path of codes through grouped AVPs; "" when absent.
std::string FindAvp(const std::string& area, std::vector<uint32_t> path, size_t nth = 0) {
  std::vector<DiameterAvp> avps;
  DecodeDiameterAVPs(Data(area), area.size(), &avps);
  size_t seen = 0;
  for (const DiameterAvp& avp : avps) {
    if (avp.code != path.front()) continue;
    if (path.size() == 1) {
      if (seen++ == nth) return avp.data;
      continue;
    }
    return FindAvp(avp.data, std::vector<uint32_t>(path.begin() + 1, path.end()), nth);
  }
  return "";
}

std::string Recipient(const std::string& ccr) { return FindAvp(ccr.substr(20), {873, 877, 1201, 897}); }

void WriteAll(int socket, const std::string& bytes) {
  ASSERT_EQ(send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string ReadMessage(int socket) {
  std::string message(4, '\0');
  if (recv(socket, message.data(), 4, MSG_WAITALL) != 4) return "";
  const size_t length = (static_cast<uint8_t>(message[1]) << 16) | (static_cast<uint8_t>(message[2]) << 8) |
                        static_cast<uint8_t>(message[3]);
  if (length < 20) return "";
  message.resize(length);
  if (recv(socket, message.data() + 4, length - 4, MSG_WAITALL) != static_cast<ssize_t>(length - 4)) return "";
  return message;
}

// ---- Reading answers ---------------------------------------------------------------------

class DiameterPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[MM9Diameter]\r\nOrigin-Host=relay.example\r\nOrigin-Realm=example\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
  }
  void TearDown() override {
    close(pair_[0]);
    close(pair_[1]);
    ORLIXIniSetFilename("");
  }
  TempDir dir_;
  int pair_[2] = {-1, -1};
};

TEST_F(DiameterPeer, AnswersWatchdogAndSkipsStrayAnswers) {
  const std::string ccr = BuildDiameterMessage(272, 4, 9, 10, "");
  WriteAll(pair_[1], AnswerTo(BuildDiameterMessage(272, 4, 5, 6, ""), 2001));  // a late answer
  WriteAll(pair_[1], PeerRequest(kDiameterDeviceWatchdog, 77));
  WriteAll(pair_[1], AnswerTo(ccr, 4012));
  std::vector<uint8_t> message;
  ASSERT_TRUE(WaitForResponseDiameter(pair_[0], 9, &message, 5));
  EXPECT_EQ(ParseDiamterResultCode(message.data(), message.size()), 4012u);

  const std::string dwa = ReadMessage(pair_[1]);
  const DiameterHeader header = HeaderOf(dwa);
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.command, kDiameterDeviceWatchdog);
  EXPECT_EQ(header.hopByHop, 77u);
  EXPECT_EQ(header.endToEnd, 78u);
  EXPECT_EQ(ParseDiamterResultCode(Data(dwa), dwa.size()), 2001u);
  EXPECT_EQ(FindAvp(dwa.substr(20), {kDiameterOriginHostAvp}), "relay.example");
  EXPECT_EQ(FindAvp(dwa.substr(20), {kDiameterOriginRealmAvp}), "example");
}

TEST_F(DiameterPeer, DisconnectRequestEndsTheWait) {
  WriteAll(pair_[1], PeerRequest(kDiameterDisconnectPeer, 40));
  std::vector<uint8_t> message;
  EXPECT_FALSE(WaitForResponseDiameter(pair_[0], 9, &message, 5));
  const std::string dpa = ReadMessage(pair_[1]);
  EXPECT_EQ(HeaderOf(dpa).command, kDiameterDisconnectPeer);
  EXPECT_EQ(HeaderOf(dpa).flags, 0);
  EXPECT_EQ(HeaderOf(dpa).hopByHop, 40u);
}

TEST_F(DiameterPeer, MessageLengthLimit) {
  const struct {
    size_t length;
    bool read;
  } cases[] = {{16384, true}, {16385, false}};
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string avps;
    AddDiameterAVPUnsigned32(&avps, kDiameterResultCodeAvp, true, 0, 2001);
    AddDiameterAVPString(&avps, 1, false, 0, std::string(16384 - 20 - avps.size() - 8, 'x'));
    std::string answer = BuildDiameterMessage(272, 4, 3, 3, avps);
    answer[4] = '\0';
    if (c.length > answer.size()) {  // one byte more than the limit, announced as such
      answer[3] = static_cast<char>(c.length & 0xFF);
      answer.resize(c.length, 'y');
    }
    ASSERT_EQ(answer.size(), c.length);
    std::thread writer([&] { send(pair[1], answer.data(), answer.size(), MSG_NOSIGNAL); });
    std::vector<uint8_t> message;
    EXPECT_EQ(WaitForResponseDiameter(pair[0], 3, &message, 5), c.read) << c.length;
    if (c.read) {
      EXPECT_EQ(message.size(), c.length);
    }
    shutdown(pair[0], SHUT_RDWR);
    writer.join();
    close(pair[0]);
    close(pair[1]);
  }
}

TEST_F(DiameterPeer, MessageCutShortTimesOut) {
  SteppingClock clock;
  InstallClock(&clock);
  const std::string answer = AnswerTo(BuildDiameterMessage(272, 4, 3, 3, ""), 2001);
  WriteAll(pair_[1], answer.substr(0, answer.size() - 4));
  std::vector<uint8_t> message;
  EXPECT_FALSE(WaitForResponseDiameter(pair_[0], 3, &message, 20));
  InstallClock(nullptr);
}

TEST_F(DiameterPeer, IdentifiersAndConnectionRecords) {
  ManualClock clock;
  InstallClock(&clock);
  const uint32_t tick = timeGetTime();
  uint32_t hopByHop = 0;
  uint32_t endToEnd = 0;
  GetDiameterSequenceIds(-1, true, &hopByHop, &endToEnd);
  EXPECT_EQ(hopByHop, tick * 1345u + 9876543u);
  EXPECT_EQ(endToEnd, tick << 20);
  GetDiameterSequenceIds(-1, false, &hopByHop, &endToEnd);
  EXPECT_EQ(hopByHop, tick * 1345u + 9876544u);
  EXPECT_EQ(endToEnd, (tick << 20) + 1);
  clock.AdvanceMs(5);
  GetDiameterSequenceIds(-1, true, &hopByHop, &endToEnd);
  EXPECT_EQ(hopByHop, (tick + 5) * 1345u + 9876543u) << "a reseed starts from the tick again";
  InstallClock(nullptr);

  // A named connection reads its own section only.
  const std::string path = dir_.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(path, "[MM9Diameter]\r\nOrigin-Host=default.example\r\nCC-Money=1\r\n"
                                  "[MM9Diameter-Named]\r\nOrigin-Host=named.example\r\n"));
  IniDropCache(path);
  DiameterConnection* named = AddDiameterConnection("Named");
  EXPECT_EQ(FindDiameterConnection("nAMED"), named);
  EXPECT_EQ(GetDiameterSetting(named, "Origin-Host", ""), "named.example");
  EXPECT_EQ(GetDiameterSetting(named, "CC-Money", "none"), "none") << "fell back to [MM9Diameter]";
  EXPECT_EQ(GetDiameterSetting(nullptr, "Origin-Host", ""), "default.example");
  named->socket = 4242;
  named->configured = true;
  EXPECT_EQ(FindDiameterConnectionBySocket(4242), named);
  EXPECT_EQ(AddDiameterConnection("NAMED"), named) << "a second record of one name";
  EXPECT_EQ(named->socket.load(), -1);
  EXPECT_FALSE(named->configured.load());
  EXPECT_EQ(FindDiameterConnectionBySocket(-1), nullptr);
}

// ---- Connections and charges ---------------------------------------------------------------

// A credit-control server on a loopback port: every message it reads is recorded and handed
// to the responder, whose replies it sends at once.
class ScriptedDiameterServer {
 public:
  using Responder = std::function<std::vector<std::string>(const std::string& message, unsigned connection)>;
  explicit ScriptedDiameterServer(Responder responder) : responder_(std::move(responder)) {
    listener_ = ListenOnLoopbackV4(8);
    port_ = BoundPort(listener_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedDiameterServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int client : clients_) shutdown(client, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (int client : clients_) close(client);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> Received(uint32_t command) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> found;
    for (const std::string& m : received_) {
      if (HeaderOf(m).command == command) found.push_back(m);
    }
    return found;
  }
  // Waits (real time, generously) until count messages of the command have arrived.
  bool WaitFor(uint32_t command, size_t count) const {
    for (int i = 0; i < 3000; ++i) {
      if (Received(command).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Sends to the newest connection.
  void SendToNewest(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (clients_.empty()) return;
    send(clients_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int client = AcceptWithin(listener_, 100, nullptr);
      if (client < 0) continue;
      std::lock_guard<std::mutex> hold(lock_);
      clients_.push_back(client);
      const unsigned number = static_cast<unsigned>(clients_.size() - 1);
      threads_.emplace_back([this, client, number] { Serve(client, number); });
    }
  }
  void Serve(int client, unsigned number) {
    for (;;) {
      const std::string message = ReadMessage(client);
      if (message.empty()) return;
      {
        std::lock_guard<std::mutex> hold(lock_);
        received_.push_back(message);
      }
      for (const std::string& reply : responder_(message, number)) {
        if (reply == "close") {
          shutdown(client, SHUT_RDWR);
          return;
        }
        if (!reply.empty()) send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
  }

  Responder responder_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<std::string> received_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Every charge test runs on its own named connection (records and threads live as long as
// the program), pointed at its own server; at the end the section is emptied so the thread
// idles.
class DiameterCharge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    SetDiameterTemplateFolderForTest(SourceDir() + "/relay/delivery/DIAMETER");
  }
  void TearDown() override {
    WriteOrlix("");
    server_.reset();
    SetDiameterTemplateFolderForTest("");
    PublishRelayOptions(nullptr);
  }
  void WriteOrlix(const std::string& keys, const std::string& orlixKeys = "") {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + orlixKeys + "[MM9Diameter-" + name_ + "]\r\n" + keys));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }
  // Starts the connection's thread against a server and waits until it is ready.
  DiameterConnection* Connect(const std::string& name, ScriptedDiameterServer::Responder responder,
                              const std::string& extraKeys = "", const std::string& orlixKeys = "") {
    name_ = name;
    server_ = std::make_unique<ScriptedDiameterServer>(std::move(responder));
    WriteOrlix("Destination-Host-Address=127.0.0.1\r\nDestination-Host-Port-Number=" + std::to_string(server_->port()) +
               "\r\nOrigin-Host=relay.example\r\nOrigin-Realm=example\r\nDestination-Realm=peer\r\n" + extraKeys,
               orlixKeys);
    StartDiameterThreads();
    DiameterConnection* connection = FindDiameterConnection(name);
    EXPECT_NE(connection, nullptr);
    if (connection == nullptr) return nullptr;
    // The thread marks the connection configured once it has read its settings.
    for (int i = 0; i < 3000 && !connection->configured; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ready = WaitForDiameterReady(connection, 30);
    EXPECT_TRUE(ready) << "the connection never became ready";
    if (ready) ReleaseDiameterConnection(connection);
    return connection;
  }
  // CER granted; each CCR refused (4012) when its recipient is in refused.
  static ScriptedDiameterServer::Responder RefusingRecipients(std::vector<std::string> refused) {
    return [refused](const std::string& message, unsigned) -> std::vector<std::string> {
      const DiameterHeader header = HeaderOf(message);
      if (!header.IsRequest()) return {header.command == kDiameterDisconnectPeer ? "close" : ""};
      if (header.command != kDiameterCreditControl) return {AnswerTo(message, 2001)};
      bool refuse = false;
      for (size_t i = 0; !FindAvp(message.substr(20), {873, 877, 1201}, i).empty(); ++i) {
        const std::string group = FindAvp(message.substr(20), {873, 877, 1201}, i);
        for (const std::string& r : refused) refuse = refuse || FindAvp(group, {897}) == r;
      }
      return {AnswerTo(message, refuse ? 4012 : 2001)};
    };
  }

  TempDir dir_;
  std::string name_;
  std::unique_ptr<ScriptedDiameterServer> server_;
};

TEST_F(DiameterCharge, PerRecipientChargesRemoveRefusedRecipients) {
  Connect("per-recipient", RefusingRecipients({"447700900124", "447700900125"}));
  std::vector<std::string> recipients = {"To: +447700900123/TYPE=PLMN", "CC:+447700900124", "+447700900126"};
  std::string refusal = "untouched";
  EXPECT_TRUE(MMSAccountingDiameterChargeArray("per-recipient", "+447700900001", "10.0.0.1", &recipients, 2048,
                                               "POST / HTTP/1.1\r\nX-WAP-3GPP-SGSN-MCCMNC: 23415\r\n\r\n", &refusal));
  EXPECT_EQ(recipients, (std::vector<std::string>{"To: +447700900123/TYPE=PLMN", "+447700900126"}));
  EXPECT_EQ(refusal, "untouched");

  const std::vector<std::string> ccrs = server_->Received(kDiameterCreditControl);
  ASSERT_EQ(ccrs.size(), 3u);
  const std::string avps = ccrs[0].substr(20);
  EXPECT_EQ(HeaderOf(ccrs[0]).flags, 0xC0);
  EXPECT_EQ(HeaderOf(ccrs[0]).application, 4u);
  EXPECT_EQ(FindAvp(avps, {263}).rfind("relay.example;", 0), 0u) << FindAvp(avps, {263});
  EXPECT_EQ(FindAvp(avps, {461}), "32270@3gpp.org");
  EXPECT_EQ(FindAvp(avps, {443, 444}), "447700900001");
  EXPECT_EQ(Recipient(ccrs[0]), "447700900123");
  EXPECT_EQ(Recipient(ccrs[1]), "447700900124");
  EXPECT_EQ(FindAvp(avps, {873, 874, 18}), "23415");
  EXPECT_EQ(FindAvp(avps, {873, 877, 1212}), std::string("\0\0\x08\0", 4));

  // Everyone refused: nothing left and the refusal text.
  recipients = {"+447700900124", "+447700900125"};
  EXPECT_FALSE(MMSAccountingDiameterChargeArray("per-recipient", "+447700900001", "", &recipients, 10, "", &refusal));
  EXPECT_TRUE(recipients.empty());
  EXPECT_EQ(refusal, "Insufficient Credit");
  EXPECT_FALSE(MMSAccountingDiameterCharge("per-recipient", "+447700900001", "", "+447700900125", 10, "", &refusal));
  EXPECT_TRUE(MMSAccountingDiameterCharge("per-recipient", "+447700900001", "", "+447700900123", 10, "", &refusal));
}

TEST_F(DiameterCharge, WholeMessageChargeKeepsTheList) {
  Connect("whole", RefusingRecipients({"447700900124"}), "MultipleRecipCharge=Yes\r\n");
  std::vector<std::string> recipients = {"+447700900123", "+447700900124"};
  std::string refusal;
  EXPECT_FALSE(MMSAccountingDiameterChargeArray("whole", "a@b.example", "", &recipients, 10, "", &refusal));
  EXPECT_EQ(recipients.size(), 2u);
  EXPECT_EQ(refusal, "Insufficient Credit");
  const std::vector<std::string> ccrs = server_->Received(kDiameterCreditControl);
  ASSERT_EQ(ccrs.size(), 1u);
  EXPECT_EQ(FindAvp(ccrs[0].substr(20), {873, 877, 1201, 897}, 0), "447700900123");
  EXPECT_EQ(FindAvp(ccrs[0].substr(20), {873, 877, 886, 897}), "a@b.example");
  recipients = {"+447700900123", "+447700900125"};
  EXPECT_TRUE(MMSAccountingDiameterChargeArray("whole", "a@b.example", "", &recipients, 10, "", &refusal));
  // A connection without a thread refuses like one that is down: nothing goes uncharged.
  std::string none = "untouched";
  EXPECT_FALSE(MMSAccountingDiameterChargeArray("no-such-connection", "a", "", &recipients, 10, "", &none));
  EXPECT_EQ(none, "Insufficient Credit");
}

TEST_F(DiameterCharge, WatchdogWhileAChargeWaits) {
  std::mutex lock;
  std::string pendingCcr;
  Connect("watchdog", [&](const std::string& message, unsigned) -> std::vector<std::string> {
    const DiameterHeader header = HeaderOf(message);
    if (header.command == kDiameterCapabilitiesExchange) return {AnswerTo(message, 2001)};
    std::lock_guard<std::mutex> hold(lock);
    if (header.command == kDiameterCreditControl) {
      pendingCcr = message;
      return {PeerRequest(kDiameterDeviceWatchdog, 500)};
    }
    if (header.command == kDiameterDeviceWatchdog && !header.IsRequest()) return {AnswerTo(pendingCcr, 2001)};
    return {};
  });
  std::vector<std::string> recipients = {"+447700900123"};
  std::string refusal;
  EXPECT_TRUE(MMSAccountingDiameterChargeArray("watchdog", "+447700900001", "", &recipients, 10, "", &refusal));
  const std::vector<std::string> answers = server_->Received(kDiameterDeviceWatchdog);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(HeaderOf(answers[0]).hopByHop, 500u);
  EXPECT_EQ(ParseDiamterResultCode(Data(answers[0]), answers[0].size()), 2001u);
}

TEST_F(DiameterCharge, SequenceOfRequestsAndSilence) {
  const std::string folder = dir_.File("templates");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(WriteTextFile(folder + "/" + kCapabilitiesTemplateName,
                            "<diameter><avp code=\"264\" type=\"UTF8String\" value=\"@@Config-Origin-Host@@\"/></diameter>"));
  ASSERT_TRUE(WriteTextFile(folder + "/" + kCreditControlTemplateName,
                            "<diameter><avp code=\"263\" type=\"UTF8String\" value=\"first @@Recip@@\"/></diameter>"
                            "<diameter result-code-ok=\"2001,4012\">"
                            "<avp code=\"263\" type=\"UTF8String\" value=\"second @@Recip@@\"/></diameter>"));
  SetDiameterTemplateFolderForTest(folder);
  // The first request of 447700900124 is refused, the second of 447700900123 answered 4012,
  // which its element accepts; 447700900125 is never answered.
  DiameterConnection* connection = Connect("sequence", [](const std::string& message, unsigned) -> std::vector<std::string> {
    if (HeaderOf(message).command != kDiameterCreditControl) return {AnswerTo(message, 2001)};
    const std::string session = FindAvp(message.substr(20), {263});
    if (session == "first 447700900125") return {};
    if (session == "first 447700900124") return {AnswerTo(message, 4012)};
    return {AnswerTo(message, session.rfind("second", 0) == 0 ? 4012 : 2001)};
  });
  ASSERT_NE(connection, nullptr);
  std::string refusal;
  EXPECT_TRUE(MMSAccountingDiameterCharge("sequence", "1", "", "+447700900123", 10, "", &refusal));
  EXPECT_FALSE(MMSAccountingDiameterCharge("sequence", "1", "", "+447700900124", 10, "", &refusal));
  std::vector<std::string> sessions;
  for (const std::string& m : server_->Received(kDiameterCreditControl)) sessions.push_back(FindAvp(m.substr(20), {263}));
  EXPECT_EQ(sessions, (std::vector<std::string>{"first 447700900123", "second 447700900123", "first 447700900124"}));
  ASSERT_TRUE(WaitForDiameterReady(connection, 10));
  EXPECT_FALSE(DiameterMMSCharge("sequence", "1", {"+447700900125"}, 10, nullptr, nullptr, 1)) << "silence granted";
  ReleaseDiameterConnection(connection);
}

TEST_F(DiameterCharge, IdleWatchdogAndReconnectAfterDisconnect) {
  DiameterConnection* connection = Connect("reconnect", RefusingRecipients({}));
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(server_->WaitFor(kDiameterCapabilitiesExchange, 1));
  const std::vector<std::string> cers = server_->Received(kDiameterCapabilitiesExchange);
  EXPECT_EQ(HeaderOf(cers[0]).flags, 0x80);
  EXPECT_EQ(FindAvp(cers[0].substr(20), {264}), "relay.example");
  // An idle connection answers the peer's watchdog.
  server_->SendToNewest(PeerRequest(kDiameterDeviceWatchdog, 700));
  ASSERT_TRUE(server_->WaitFor(kDiameterDeviceWatchdog, 1)) << "no answer to the watchdog";
  const std::string dwa = server_->Received(kDiameterDeviceWatchdog)[0];
  EXPECT_EQ(HeaderOf(dwa).hopByHop, 700u);
  EXPECT_EQ(ParseDiamterResultCode(Data(dwa), dwa.size()), 2001u);
  server_->SendToNewest(PeerRequest(kDiameterDisconnectPeer, 900));
  ASSERT_TRUE(server_->WaitFor(kDiameterDisconnectPeer, 1)) << "no answer to the disconnect request";
  EXPECT_TRUE(server_->WaitFor(kDiameterCapabilitiesExchange, 2)) << "no new capabilities exchange";
  std::string refusal;
  EXPECT_TRUE(MMSAccountingDiameterCharge("reconnect", "1", "", "+447700900123", 10, "", &refusal));
}

// A changed port of a ready connection is noticed at the thread's next look (every 30 s, here
// on a clock that moves a millisecond at every look) and the connection is made again there.
TEST_F(DiameterCharge, ChangedPortMovesTheConnection) {
  DiameterConnection* connection = Connect("moving", RefusingRecipients({}));
  ASSERT_NE(connection, nullptr);
  ScriptedDiameterServer second(RefusingRecipients({}));
  WriteOrlix("Destination-Host-Address=127.0.0.1\r\nDestination-Host-Port-Number=" + std::to_string(second.port()) +
             "\r\nOrigin-Host=relay.example\r\n");
  // The connection threads may still be inside a wait on this clock after it is taken out,
  // so it is never destroyed.
  static SteppingClock* const clock = new SteppingClock;
  InstallClock(clock);
  const bool moved = second.WaitFor(kDiameterCapabilitiesExchange, 1);
  InstallClock(nullptr);
  ASSERT_TRUE(moved) << "the thread stayed with the old port";
  ASSERT_TRUE(WaitForDiameterReady(connection, 30));
  ReleaseDiameterConnection(connection);
  std::string refusal;
  EXPECT_TRUE(MMSAccountingDiameterCharge("moving", "1", "", "+447700900123", 10, "", &refusal));
  EXPECT_EQ(second.Received(kDiameterCreditControl).size(), 1u);
}

// Direct charges of the submission paths follow [MM9Diameter]: no peer there means charges
// only when the accounting callback asks, whatever named sections exist.
TEST_F(DiameterCharge, SubmissionPathsChargeOnlyWithTheDefaultPeer) {
  name_ = "named-only";
  PortReservation refusing;  // the default peer refuses connections: the flags alone count
  const std::string peer = "Destination-Host-Address=127.0.0.1\r\nDestination-Host-Port-Number=" +
                           std::to_string(refusing.port()) + "\r\n";
  const struct {
    std::string mm9;
    bool mm1Phone, mm1Vasp, mm1LocalSystem, mm7;
  } cases[] = {
      {"", false, false, false, false},
      {peer, true, false, false, false},
      {peer + "DiameterChargeVASP=Yes\r\n", true, true, false, true},
      {peer + "CallbackTriggerOnly=Yes\r\nDiameterChargeVASP=Yes\r\n", false, false, false, false},
  };
  for (const auto& c : cases) {
    WriteOrlix("Destination-Host-Address=127.0.0.1\r\n", "[MM9Diameter]\r\n" + c.mm9);
    StartDiameterThreads();
    EXPECT_EQ(DiameterChargesMM1Submission(false, false), c.mm1Phone) << c.mm9;
    EXPECT_EQ(DiameterChargesMM1Submission(true, false), c.mm1Vasp) << c.mm9;
    EXPECT_EQ(DiameterChargesMM1Submission(false, true), c.mm1LocalSystem) << c.mm9;
    EXPECT_EQ(DiameterChargesMM7Submission(), c.mm7) << c.mm9;
  }
  WriteOrlix("");
}

// The accounting callback's answer names the connection that charges the submission.
TEST_F(DiameterCharge, AccountingAnswerAsksForTheCharge) {
  ScriptedHttpPeer accounting({HttpAnswer(200, "PreAuth=Allow\r\nMM9Diameter=callback\r\n"),
                               HttpAnswer(200, "PreAuth=Allow\r\nMM9Diameter=callback\r\n"),
                               HttpAnswer(200, "PreAuth=Allow\r\n")});
  ASSERT_TRUE(accounting.ok());
  Connect("callback", RefusingRecipients({"447700900124"}), "", "MMSAccountingURL=" + accounting.Url("/acct") + "\r\n");
  std::vector<std::string> lines = {"TO: +447700900123", "TO: +447700900124"};
  std::string out;
  EXPECT_EQ(MMSAccountingPreAuthRecipients("MMSSend", "+447700900001", &lines, 1, 100, "", "", &out), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +447700900123"}));
  EXPECT_TRUE(out.empty()) << out;
  lines = {"TO: +447700900124"};
  EXPECT_EQ(MMSAccountingPreAuthRecipients("MMSSend", "+447700900001", &lines, 1, 100, "", "", &out), 0);
  EXPECT_EQ(out, "Insufficient Credit");
  lines = {"TO: +447700900124"};
  EXPECT_EQ(MMSAccountingPreAuthRecipients("MMSSend", "+447700900001", &lines, 1, 100, "", "", &out), 1)
      << "charged without being asked";
  EXPECT_EQ(server_->Received(kDiameterCreditControl).size(), 3u);
}

// Submissions while a charging server is named: whatever keeps the charge from being made
// refuses the message with the settings' text, so nothing goes uncharged.
using DiameterSubmission = DiameterCharge;

TEST_F(DiameterSubmission, RefusedBeforeTheConnectionIsUpAndWithoutTemplates) {
  name_ = "not-up";
  PortReservation refusing;  // nothing listens there
  const std::string peer = "Destination-Host-Address=127.0.0.1\r\nDestination-Host-Port-Number=" +
                           std::to_string(refusing.port()) + "\r\n";
  WriteOrlix(peer, "[MM9Diameter]\r\n" + peer);
  // At start, before any connection thread: the submission paths charge all the same.
  EXPECT_TRUE(IsDiameterConfigured());
  EXPECT_TRUE(DiameterChargesMM1Submission(false, false));
  const auto refusedWhole = [] {
    std::vector<std::string> recipients = {"+447700900123", "+447700900124"};
    std::string refusal;
    const bool granted =
        MMSAccountingDiameterChargeArray("not-up", "+447700900001", "10.0.0.1", &recipients, 100, "", &refusal);
    return !granted && recipients.empty() && refusal == "Insufficient Credit";
  };
  const auto refusedOne = [] {
    std::string refusal;
    return !MMSAccountingDiameterCharge("not-up", "+447700900001", "", "+447700900123", 100, "", &refusal) &&
           refusal == "Insufficient Credit";
  };
  ASSERT_EQ(FindDiameterConnection("not-up"), nullptr);
  EXPECT_TRUE(refusedWhole());
  EXPECT_TRUE(refusedOne());

  // The thread runs, but the templates are missing (a tree without them installed).
  SetDiameterTemplateFolderForTest(dir_.File("no-templates"));
  StartDiameterThreads();
  DiameterConnection* connection = FindDiameterConnection("not-up");
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(refusedWhole());
  EXPECT_TRUE(refusedOne());

  // Templates there, the server not reachable: refused after the wait for the connection.
  SetDiameterTemplateFolderForTest(SourceDir() + "/relay/delivery/DIAMETER");
  for (int i = 0; i < 3000 && !connection->configured; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(connection->configured);
  // Outlives the test: the connection thread may be inside a wait on it when it is taken away.
  static SteppingClock clock;
  InstallClock(&clock);
  EXPECT_TRUE(refusedWhole());
  InstallClock(nullptr);
  EXPECT_FALSE(connection->ready);
}

TEST_F(DiameterSubmission, AnswerThatComesTooLateRefuses) {
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  DiameterConnection* connection = Connect("late", [&](const std::string& message, unsigned) -> std::vector<std::string> {
    const DiameterHeader header = HeaderOf(message);
    if (!header.IsRequest()) return {""};
    if (header.command == kDiameterCreditControl) {
      ++held;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {AnswerTo(message, 2001)};
  });
  ASSERT_NE(connection, nullptr);

  ManualClock clock;
  InstallClock(&clock);
  std::vector<std::string> recipients = {"+447700900123"};
  std::string refusal;
  bool granted = true;
  std::atomic<bool> answered{false};
  std::thread charge([&] {
    granted = MMSAccountingDiameterChargeArray("late", "+447700900001", "10.0.0.1", &recipients, 100, "", &refusal);
    answered = true;
  });
  // The request is at the server, which holds its answer; the charge's wait runs out. The
  // server may hold the request before the charge has read the clock for its wait, so the
  // clock moves until the charge gives up rather than once.
  for (int i = 0; i < 2000 && held == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(held, 1);
  while (!answered) {
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  charge.join();
  release = true;
  InstallClock(nullptr);
  EXPECT_FALSE(granted);
  EXPECT_TRUE(recipients.empty());
  EXPECT_EQ(refusal, "Insufficient Credit");

  // The late answer is not taken for the next charge, which is answered in time.
  recipients = {"+447700900124"};
  refusal.clear();
  EXPECT_TRUE(MMSAccountingDiameterChargeArray("late", "+447700900001", "10.0.0.1", &recipients, 100, "", &refusal));
  EXPECT_EQ(recipients, (std::vector<std::string>{"+447700900124"}));
  EXPECT_TRUE(refusal.empty());
}

}  // namespace
