// test-exports
// test-resource-lock: udp9200
// The WSP module's UDP mode through the program's own binding of this build's libteodra.so,
// against a scripted gateway on 127.0.0.9:9201 (the WSP session port is fixed, so these tests
// hold the lock of the fixed WAP ports): a session carries a Get and hands back its answer in
// HTTP form, a closed port fails the connect at once, and a gateway that acknowledges a
// request but never answers gives no answer when the program's clock reaches the wait limit.
// Against Debian's kannel behind a relay on 127.0.0.2:9201 that loses a segment of kannel's
// answer, the module asks for that segment alone and a 300 KB answer arrives whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/teodra/core/wsp_wire.h"
#include "platform/teodra/core/wtp_wire.h"
#include "platform/teodra/teodra.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/kannel_wap_peer.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/scripted_wap_gateway.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kGatewayHost[] = "127.0.0.9";

sockaddr_in Address(const char* host, unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host, &address.sin_addr);
  return address;
}

// What the scripted gateway on kGatewayHost:9201 does with each request: a Reply with one
// header of its own, or only an acknowledgement ("hold on") and silence.
ScriptedWapGateway::Script Answering(bool answer) {
  return [answer](const ScriptedWapRequest&) {
    ScriptedWapAnswer reply;
    reply.holdOn = !answer;
    const std::string headers = std::string("\xBE", 1) + std::string("X-Gateway\0scripted\0", 19);
    reply.reply = std::string("\x04\x20", 2) + static_cast<char>(headers.size()) + headers + "retrieved";
    return reply;
  };
}

class TeodraUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
    ASSERT_NE(BindWapLibrary(), nullptr);
    connect_ = ModuleEntryAs<decltype(&WSPConnect)>(BoundModule::kTeodra, "WSPConnect");
    request_ = ModuleEntryAs<decltype(&WSPRequest)>(BoundModule::kTeodra, "WSPRequest");
    disconnect_ = ModuleEntryAs<decltype(&WSPDisconnect)>(BoundModule::kTeodra, "WSPDisconnect");
    ASSERT_TRUE(connect_ != nullptr && request_ != nullptr && disconnect_ != nullptr);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    StopDebugLogForTest();
  }

  // One request on the session; the answer text, empty when none came.
  std::string Request(const std::string& text, int* result = nullptr) {
    char* answer = nullptr;
    unsigned length = 0;
    const int done = request_(&socket_, kGatewayHost, session_, text.data(), static_cast<unsigned>(text.size()),
                              &answer, &length, "");
    if (result != nullptr) *result = done;
    if (answer == nullptr) return "";
    const std::string copy(answer, length);
    GWfree(answer);
    return copy;
  }

  TempDir data_;
  int socket_ = -1;
  unsigned char session_[kTeodraSessionSize] = {};
  decltype(&WSPConnect) connect_ = nullptr;
  decltype(&WSPRequest) request_ = nullptr;
  decltype(&WSPDisconnect) disconnect_ = nullptr;
};

const char kGet[] = "GET http://mmsc.example/m1 HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n\r\n";

TEST_F(TeodraUdp, SessionCarriesAGetAndHandsBackItsAnswerInHttpForm) {
  ScriptedWapGateway gateway(kGatewayHost, Answering(true));
  ASSERT_TRUE(gateway.bound()) << "UDP " << kGatewayHost << ":9201 is held by another program";
  ASSERT_EQ(connect_(&socket_, kGatewayHost, "User-Agent: Handset/1\r\n", session_, ""), 1) << ReadDebugLog(data_);
  EXPECT_EQ(Request(kGet), "HTTP/1.1 200 OK\r\nX-Gateway: scripted\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                           "Content-Length: 9\r\n\r\nretrieved");
  disconnect_(&socket_, kGatewayHost, session_, "");
  ASSERT_TRUE(WaitUntil(5000, [&] { return gateway.Saw(kWspDisconnect); }));

  // What the gateway read: the session headers, the Get, and the Disconnect as an
  // unconfirmed invoke naming the session.
  std::vector<std::string> invokes;
  for (const WtpPdu& pdu : gateway.Received()) {
    EXPECT_FALSE(pdu.fromResponder);
    if (pdu.type == WtpPduType::kInvoke) invokes.emplace_back(pdu.data);
  }
  ASSERT_EQ(invokes.size(), 3u);
  EXPECT_NE(invokes[0].find(std::string("User-Agent\0Handset/1\0", 21)), std::string::npos);
  EXPECT_EQ(invokes[1], WriteWspGet("http://mmsc.example/m1", {{"Accept", "application/vnd.wap.mms-message"}}));
  EXPECT_EQ(invokes[2], WriteWspDisconnect(7));
  // A request after the disconnect has no session.
  int result = 1;
  EXPECT_EQ(Request(kGet, &result), "");
  EXPECT_EQ(result, 0);
}

TEST_F(TeodraUdp, ClosedGatewayPortFailsTheConnectAtOnce) {
  // Nothing listens on kGatewayHost:9201: the port-unreachable answer ends the connect
  // before any retransmission.
  EXPECT_EQ(connect_(&socket_, kGatewayHost, "", session_, ""), 0);
  const std::string log = ReadDebugLog(data_);
  EXPECT_NE(log.find("Connect refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("sent again"), std::string::npos) << log;
  int result = 1;
  EXPECT_EQ(Request(kGet, &result), "");
  EXPECT_EQ(result, 0);
}

TEST_F(TeodraUdp, GatewayThatHoldsOnAndNeverAnswersGivesNoAnswerAtTheWaitLimit) {
  ScriptedWapGateway gateway(kGatewayHost, Answering(false));
  ASSERT_TRUE(gateway.bound()) << "UDP " << kGatewayHost << ":9201 is held by another program";
  ManualClockScope clock;
  ASSERT_EQ(connect_(&socket_, kGatewayHost, "", session_, ""), 1) << ReadDebugLog(data_);
  // The program's clock reaches the 600 s wait limit once the gateway has the request.
  std::thread mover([&] {
    if (WaitUntil(10000, [&] { return gateway.Saw(kWspGet); })) clock.AdvanceMs(600'000);
  });
  int result = 1;
  const std::string answer = Request(kGet, &result);
  mover.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answer, "");
  // The gateway is told the transaction is over.
  EXPECT_TRUE(WaitUntil(5000, [&] { return gateway.SawAbort(); }));
  EXPECT_NE(ReadDebugLog(data_).find("GET no answer within the wait limit"), std::string::npos) << ReadDebugLog(data_);
}

std::string Picture(size_t size) {
  std::string data;
  data.reserve(size);
  for (size_t i = 0; i < size; ++i) data += static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

// A segmented answer comes together whole; one of more packets than sequence numbers (the
// gateway numbering on from 0 after 255) is refused: no answer, the gateway told by an
// abort, and the session says why, so the caller can tell it from a gateway that is silent.
TEST_F(TeodraUdp, AnswerOfMorePacketsThanSequenceNumbersIsRefusedWithItsReason) {
  const auto refusal = ModuleEntryAs<decltype(&WSPRequestRefusal)>(BoundModule::kTeodra, "WSPRequestRefusal");
  ASSERT_NE(refusal, nullptr);
  std::atomic<size_t> packets{200};
  ScriptedWapGateway gateway(kGatewayHost, [&packets](const ScriptedWapRequest&) {
    ScriptedWapAnswer answer;
    answer.reply = WspReplyOf("application/vnd.wap.mms-message", Picture(packets * 100 - 40));
    answer.segmentSize = 100;
    return answer;
  });
  ASSERT_TRUE(gateway.bound()) << "UDP " << kGatewayHost << ":9201 is held by another program";
  ASSERT_EQ(connect_(&socket_, kGatewayHost, "", session_, ""), 1) << ReadDebugLog(data_);
  char why[256] = "stale";

  int result = 0;
  const std::string whole = Request(kGet, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), Picture(packets * 100 - 40));
  EXPECT_EQ(refusal(session_, why, sizeof(why)), 0);
  EXPECT_STREQ(why, "");
  EXPECT_FALSE(gateway.SawAbort());

  packets = 300;
  const std::string refused = Request(kGet, &result);
  EXPECT_TRUE(refused.empty()) << refused.size() << " octets handed on";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(refusal(session_, why, sizeof(why)), 1);
  EXPECT_STREQ(why, "it has more packets than one transaction may carry (256)");
  EXPECT_TRUE(WaitUntil(5000, [&] { return gateway.SawAbort(); }));
  disconnect_(&socket_, kGatewayHost, session_, "");
}

// Datagrams between a client and kannel's 127.0.0.1:9201, passed on from 127.0.0.2:9201,
// except the first segment numbered kLostPsn of each of kannel's answers. (kannel itself
// names no missing segment of a segmented request: it hands on what came before the gap, so
// a segment lost on its way to kannel is not tested here but in the initiator's own tests.)
class LossyRelay {
 public:
  static constexpr uint8_t kLostPsn = 4;

  LossyRelay() {
    front_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    back_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in front = Address("127.0.0.2", 9201);
    const sockaddr_in back = Address("127.0.0.1", 0);
    const sockaddr_in kannel = Address("127.0.0.1", 9201);
    bound_ = front_ >= 0 && back_ >= 0 && bind(front_, reinterpret_cast<const sockaddr*>(&front), sizeof(front)) == 0 &&
             bind(back_, reinterpret_cast<const sockaddr*>(&back), sizeof(back)) == 0 &&
             connect(back_, reinterpret_cast<const sockaddr*>(&kannel), sizeof(kannel)) == 0;
    if (bound_) thread_ = std::thread([this] { Pass(); });
  }
  ~LossyRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (front_ >= 0) close(front_);
    if (back_ >= 0) close(back_);
  }
  bool bound() const { return bound_; }
  unsigned lostToClient() const { return lostToClient_; }
  unsigned negativeAcks() const { return negativeAcks_; }

 private:
  // True for the segment to lose (once per direction and transaction).
  static bool Lose(std::string_view datagram, WtpPduType type, std::vector<uint16_t>* done) {
    const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
    if (!pdu || pdu->type != type || pdu->psn != kLostPsn || pdu->rid) return false;
    for (const uint16_t tid : *done) {
      if (tid == pdu->tid) return false;
    }
    done->push_back(pdu->tid);
    return true;
  }
  void Pass() {
    char buffer[65536];
    sockaddr_in client{};
    bool haveClient = false;
    while (!stop_) {
      pollfd waiting[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (poll(waiting, 2, 20) <= 0) continue;
      if ((waiting[0].revents & POLLIN) != 0) {
        socklen_t length = sizeof(client);
        const ssize_t got = recvfrom(front_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &length);
        haveClient = got > 0;
        if (got <= 0) continue;
        const std::optional<WtpPdu> pdu = ReadWtpPdu(std::string_view(buffer, got));
        if (pdu && pdu->type == WtpPduType::kNegativeAck) ++negativeAcks_;
        send(back_, buffer, static_cast<size_t>(got), 0);
      }
      if ((waiting[1].revents & POLLIN) != 0) {
        const ssize_t got = recv(back_, buffer, sizeof(buffer), 0);
        if (got <= 0 || !haveClient) continue;
        if (Lose(std::string_view(buffer, got), WtpPduType::kSegmentedResult, &lostDown_)) {
          ++lostToClient_;
          continue;
        }
        sendto(front_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&client), sizeof(client));
      }
    }
  }

  int front_ = -1;
  int back_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> lostToClient_{0};
  std::atomic<unsigned> negativeAcks_{0};
  std::vector<uint16_t> lostDown_;
  std::thread thread_;
};

TEST_F(TeodraUdp, LostSegmentOfAnAnswerIsAskedForAgainAndTheAnswerArrivesWhole) {
  KannelWapPeer kannel(data_.path());
  ASSERT_TRUE(kannel.Start()) << kannel.error();
  LossyRelay relay;
  ASSERT_TRUE(relay.bound()) << "UDP 127.0.0.2:9201 is held by another program";
  const std::string answer = Picture(300 * 1024);
  ScriptedHttpPeer origin({HttpAnswer(200, answer, "Content-Type: application/vnd.wap.mms-message\r\n")});
  ASSERT_TRUE(origin.ok());

  ASSERT_EQ(connect_(&socket_, "127.0.0.2", "", session_, ""), 1) << ReadDebugLog(data_) << kannel.Logs();
  const std::string fetched =
      Request("GET " + origin.Url("/m1") + " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n\r\n");
  disconnect_(&socket_, "127.0.0.2", session_, "");
  const size_t bodyAt = fetched.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos) << ReadDebugLog(data_);
  EXPECT_EQ(fetched.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(fetched.substr(bodyAt + 4) == answer) << fetched.size() - bodyAt - 4 << " octets of " << answer.size();
  EXPECT_EQ(relay.lostToClient(), 1u);
  EXPECT_EQ(relay.negativeAcks(), 1u);  // the one segment was named, nothing else
}

}  // namespace
