// test-labels: e2e
// The built tollans program against the SMS centre simulator, one start for both cases: a
// received "help" answered by its keyword's reply text (a submit_sm back to the sender), and
// the receipt of a local account's message mapped back and delivered to that account's
// mailbox under the gateway's own message identifier.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/gateway_run.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kEventWaitMs = kGatewayEventWaitMs;

class TwoWayAndReceipts : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  // An account of the user store that may receive (start-up gives it its RECV.FLG).
  void AddReceivingAccount(const std::string& name) {
    ASSERT_EQ(::setenv("SARVO_DATA_DIR", data_.path().c_str(), 1), 0);
    ResetDataDirectoriesForTest();
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SmsAccountRecord record;
    record.SetUserName(name);
    record.SetReceiveEnabled(true);
    EXPECT_TRUE(SMSAddUser(users, record.data()));
    SMSCloseUserFile(users);
    ::unsetenv("SARVO_DATA_DIR");
    ResetDataDirectoriesForTest();
  }
};

TEST_F(TwoWayAndReceipts, KeywordReplyIsSubmittedAndAccountReceiptReachesItsMailbox) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(
      {}, "[2Way-Keywords]\r\nKeyword1=HELP\r\n[2Way-Keyword-HELP]\r\nReplyText=Send STOP to end\r\n"));
  ASSERT_NO_FATAL_FAILURE(AddReceivingAccount("alice"));
  QueueMessage("ALICE1.req",
               "PhoneNumber=+4790000002\r\nSender=+4790000001\r\nSubmitUser=alice\r\n"
               "Data=Tell me when\r\nReceiptRequested=Yes\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  // The account's message goes out asking for a receipt; the simulator answers with one.
  const auto submitted = simulator_.WaitForEvent("submit_sm", kGatewayBindWaitMs);
  ASSERT_TRUE(submitted) << Diagnostics();
  EXPECT_EQ((*submitted)["registered_delivery"].Int(), 1);
  const std::string smscId = (*submitted)["message_id"].Str();
  ASSERT_FALSE(smscId.empty()) << Diagnostics();

  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();
  ASSERT_TRUE(simulator_.Send(R"({"cmd":"deliver","ref":"help","source_addr":"4790000009",)"
                              R"("destination_addr":"1234","data_coding":0,"text":"help me"})"));
  const auto answered = simulator_.WaitForEvent("deliver_sm_resp", kEventWaitMs, FieldIs("ref", "help"));
  ASSERT_TRUE(answered) << Diagnostics();
  EXPECT_EQ((*answered)["status"].Int(), 0);

  // The receipt, mapped to the gateway's identifier, in alice's mailbox.
  std::vector<std::string> delivered;
  ASSERT_TRUE(WaitUntil(kEventWaitMs, [&] {
    delivered = FilesWithLine(data_.path() + "/USERS/alice", "ReceiptMessageId=ALICE1");
    return !delivered.empty();
  })) << Diagnostics();
  ASSERT_EQ(delivered.size(), 1u);
  const std::string text = ReadTextFile(delivered[0]);
  EXPECT_EQ(KeyValue(text, "Data=").rfind("id:ALICE1 ", 0), 0u) << text;
  EXPECT_EQ(KeyValue(text, "PhoneNumber="), "+4790000001") << text;
  EXPECT_EQ(KeyValue(text, "Sender="), "+4790000002") << text;
  EXPECT_EQ(KeyValue(text, "ReceiptDelivered="), "Yes") << text;
  EXPECT_TRUE(FilesUnder(InboundFolder(), {".rct"}).empty()) << Diagnostics();
  EXPECT_TRUE(FilesWithLine(data_.path(), "ReceiptMessageId=" + smscId).empty())
      << "no copy keeps the SMS centre's id" << Diagnostics();

  // The reply to the sender, as a submit_sm of the keyword's text.
  const auto reply = simulator_.WaitForEvent("submit_sm", kGatewayBindWaitMs, FieldIs("destination_addr", "4790000009"));
  ASSERT_TRUE(reply) << Diagnostics();
  EXPECT_EQ((*reply)["text"].Str(), "Send STOP to end");
  EXPECT_EQ((*reply)["source_addr"].Str(), "1234");
}

}  // namespace
