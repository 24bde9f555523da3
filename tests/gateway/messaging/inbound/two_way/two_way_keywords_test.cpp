// Choosing the 2-way keyword and the order of its actions, read from TOLLAN.INI as the
// inbound workers ask for them (GetProgramToExecute). The SQL bridge in the program folder is
// a fake that tracks one mail: a reply from its phone goes back to the mail's sender.
#include "gateway/messaging/inbound/two_way/two_way_keywords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "platform/quillon/quillon.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_bridge_folder.h"
#include "tests/support/two_way_messages.h"

namespace {

const auto* const g_bridgeFolder = ::testing::AddGlobalTestEnvironment(new FakeBridgeFolder("fake_veldra_mmsids.so"));

constexpr char kTrackedPhone[] = "+447700900555";  // the fake bridge's one tracked pair

class TwoWayKeywords : public ::testing::Test {
 protected:
  void TearDown() override {
    EndTwoWayDataFolder();
    ORLIXIniSetFilename("");
  }

  void Configure(const std::string& ini) { ASSERT_TRUE(UseTwoWayDataFolder(dir_, ini)); }

  // Every action of the message from index 0 on (or the retry's one action).
  std::vector<std::string> Actions(const std::string& data, const std::string& recipient,
                                   bool retry = false, const std::string& sender = "+15550001") {
    auto record = ReceivedText(sender, recipient, data);
    std::vector<std::string> actions;
    std::string action;
    bool sendResponse = false;
    if (retry) {
      if (GetProgramToExecute(*record, "6B000001.in", "20260314", "103020", &action, &sendResponse,
                              kTwoWayRunActionOnly)) {
        actions.push_back(action);
      }
      return actions;
    }
    for (int index = 0; index < 10; ++index) {
      if (!GetProgramToExecute(*record, "6B000001.in", "20260314", "103020", &action,
                               &sendResponse, index)) {
        break;
      }
      actions.push_back(action);
    }
    return actions;
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  TempDir dir_;
};

TEST_F(TwoWayKeywords, ChoiceAndActionOrder) {
  Configure(
      "[TOLLAN]\r\n"
      "[2Way-Keywords]\r\nKeyword1=H*\r\nKeyword2=HELP\r\nKeyword3=INFO\r\nKeyword4=INFO##+447*\r\n"
      "Keyword5=PIC\r\nKeyword6=ALL\r\nKeyword7=EMPTY\r\nKeyword8=INF?\r\n"
      "[2Way-Keyword-H*]\r\nReplyText=wild\r\n"
      "[2Way-Keyword-HELP]\r\nReplyText=exact\r\n"
      "[2Way-Keyword-INFO]\r\nReplyText=any number\r\n"
      "[2Way-Keyword-INFO##+447*]\r\nReplyText=uk numbers\r\n"
      "[2Way-Keyword-PIC]\r\nReplyText=see the picture\r\nReplyFile=pic.gif\r\n"
      "[2Way-Keyword-ALL]\r\nRun=replytext:ran\r\nReplyText=text\r\nMailTo=a@example.org\r\n"
      "DListRemove=old\r\nDListAdd=new\r\n"
      "[2Way-Keyword-EMPTY]\r\nRunSendResponse=Yes\r\n"
      "[2Way-Keyword-INF?]\r\nReplyText=four letters\r\n");
  const struct {
    const char* name;
    std::string data;
    std::string recipient;
    bool retry;
    std::vector<std::string> actions;
  } cases[] = {
      {"exact beats wildcard, 5 to 1", "help me", "+15550002", false, {"replytext:exact"}},
      {"wildcard alone", "hello", "+15550002", false, {"replytext:wild"}},
      {"recipient list outranks", "INFO", "+447700900123", false, {"replytext:uk numbers"}},
      {"list not matching: the plain one", "info", "+15550002", false, {"replytext:any number"}},
      {"file first, text behind", "pic", "+15550002", false,
       {"replyfile:pic.gif&&replytext:see the picture"}},
      {"every kind in order", "ALL", "+15550002", false,
       {"dlistadd:new", "dlistremove:old", "mailto:a@example.org", "replytext:text", "replytext:ran"}},
      {"retry runs Run alone", "ALL", "+15550002", true, {"replytext:ran"}},
      {"retry without Run", "help", "+15550002", true, {}},
      {"section without actions", "EMPTY", "+15550002", false, {}},
      {"no keyword", "stop", "+15550002", false, {}},
      {"first word ends at a control byte", "HELP\r\nME", "+15550002", false, {"replytext:exact"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Actions(c.data, c.recipient, c.retry), c.actions);
  }
}

TEST_F(TwoWayKeywords, LogsTheChoice) {
  Configure(
      "[TOLLAN]\r\n"
      "[2Way-Keywords]\r\nKeyword1=INFO##+447*\r\nKeyword2=INFO\r\nKeyword3=INFO##+1*\r\n"
      "[2Way-Keyword-INFO##+447*]\r\nReplyText=uk\r\n[2Way-Keyword-INFO]\r\nReplyText=any\r\n");
  EXPECT_EQ(Actions("info", "+447700900123"), std::vector<std::string>{"replytext:uk"});
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Found 2-way command prefix match INFO##+447*"), std::string::npos);
  EXPECT_NE(log.find("2-way command recipient +447700900123 matches +447*"), std::string::npos);
  EXPECT_NE(log.find("Best match so far for 2-way command prefix INFO##+447*"), std::string::npos);
  EXPECT_NE(log.find("Already found a better 2-way command for this message"), std::string::npos);
  EXPECT_NE(log.find("2-way command recipient +447700900123 does not match +1*"), std::string::npos);
}

TEST_F(TwoWayKeywords, EqualScoresKeepTheEarlierKeyword) {
  Configure(
      "[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=A?C\r\nKeyword2=AB*\r\nKeyword4=ABC\r\n"
      "[2Way-Keyword-A?C]\r\nReplyText=first\r\n[2Way-Keyword-AB*]\r\nReplyText=second\r\n"
      "[2Way-Keyword-ABC]\r\nReplyText=after the gap\r\n");
  EXPECT_EQ(Actions("abc", "+15550002"), std::vector<std::string>{"replytext:first"});
  EXPECT_NE(DebugLog().find("Already found a better match than 2-way command prefix AB*"),
            std::string::npos);
}

TEST_F(TwoWayKeywords, ReplyToATrackedMailGoesBackToItsSender) {
  Configure("[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=*\r\n[2Way-Keyword-*]\r\nReplyText=a\r\nRun=b\r\n");
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\nSMSEMailTrackSender=Yes\r\n"));
  ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
  EXPECT_EQ(Actions("thanks, see you", "+15550002", false, kTrackedPhone),
            std::vector<std::string>{"mailto:bob@mail.example.com?subject=Re%3A%20Quarterly%20figures"
                                     "&inreplyto=%3Cm1@mail.example.com%3E"
                                     "&references=%3Cm0@mail.example.com%3E"});
  EXPECT_EQ(Actions("thanks", "+15550002", true, kTrackedPhone), std::vector<std::string>{});
  // Another phone gets the keyword's actions.
  EXPECT_EQ(Actions("thanks", "+15550002"), (std::vector<std::string>{"replytext:a", "b"}));
}

}  // namespace
