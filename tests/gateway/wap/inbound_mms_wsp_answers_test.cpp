// test-exports
// test-resource-lock: udp9200
// The WSP road of the inbound MMS thread against a scripted WAP gateway on 127.0.0.9:9201,
// with this build's libteodra.so: answers of the MMS type that are empty, cut short, one
// octet long or sent in more packets than sequence numbers are not taken: the queue file
// keeps its retry state and the reason, the event log names the message, and no
// acknowledgement reaches the centre; a whole segmented answer is stored and acknowledged.
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/mms/mms_header_text.h"
#include "foundation/settings/modules/library_binding.h"
#include "gateway/wap/inbound_mms.h"
#include "platform/clock/clock.h"
#include "platform/teodra/core/wsp_wire.h"
#include "tests/support/build_paths.h"
#include "tests/support/inbound_mms_folder.h"
#include "tests/support/scripted_wap_gateway.h"
#include "tests/support/test_support.h"

namespace {

using namespace inbound_mms_test;

constexpr char kGatewayHost[] = "127.0.0.9";
constexpr char kMmsType[] = "application/vnd.wap.mms-message";

class InboundMmsWspAnswers : public InboundMmsFolder {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    InboundMmsFolder::SetUp();
    ASSERT_NE(BindWapLibrary(), nullptr) << "libteodra.so is built beside the test programs";
    clock_.SetLocal(2026, 3, 10, 12, 0, 0);
    InstallClock(&clock_);
  }

  // Gets are answered with the answer set last; the acknowledgement's Post with an empty 200.
  ScriptedWapAnswer Script(const ScriptedWapRequest& request) {
    if (request.type == kWspPost) {
      ScriptedWapAnswer ok;
      ok.reply = WspReplyOf("text/plain", "");
      return ok;
    }
    std::lock_guard<std::mutex> lock(answerMutex_);
    return answer_;
  }
  void AnswerGets(ScriptedWapAnswer answer) {
    std::lock_guard<std::mutex> lock(answerMutex_);
    answer_ = std::move(answer);
  }

  ManualClock clock_;
  std::mutex answerMutex_;
  ScriptedWapAnswer answer_;
};

ScriptedWapAnswer Reply(const std::string& body, size_t segmentSize = 0) {
  ScriptedWapAnswer answer;
  answer.reply = WspReplyOf(kMmsType, body);
  answer.segmentSize = segmentSize;
  return answer;
}

TEST_F(InboundMmsWspAnswers, AnswersThatAreNotWholeStayQueuedAndAreNeverAcknowledged) {
  ScriptedWapGateway gateway(kGatewayHost, [this](const ScriptedWapRequest& request) { return Script(request); });
  ASSERT_TRUE(gateway.bound()) << "UDP " << kGatewayHost << ":9201 is held by another program";
  SetSettings(std::string("WAPGatewayIP=") + kGatewayHost + "\r\n");
  const std::string whole = RetrieveConf();
  const std::string picture = RetrieveConfOfSize(29'100);
  const struct {
    const char* file;
    ScriptedWapAnswer answer;
    const char* reason;
  } cases[] = {
      {"0000000A.Q", Reply(""), "the answer is not a whole MMS: the message is empty"},
      {"0000000B.Q", Reply(std::string("\x8C", 1)), "the answer is not a whole MMS: its header fields are cut short"},
      {"0000000C.Q", Reply(whole.substr(0, whole.size() - 2)), "the answer is not a whole MMS: body part #2 is cut short"},
      {"0000000D.Q", Reply(picture.substr(0, 12'000), 100),
       "the answer is not a whole MMS: body part #1 is cut short"},
      // 292 packets: numbered on from 0 after 255, the packets after the wrap would be taken
      // for the first ones and the message come together cut short.
      {"0000000E.Q", Reply(picture, 100),
       "the WAP gateway's answer was refused: it has more packets than one transaction may carry (256)"},
  };
  for (const auto& c : cases) {
    AnswerGets(c.answer);
    const std::string path = Queue(c.file);
    EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u) << c.file;
    const std::string text = ReadTextFile(path);
    EXPECT_EQ(ReadInboundMmsEntry(text).retryCount, 1u) << c.file << text;
    EXPECT_NE(text.find("\r\nLastErrorInfo=" + std::string(c.reason) + "\r\n"), std::string::npos) << c.file << text;
    const std::string events = ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
    EXPECT_NE(events.find(std::string("MMS Message ") + c.file + " not retrieved: " + c.reason +
                          "; it will be fetched again.  URL = http://" + Centre() + "/m1; Modem = COM9"),
              std::string::npos)
        << c.file << events;
    ASSERT_TRUE(std::filesystem::remove(path));
  }
  size_t gets = 0;
  for (const ScriptedWapRequest& request : gateway.Requests()) {
    EXPECT_NE(request.type, kWspPost) << "acknowledged: " << request.uri;
    gets += request.type == kWspGet;
  }
  EXPECT_EQ(gets, std::size(cases));
  EXPECT_EQ(Stored(), 0u);

  // The same picture in 243 packets is whole: stored, and the centre hears "Retrieved".
  AnswerGets(Reply(picture, 120));
  const std::string path = Queue("0000000F.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Stored(), 1u);
  const std::vector<ScriptedWapRequest> requests = gateway.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().type, kWspPost);
  EXPECT_EQ(requests.back().uri, "http://" + Centre() + "/ack");
  const std::string ack = requests.back().body;
  EXPECT_NE(MMSHeaderText(reinterpret_cast<const unsigned char*>(ack.data()), ack.size()).find("Status: Retrieved\r\n"),
            std::string::npos);
}

}  // namespace
