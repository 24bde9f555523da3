// One poll of the simulated modem's message memories: which memories are polled, that every
// message handed on is deleted and only then, what a failed delete does, the text-mode
// listing, the configured commands around the poll, and a modem that cannot be polled.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/spool_directories.h"
#include "gateway/smsc/modem/modem_receive.h"
#include "modem_sim.h"
#include "platform/modem/codec/pdu_fields.h"
#include "platform/quillon/quillon.h"
#include "tests/support/modem_sim_port.h"
#include "tests/support/modem_test_folder.h"

namespace {

namespace fs = std::filesystem;

// "hi" and "ho" from +15551234567 through SMSC +447785016005; TPDUs of 21 octets.
const std::string kHi = "0791447758100650" "040B915155214365F7000062215101000000" "02E834";
const std::string kHo = "0791447758100650" "040B915155214365F7000062215101000000" "02E837";

class ModemStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(StartSimulatedModem(sim_, session_, &port_, &error)) << error;
    session_ = ModemSession{sim_.DevicePath(), "+15550000", false};
  }

  void Configure(const std::string& connectionKeys, const std::string& tollanKeys = "") {
    folder_.Configure(tollanKeys + "[" + Section() + "]\r\n" + connectionKeys);
  }
  std::string Section() const { return "Modem - " + sim_.DevicePath(); }

  bool Poll(unsigned number, bool textMode = false) {
    ModemPoll poll;
    poll.pollNumber = number;
    poll.textMode = textMode;
    return ModemReceiveMessages(port_, session_, poll);
  }
  // The journal's lines from index `from` on.
  std::vector<std::string> Commands(size_t from = 0) {
    const auto journal = sim_.Journal();
    return {journal.begin() + static_cast<std::ptrdiff_t>(std::min(from, journal.size())), journal.end()};
  }
  std::string InboundFolder() {
    char inbound[kQuillonPathSize] = "";
    GetBulkSMSInDirectory(inbound);
    std::string folder = inbound;
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
  }

  modemsim::StoredMessage Pdu(const std::string& pdu) {
    modemsim::StoredMessage message;
    message.pdu = pdu;
    message.length = 21;
    return message;
  }

  ModemTestFolder folder_;
  modemsim::Simulator sim_;
  ::ModemPort port_;
  ModemSession session_;
};

TEST_F(ModemStorage, FirstPollListsTheOfferedMemoriesAndDeletesWhatItHandedOn) {
  Configure("");
  sim_.Store("SM", Pdu(kHi));
  sim_.Store("SM", Pdu(kHo));
  const size_t start = sim_.Journal().size();
  EXPECT_TRUE(Poll(0));
  EXPECT_EQ(Commands(start), (std::vector<std::string>{"AT+CPMS=\"SM\"", "AT+CMGL=0", "AT+CMGD=1", "AT+CMGD=2",
                                                       "AT+CMGL=1", "AT+CPMS=\"ME\"", "AT+CMGL=0", "AT+CMGL=1"}));
  const auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(sim_.Stored("SM").empty());
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("Decoding received message index 1 from message storage SM"), std::string::npos);
  EXPECT_NE(log.find("Decoding received message index 2 from message storage SM"), std::string::npos);
}

TEST_F(ModemStorage, DirectWithoutOldPollingLogicPollsOnlyMemoriesHoldingMessages) {
  Configure("ReceiveTo=Direct\r\nOldPollingLogic=No\r\n");
  sim_.Store("ME", Pdu(kHi));
  const size_t start = sim_.Journal().size();
  EXPECT_TRUE(Poll(1));
  EXPECT_EQ(Commands(start), (std::vector<std::string>{"AT+CPMS?", "AT+CPMS=\"ME\"", "AT+CMGL=0", "AT+CMGD=1",
                                                       "AT+CMGL=1"}));
  EXPECT_EQ(folder_.TakeInbound().size(), 1u);
}

TEST_F(ModemStorage, AFailedDeleteStillHandsOnTheRestAndFailsThePoll) {
  Configure("");
  sim_.Store("SM", Pdu(kHi));
  sim_.Store("SM", Pdu(kHo));
  sim_.ErrorTimes("AT+CMGD=1", 1, "\r\n+CMS ERROR: 500\r\n");
  const size_t start = sim_.Journal().size();
  EXPECT_FALSE(Poll(0));
  EXPECT_EQ(Commands(start),
            (std::vector<std::string>{"AT+CPMS=\"SM\"", "AT+CMGL=0", "AT+CMGD=1", "AT+CMGD=2", "AT+CPMS=?"}));
  EXPECT_EQ(folder_.TakeInbound().size(), 2u);
}

TEST_F(ModemStorage, TextModeListingRetriesWithUread) {
  Configure("ProcessReadMessages=No\r\n");
  modemsim::StoredMessage message;
  message.sender = "+15551234567";
  message.text = "hello there";
  sim_.Store("SM", message);
  sim_.ErrorTimes("AT+CMGL=\"REC UNREAD\"", 1);
  SendModemCommand(port_, "AT+CMGF=1\r");
  std::string reply;
  ReceiveModemCommand(port_, &reply, kModemReplySize, ModemRead{.mode = ModemReadMode::kReply, .pattern = {}, .timeoutSeconds = 5}, session_);
  ASSERT_TRUE(modem::ReplyHasOK(reply));
  const size_t start = sim_.Journal().size();
  EXPECT_TRUE(Poll(0, true));
  EXPECT_EQ(Commands(start), (std::vector<std::string>{"AT+CPMS=\"SM\"", "AT+CMGL=\"REC UNREAD\"", "AT+CMGL=\"UREAD\"",
                                                       "AT+CMGD=1", "AT+CPMS=\"ME\"", "AT+CMGL=\"REC UNREAD\""}));
  const auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->Data, "hello there");
  EXPECT_STREQ(files[0]->Sender, "+15551234567");
  EXPECT_STREQ(files[0]->PhoneNumber, "+15550000");
}

TEST_F(ModemStorage, CommandsBeforeAndAfterThePollAreSent) {
  Configure("CommandPrePoll1=AT+CSQ\r\nCommandPrePoll2=AT+CREG?\r\nCommandPostPoll1=AT+COPS?\r\n"
            "ProcessReadMessages=No\r\nReceiveTo=SM\r\nOldPollingLogic=No\r\n");
  const size_t start = sim_.Journal().size();
  EXPECT_TRUE(Poll(1));
  EXPECT_EQ(Commands(start), (std::vector<std::string>{"AT+CSQ", "AT+CREG?", "AT+CPMS?", "AT+COPS?"}));
}

TEST_F(ModemStorage, AModemThatCannotSayIsReportedTwentyTimesAtMost) {
  Configure("OldPollingLogic=No\r\n");
  for (int i = 0; i < 25; ++i) {
    sim_.ScriptReply("AT+CPMS?", {"\r\n+CPMS: \r\n\r\nOK\r\n"});
    EXPECT_TRUE(Poll(1));
  }
  const std::string log = folder_.DebugLog();
  size_t count = 0;
  for (size_t at = log.find("Modem does not support polling for received messages"); at != std::string::npos;
       at = log.find("Modem does not support polling for received messages", at + 1))
    ++count;
  EXPECT_EQ(count, 20u);
}

TEST_F(ModemStorage, AMessageThatCannotBeStoredStaysInTheModem) {
  Configure("ProcessReadMessages=No\r\nReceiveTo=SM\r\n");
  sim_.Store("SM", Pdu(kHi));
  // The inbound folder made a regular file: nothing can be stored there, also as root.
  const std::string inbound = InboundFolder();
  fs::remove_all(inbound);
  ASSERT_TRUE(WriteTextFile(inbound, "not a folder"));
  const size_t start = sim_.Journal().size();
  Poll(0);
  const auto commands = Commands(start);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CMGD=1"), 0);
  EXPECT_EQ(sim_.Stored("SM").size(), 1u);
  EXPECT_NE(folder_.DebugLog().find("Message index 1 kept in message storage SM: inbound file not written"),
            std::string::npos);

  fs::remove(inbound);
  // The next poll (its read listing) hands it on once and deletes it.
  Configure("ReceiveTo=SM\r\n");
  EXPECT_TRUE(Poll(1));
  EXPECT_EQ(folder_.TakeInbound().size(), 1u);
  EXPECT_TRUE(sim_.Stored("SM").empty());
  EXPECT_TRUE(Poll(2));
  EXPECT_TRUE(folder_.TakeInbound().empty());
}

}  // namespace
