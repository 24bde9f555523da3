// test-labels: e2e
// Voice-mail indications, EMS text and a Nokia ringtone seen from the SMS centre: the built
// tollans (with the tollanr beside it) and one SMPP connection to the simulator
// (tests/peers/smsc-sim.js) take the send-message URL with the loop-back account, and the
// test reads the user data headers and data codings of the submit_sm PDUs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

// Messages enter as real HTTP requests made with curl and are checked as the simulator recorded
// them. The order of the start matters: simulator, settings, gateway, then the wait for the SMPP
// bind and for the web port. Each case has a recipient of its own, by which its events are picked
// out after all requests have been sent. TearDown calls Finish even when an assertion ended the
// test early.
class MediaMessagesEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  std::string Get(const std::string& query) {
    const std::string url = "http://127.0.0.1:" + std::to_string(webPort_) + "/?" + query;
    return RunAndCapture({"curl", "-s", "--max-time", "30", "-u", "localsystem:vokt", url});
  }

  bool WaitForWebPort() {
    return WaitUntil(kGatewayBindWaitMs, [&] {
      int status = 0;
      const std::string code = RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                              "2", "http://127.0.0.1:" + std::to_string(webPort_) + "/"},
                                             &status);
      // curl prints 000 when no HTTP answer came. Any real status, an error page included, shows
      // that the port is up.
      return status == 0 && code != "000";
    });
  }
};

TEST_F(MediaMessagesEndToEnd, IndicationsEmsTextAndRingtonesLeaveWithTheirHeaders) {
  struct Sent {
    const char* name;
    std::string recipient;
    std::string query;
    int dataCoding;
    const char* udhHex;  // first segment
    unsigned segments;
  };
  // Decoded this is "Two:d=4,o=5,b=125:8c,e.,p,8a#6". A bare "#" would start a URL fragment, which
  // curl does not send.
  const std::string ringtone = "Two:d%3D4,o%3D5,b%3D125:8c,e.,p,8a%236";
  // In "090A030002100B020802" 9 octets follow the first: formatting (0A) from position 0 over 2
  // characters, 10 for bold, then a sound (0B) at position 8, number 2. "Hi there" is 8 characters
  // long, so the sound sits at its end.
  const Sent sent[] = {
      {"voice mail on", "4790000201", "VoiceMail=Yes", 0xC8, "0401020001", 1},
      {"video with a count and a text", "4790000202", "VoiceMail=VideoOn&VoiceMailMessageCount=3&Text=Hi", 0xDB,
       "0401020703", 1},
      {"EMS text", "4790000203", "EMSText=%3Cb%3EHi%3C/b%3E+there%3Csound=ding%3E", 0x00, "090A030002100B020802", 1},
      {"Nokia ringtone", "4790000204", "RingToneOut=Nokia&RingToneDataText=" + ringtone, 0xF5, "06050415811581", 1},
  };

  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind().has_value()) << Diagnostics();
  ASSERT_TRUE(WaitForWebPort()) << "the web port never answered" << Diagnostics();

  for (const Sent& s : sent) {
    SCOPED_TRACE(s.name);
    // The request gives the number with a plus sign; the address in the PDU is expected without
    // it.
    const std::string page = Get("PhoneNumber=%2B" + s.recipient + "&" + s.query);
    EXPECT_NE(page.find("Message Submitted"), std::string::npos) << page << Diagnostics();
  }
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.name);
    const auto mine = FieldIs("destination_addr", s.recipient);
    simulator_.WaitForEvents("submit_sm", s.segments, kGatewayEventWaitMs * 2, mine);
    const std::vector<JsonValue> submits = simulator_.EventsNamed("submit_sm", mine);
    // The wait ends once the expected number has arrived; this count also fails if more came.
    ASSERT_EQ(submits.size(), s.segments) << Diagnostics();
    EXPECT_EQ(submits[0]["data_coding"].Int(), s.dataCoding);
    EXPECT_EQ(submits[0]["udh_hex"].Str(), s.udhHex);
  }
  // A request file still in the queue would mean that the gateway has not finished with a message.
  EXPECT_TRUE(WaitUntil(30000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); }))
      << "queue files left behind" << Diagnostics();
}

}  // namespace
