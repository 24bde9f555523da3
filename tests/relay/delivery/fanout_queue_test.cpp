// The fan-out queue's job file: every field of a delivery call read back by the real reader,
// hostile values included (line breaks, control bytes, "%", a PDU holding an empty line), the
// files that are not jobs refused, and a pass that moves a broken file aside and runs the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "relay/delivery/fanout_queue.h"
#include "relay/delivery/store/message_store.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

FanOutJob HostileJob() {
  FanOutJob job;
  MmsDeliveryCall& call = job.call;
  call.recipients = {"TO: +447700900001/TYPE=PLMN", "BCC: +447700900002/TYPE=WAPP:tpl", "D-TO: a=b%41@x.test"};
  call.submitter = "VASP:shop";
  call.sender = "+447700900111/TYPE=PLMN";
  call.displayName = "Shop\r\nX-Injected: yes";
  call.origin = "10.0.0.1";
  call.submittedBy = "relay\x7F\x01";
  call.messageNumber = 0xFFFFFFFF;
  call.storeName = "20261216/03/0A1B2C3D";
  call.messageId = "20261216-03-0A1B2C3D@mms.example";
  call.fromEmail = true;
  call.pdu = {0x8C, 0x80, '\r', '\n', '\r', '\n', 0x00, '%', 0xFF};
  call.smsSender = "%%41";
  call.requestText = "POST /+447700900111=Secret1 HTTP/1.1\r\nHost: relay\r\nAuthorization: Basic dmFzcDE6c2VjcmV0\r\n"
                     "X-Acct: 7\r\n\r\n";
  call.hostName = "mms.example";
  call.pushTemplate = "tpl";
  call.urlOnly = true;
  call.submitUser = "me";
  call.inReplyTo = "<a@b>";
  call.references = "<c@d>\r\n <e@f>";
  call.templateValues = {{"Name", "a=b\tc"}, {"Empty", ""}};
  call.copiedOptions = {"BillingInfo=ref1", "UserData=%0D"};
  job.facts.size = 4096;
  job.facts.subject = "Fish & chips\n";
  job.facts.deliveryReportWanted = true;
  job.facts.applicationId = "app";
  job.facts.replyApplicationId = "reply";
  job.smsLink = false;
  job.push = true;
  job.phone = true;
  return job;
}

TEST(FanOutJob, EveryFieldComesBackFromTheFile) {
  const FanOutJob job = HostileJob();
  const std::string text = FormatFanOutJob(job);
  // Key lines only: no value adds a line of its own.
  const std::string head = text.substr(0, text.find("\r\n\r\n"));
  EXPECT_EQ(head.find("\r\nX-Injected"), std::string::npos) << head;
  EXPECT_EQ(head.find('\x7F'), std::string::npos);

  FanOutJob back;
  ASSERT_TRUE(ParseFanOutJob(text, &back));
  const MmsDeliveryCall& a = job.call;
  const MmsDeliveryCall& b = back.call;
  EXPECT_EQ(b.recipients, a.recipients);
  EXPECT_EQ(b.submitter, a.submitter);
  EXPECT_EQ(b.sender, a.sender);
  EXPECT_EQ(b.displayName, a.displayName);
  EXPECT_EQ(b.origin, a.origin);
  EXPECT_EQ(b.submittedBy, a.submittedBy);
  EXPECT_EQ(b.messageNumber, a.messageNumber);
  EXPECT_EQ(b.storeName, a.storeName);
  EXPECT_EQ(b.messageId, a.messageId);
  EXPECT_EQ(b.fromEmail, a.fromEmail);
  EXPECT_EQ(b.pdu, a.pdu);
  EXPECT_EQ(b.smsSender, a.smsSender);
  // No login reaches the disk; the header lines the accounting reads do.
  EXPECT_EQ(b.requestText, "POST\r\nHost: relay\r\nAuthorization: ********\r\nX-Acct: 7\r\n\r\n");
  EXPECT_EQ(text.find("Secret1"), std::string::npos);
  EXPECT_EQ(text.find("dmFzcDE6c2VjcmV0"), std::string::npos);
  EXPECT_EQ(b.kind, MmsDeliveryKind::kMessage);
  EXPECT_EQ(b.hostName, a.hostName);
  EXPECT_EQ(b.pushTemplate, a.pushTemplate);
  EXPECT_EQ(b.urlOnly, a.urlOnly);
  EXPECT_EQ(b.submitUser, a.submitUser);
  EXPECT_EQ(b.inReplyTo, a.inReplyTo);
  EXPECT_EQ(b.references, a.references);
  EXPECT_EQ(b.templateValues, a.templateValues);
  EXPECT_EQ(b.copiedOptions, a.copiedOptions);
  EXPECT_EQ(back.facts.size, job.facts.size);
  EXPECT_EQ(back.facts.subject, job.facts.subject);
  EXPECT_EQ(back.facts.deliveryReportWanted, job.facts.deliveryReportWanted);
  EXPECT_EQ(back.facts.applicationId, job.facts.applicationId);
  EXPECT_EQ(back.facts.replyApplicationId, job.facts.replyApplicationId);
  EXPECT_EQ(back.smsLink, job.smsLink);
  EXPECT_EQ(back.push, job.push);
  EXPECT_EQ(back.phone, job.phone);
}

TEST(FanOutJob, WhatIsNoJobIsRefused) {
  const std::string good = FormatFanOutJob(HostileJob());
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"another section", with("[FanOut]", "[IPNotify]")},
      {"cut in the key lines", good.substr(0, good.find("Recipient="))},
      {"no PDU", good.substr(0, good.find("\r\n\r\n") + 4)},
      {"unknown key", with("Origin=", "Origin2=")},
      {"broken escape", with("SMSSender=%25", "SMSSender=%2")},
      {"not a number", with("MessageNumber=4294967295", "MessageNumber=4294967296")},
      {"not a flag", with("Push=1", "Push=yes")},
      {"store name leaving the store", with("StoreName=20261216/03/0A1B2C3D", "StoreName=../../etc/x")},
      {"no recipient", [&] {
         std::string text = good;
         for (size_t at; (at = text.find("Recipient=")) != std::string::npos;) text.erase(at, text.find("\r\n", at) + 2 - at);
         return text;
       }()},
  };
  for (const Case& c : cases) {
    FanOutJob job;
    EXPECT_FALSE(ParseFanOutJob(c.text, &job)) << c.name;
  }
  FanOutJob job;
  EXPECT_TRUE(ParseFanOutJob(good, &job));
}

// A file that is not a job is moved aside; the jobs beside it still run, once.
TEST(FanOutQueue, ABrokenFileIsMovedAsideAndTheRestRun) {
  RelayTestFolder folder;
  LoadGatewaySettings();
  InstallMessageStoreSteps();
  FanOutJob job;
  job.call.storeName = "20261216/03/0A1B2C3D";
  job.call.recipients = {"TO: +447700900001/TYPE=PLMN"};
  job.call.pdu = {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92, 0x84, 0xA3};
  job.call.hostName = "mms.example";
  job.phone = true;
  ASSERT_TRUE(QueueFanOutJob(job));
  const std::string queue = folder.Data() + "FANOUTQ/";
  ASSERT_TRUE(WriteTextFile(queue + "00000000.fan", "[FanOut]\r\nnonsense\r\n"));
  EXPECT_EQ(ProcessFanOutQueueOnce(), 1u);
  EXPECT_EQ(ProcessFanOutQueueOnce(), 0u);
  SetMessageStoreSteps({});
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(queue)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"00000000.fan.bad"});
  size_t notifications = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Data() + "Q")) {
    if (entry.is_regular_file() && ReadTextFile(entry.path()).find("PhoneNumber=+447700900001") != std::string::npos) {
      ++notifications;
    }
  }
  EXPECT_GE(notifications, 1u);
}

// The queue thread runs a job as soon as it is written and ends on the stop request.
TEST(FanOutQueue, TheThreadRunsANewJobAndEndsOnStop) {
  RelayTestFolder folder;
  LoadGatewaySettings();
  InstallMessageStoreSteps();
  std::thread worker(ThreadProcessFanOutQ, nullptr);
  FanOutJob job;
  job.call.storeName = "20261216/03/0A1B2C3E";
  job.call.recipients = {"TO: +447700900005/TYPE=PLMN"};
  job.call.pdu = {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92, 0x84, 0xA3};
  job.call.hostName = "mms.example";
  job.phone = true;
  ASSERT_TRUE(QueueFanOutJob(job));
  // No time limit is asserted: the test program's own timeout catches a thread that never runs.
  const std::string queue = folder.Data() + "FANOUTQ";
  while (!std::filesystem::is_empty(queue)) Sleep(5);
  SetShutdownFlag();
  worker.join();
  g_Gateway.stopFlag = 0;  // the flag is the process's: down again for the next test
  SetMessageStoreSteps({});
  bool notified = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Data() + "Q")) {
    if (entry.is_regular_file()) notified |= ReadTextFile(entry.path()).find("PhoneNumber=+447700900005") != std::string::npos;
  }
  EXPECT_TRUE(notified);
}

}  // namespace
