// Unfetched messages sent again over the fallback SMS route, on the manual clock: the window
// after submission, one conversion per pending recipient and only once, blocked senders, the
// push route's entry form and its new status file; the text SMS and the status records are
// caught by recorders in place of the gateway.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/pages/sms_link_delivery.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

// An m-send-req from +447700900111 with one text part.
MmsOctets SendRequest() {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  // The 25 is the length of the sender field: one octet, the 23 characters of
  // "+447700900111/TYPE=PLMN" and the closing zero. Another address needs another length.
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, 25, 0x80});
  AppendZeroText(&pdu, "+447700900111/TYPE=PLMN");
  AppendOctets(&pdu, {0x96});
  AppendZeroText(&pdu, "Hello");
  // One part, with a header of 1 octet and 5 octets of data; the 5 must match the text added
  // below.
  AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01, 0x05, 0x83});
  for (char c : std::string("Hello")) pdu.push_back(static_cast<unsigned char>(c));
  return pdu;
}

// Holds three routes, the recorder for text SMS and a single stored message whose age the tests
// set through the clock.
class UndeliveredToSms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    InstallClock(&clock_);
    InstallMessageStoreSteps();
    // The three protocols cover the ways a route can behave: sending the text SMS itself, going
    // through the push form, and not being usable for this conversion at all.
    Route("smsroute", "SMS");
    Route("pushroute", "SMSPush");
    Route("mailroute", "MM4");
    PageDeliveryServices services;
    services.sendTextSms = [this](const std::string&, const std::string& number, const std::string&) {
      // Recorder and TakeSms share this lock, so the list stays consistent even if a send comes
      // from another thread.
      std::lock_guard<std::mutex> guard(lock_);
      sms_.push_back(number);
      return true;
    };
    services.writeWebMessageStatus = [](const SmsLinkStatus&) {};
    SetPageDeliveryServices(services);
  }
  void TearDown() override {
    // The recorder refers to this fixture, so it must be uninstalled before the fixture goes away.
    SetPageDeliveryServices({});
    SetMessageStoreSteps({});
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  void Route(const std::string& name, const std::string& protocol) {
    // Settings points VASPConfigDir at the temporary folder, and the routes are looked up in
    // VASPOUT below it.
    const std::string folder = dir_.path() + "/VASPOUT/" + name;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", "[VASP]\r\nProtocol=" + protocol +
                                                        "\r\n[MMSSMS]\r\nServerURL=http://view.example\r\n"));
    IniDropCache(folder + "/VASP.INI");
  }

  void Settings(const std::string& orlix) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nWebPort=8081\r\nVASPConfigDir=" +
                                        dir_.path() + "\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // A stored message and its status file; the clock is set to the file's creation time.
  std::string StoreMessage(const std::string& sender, const std::string& states) {
    const std::string folder = dir_.path() + "/ORLIXDATA/20261201/10";
    // Each case starts with nothing but its own message, which is what lets NewStatusFiles treat
    // every other status file as made by the conversion.
    std::filesystem::remove_all(dir_.path() + "/ORLIXDATA");
    std::filesystem::create_directories(folder);
    const MmsOctets pdu = SendRequest();
    EXPECT_TRUE(WriteTextFile(folder + "/0A1B2C3D.MMS", std::string(pdu.begin(), pdu.end())));
    const std::string path = folder + "/0A1B2C3D.INI";
    EXPECT_TRUE(WriteTextFile(path, "[Message]\r\nSender=" + sender + "\r\nOriginalMessageID=MID-1\r\n"
                                    "[Recipient Status]\r\n" + states));
    IniDropCache(path);
    FileTime created = 0;
    EXPECT_TRUE(GetFileCreationTime(path, &created));
    // The file system sets the creation time, so the clock is moved to the file and not the file
    // to the clock. The time is in whole seconds, hence the factor to nanoseconds; later advances
    // count from this moment.
    clock_.SetRealtimeNs(static_cast<int64_t>(FileTimeToPosixTime(created)) * 1000000000);
    return path;
  }

  std::vector<std::string> TakeSms() {
    std::lock_guard<std::mutex> guard(lock_);
    // Empties the list as it returns it, so a call before a run throws away what an earlier case
    // left behind.
    return std::exchange(sms_, {});
  }

  // The status files of the messages the conversion made (all but the original).
  std::vector<std::string> NewStatusFiles() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() + "/ORLIXDATA")) {
      const std::string path = entry.path().string();
      // The original is recognised by its file name, so the name here must match the one
      // StoreMessage uses.
      if (entry.is_regular_file() && path.ends_with(".INI") && path.find("/0A1B2C3D.INI") == std::string::npos) {
        out.push_back(path);
      }
    }
    return out;
  }

  TempDir dir_;
  ManualClock clock_;
  std::mutex lock_;
  std::vector<std::string> sms_;
};

// Checks both edges of the window to the minute, then runs the conversion again to see that it
// does not repeat itself.
TEST_F(UndeliveredToSms, WindowAfterSubmissionAndOnce) {
  Settings("UndeliverableRouteToSMS=smsroute\r\n");
  struct Case {
    int minutes;  // after submission
    bool converted;
  };
  // The window ends one day after the timeout: 120 + 1440 minutes.
  const Case cases[] = {{119, false}, {120, false}, {121, true}, {1559, true}, {1560, false}, {27 * 60, false}};
  // Both ends are exclusive: 120 is still too early and 121 converts, 1559 converts and 1560 is
  // too late.
  for (const Case& c : cases) {
    const std::string path =
        StoreMessage("+447700900111", "+447700900001=Pending\r\n+447700900002=Delivered\r\n");
    TakeSms();
    clock_.AdvanceMs(static_cast<int64_t>(c.minutes) * 60000);
    ConvertUndeliveredMessagesToSMS();
    const std::vector<std::string> sent = TakeSms();
    // The run may have changed the status file, so the cached copy is dropped before reading the
    // mark.
    IniDropCache(path);
    if (!c.converted) {
      EXPECT_TRUE(sent.empty()) << c.minutes;
      // A message outside the window must stay unmarked; marking it at 119 minutes would keep it
      // from being converted at 121.
      EXPECT_EQ(IniGetString(path, "UndeliveredScan", "Scanned", ""), "") << c.minutes;
      continue;
    }
    // One number only, since the second recipient already has the message.
    EXPECT_EQ(sent, std::vector<std::string>{"+447700900001"}) << c.minutes;
    EXPECT_EQ(IniGetString(path, "UndeliveredScan", "Scanned", ""), "Yes");
    // For the message of 121 minutes the second run comes at 122, still inside the window, so only
    // the mark can hold it back.
    clock_.AdvanceMs(60000);
    ConvertUndeliveredMessagesToSMS();
    EXPECT_TRUE(TakeSms().empty()) << "a second run converts nothing";
  }
}

TEST_F(UndeliveredToSms, RoutesBlockedSendersAndPushMode) {
  struct Case {
    std::string orlix;
    std::string sender;
    std::vector<std::string> sent;
    // Whether the original message ends up with the scan mark; the next field asks the same of the
    // messages made by the push route.
    bool marked;
    bool newFileMarked;
  };
  // The sender +447700900111 does not begin with +4477009009 and passes, while the mail sender
  // matches its pattern despite the capitals. A blocked message is still marked as done. With a
  // route of the wrong protocol, an unknown one or a name with a path in it, nothing is sent and
  // nothing marked, so the message stays open for a later run.
  const std::vector<Case> cases = {
      {"UndeliverableRouteToSMS=smsroute\r\nUndeliverableRouteToSMSBlockSender=+4477009009*, *@blocked.example\r\n",
       "+447700900111", {"+447700900001", "+447700900003"}, true, false},
      {"UndeliverableRouteToSMS=smsroute\r\nUndeliverableRouteToSMSBlockSender=+4477009009*, *@blocked.example\r\n",
       "News@Blocked.Example", {}, true, false},
      {"UndeliverableRouteToSMS=pushroute\r\n", "+447700900111", {"+447700900001", "+447700900003"}, true, true},
      {"UndeliverableRouteToSMS=mailroute\r\n", "+447700900111", {}, false, false},
      {"UndeliverableRouteToSMS=noroute\r\n", "+447700900111", {}, false, false},
      {"UndeliverableRouteToSMS=../smsroute\r\n", "+447700900111", {}, false, false},
  };
  for (const Case& c : cases) {
    Settings(c.orlix);
    // Two different states, Pending and Sent, both of which count as not yet fetched.
    const std::string path = StoreMessage(c.sender, "+447700900001=Pending\r\n+447700900003=Sent\r\n");
    TakeSms();
    clock_.AdvanceMs(121 * 60000);
    ConvertUndeliveredMessagesToSMS();
    std::vector<std::string> sent = TakeSms();
    // The order of sending is not part of the test, so the numbers are sorted before the
    // comparison.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, c.sent) << c.orlix << c.sender;
    IniDropCache(path);
    EXPECT_EQ(IniGetString(path, "UndeliveredScan", "Scanned", "") == "Yes", c.marked) << c.orlix;
    if (c.newFileMarked) {
      const std::vector<std::string> made = NewStatusFiles();
      // One new message for each of the two recipients. Each must carry the mark from the start,
      // or a later run would pick it up as unfetched and convert it again.
      ASSERT_EQ(made.size(), 2u);
      for (const std::string& file : made) {
        IniDropCache(file);
        EXPECT_EQ(IniGetString(file, "UndeliveredScan", "Scanned", ""), "Yes") << file;
      }
    }
  }
}

// Uses the same stored message and clock, but looks at the report files left in the queue folders.
class NonDelivery : public UndeliveredToSms {
 protected:
  std::vector<std::string> Reports(const std::string& queue) const {
    std::vector<std::string> out;
    const std::string folder = dir_.path() + "/" + queue;
    // A queue folder that does not exist counts as empty, because the iterator below would throw
    // on it.
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(ReadTextFile(entry.path()));
    return out;
  }
};

TEST_F(NonDelivery, ExpiredReportsOnceAfterTheTimeout) {
  Settings("NonDeliveryNotificationTimeout=1440\r\n");
  const std::string path = StoreMessage("+447700900111",
                                        "+447700900001=Pending\r\n+447700900002=Sent\r\n+447700900003=Delivrd\r\n");
  // Exactly at the timeout nothing is reported yet; the minute added afterwards, 1441 in all,
  // brings the reports.
  clock_.AdvanceMs(1440 * 60000);
  SendNonDeliveryNotifications();
  EXPECT_TRUE(Reports("ORLIXIN").empty());
  clock_.AdvanceMs(60000);
  SendNonDeliveryNotifications();
  std::vector<std::string> reports = Reports("ORLIXIN");
  // Pending and Sent give one report each, and the phone with Delivrd gets none.
  ASSERT_EQ(reports.size(), 2u);
  // Files are listed in no fixed order, so the report for the first phone is moved to the front
  // for the checks by index.
  std::sort(reports.begin(), reports.end(), [](const std::string& a, const std::string& b) {
    return a.find("From: +447700900001") != std::string::npos && b.find("From: +447700900001") == std::string::npos;
  });
  const std::string& report = reports[0];
  // The report travels backwards: it is addressed to the sender of the message and comes from the
  // phone that did not fetch it. The quoted subject is empty because the stored status file has
  // none.
  for (const char* line : {"X-Mms-Message-Type: MM4_delivery_report.REQ\r\n", "X-ORLIX-RCPT-TO: +447700900111\r\n",
                           "X-Mms-Message-ID: \"MID-1\"\r\n", "X-Mms-Status: Expired\r\n",
                           "X-Mms-Status-Text: Message Expired without Delivery\r\n", "From: +447700900001@relay.example\r\n",
                           "\r\nThe MMS message that you sent to \"+447700900001\" with subject \"\" was not delivered.\r\n"
                           "Status: Expired\r\nMessage Expired without Delivery\r\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
  EXPECT_NE(reports[1].find("From: +447700900002@relay.example\r\n"), std::string::npos);
  IniDropCache(path);
  EXPECT_EQ(IniGetString(path, "NonDeliveryNotification", "Scanned", ""), "Yes");
  clock_.AdvanceMs(24 * 60 * 60000);
  SendNonDeliveryNotifications();
  // A day later the count is unchanged, as the mark keeps the message from being reported twice.
  EXPECT_EQ(Reports("ORLIXIN").size(), 2u);
}

TEST_F(NonDelivery, ReportForms) {
  Settings("");
  struct Case {
    const char* to;
    const char* subject;
    const char* status;
    const char* queue;  // empty: no report
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  // A mail address is answered through ORLIXOUT with reference headers, a phone number through
  // ORLIXIN without them. The host is added to a bare number but not to an address with a VASP
  // type. No report is made without an addressee, or when the subject already starts with "Not
  // Delivered:", which keeps reports from answering reports.
  const Case cases[] = {
      {"user@mail.example", "Hi", "Expired", "ORLIXOUT",
       {"To: user@mail.example\r\n", "References: MID-9\r\n", "In-Reply-To: MID-9\r\n", "Subject: Not Delivered: Hi\r\n"},
       {"X-ORLIX-RCPT-TO"}},
      {"+447700900111", "Hi", "retrieved", "ORLIXIN",
       {"To: +447700900111@relay.example\r\n", "Subject: Delivered: Hi\r\n", "was delivered to the recipient's"},
       {"References:"}},
      {"+447700900111/TYPE=VASP:acme", "Hi", "Rejected", "ORLIXIN", {"To: +447700900111/TYPE=VASP:acme\r\n"}, {}},
      {"+447700900111", "Not Delivered: Hi", "Expired", "", {}, {}},
      {"", "Hi", "Expired", "", {}, {}},
  };
  for (const Case& c : cases) {
    // Both queues are cleared so that the counts below belong to this case alone.
    std::filesystem::remove_all(dir_.path() + "/ORLIXIN");
    std::filesystem::remove_all(dir_.path() + "/ORLIXOUT");
    GenerateEMailDeliveryReport(c.to, "+447700900001", "MID-9", c.subject, "", "", c.status, "");
    // Adds up both queues, so a report in the wrong one, or a second copy there, is noticed too.
    const size_t made = Reports("ORLIXIN").size() + Reports("ORLIXOUT").size();
    if (*c.queue == '\0') {
      EXPECT_EQ(made, 0u) << c.to << c.subject;
      continue;
    }
    const std::vector<std::string> reports = Reports(c.queue);
    ASSERT_EQ(reports.size(), 1u) << c.to;
    ASSERT_EQ(made, 1u) << c.to;
    for (const std::string& text : c.has) EXPECT_NE(reports[0].find(text), std::string::npos) << text << reports[0];
    for (const std::string& text : c.hasNot) EXPECT_EQ(reports[0].find(text), std::string::npos) << text;
  }
}

}  // namespace
