// test-labels: e2e
// The built relay takes mail from swaks on its SMTP port: a message to a relay user's number
// at the relay's domain is accepted, queued and handed to the delivery stage as an MMS for
// the user's phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "tests/relay/relay_start_wait.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/relay_request_driver.h"

namespace {

constexpr int kDeliveryWaitMs = 60000;
constexpr char kSwaks[] = "/usr/bin/swaks";

class MailE2e : public ::testing::Test, public GatewayRun {
 protected:
  // The data folder's files, for a failure message.
  std::string Listing() const {
    std::string text = "\n--- files:\n";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.path())) {
      text += entry.path().string() + "\n";
    }
    for (const std::string& log : FilesUnder(data_.path(), {".LOG", ".log"})) {
      const std::string content = ReadTextFile(log);
      text += "--- " + log + ":\n" + content.substr(content.size() > 3000 ? content.size() - 3000 : 0) + "\n";
    }
    return text;
  }
};

TEST_F(MailE2e, SwaksMailToARelayUserBecomesAnMms) {
  ASSERT_TRUE(std::filesystem::exists(kSwaks)) << "swaks is missing: run scripts/setup";
  const unsigned short webPort = FindFreePort();
  unsigned short smtpPort = FindFreePort();
  while (smtpPort == webPort) smtpPort = FindFreePort();
  ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\n"));
  ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(data_, "Debug=Yes\r\nHostName=relay.example\r\nDomainName=relay.example\r\n"
                                   "IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(webPort) +
                                   "\r\nSMTPPort=" + std::to_string(smtpPort) + "\r\nPOP3Port=0\r\nWebPortSSL=0\r\n"));

  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadTextFile(data_.File("orlix.out")).find("Using SMTP port " + std::to_string(smtpPort) + ".") !=
           std::string::npos;
  })) << Diagnostics();

  // Without a terminal swaks reads a leading '+' as an option mark: the address goes in
  // angle brackets, which the server strips.
  int status = -1;
  const std::string dialogue =
      RunAndCapture({kSwaks, "--server", "127.0.0.1:" + std::to_string(smtpPort), "--from", "a@example.test", "--to",
                     "<+447700900123@relay.example>", "--body", "hello"},
                    &status);
  EXPECT_EQ(status, 0) << dialogue;
  EXPECT_NE(dialogue.find("<-  250 Message Accepted"), std::string::npos) << dialogue;

  // The delivery stage stores one m-retrieve-conf (message type 0x8C 0x84) for the user's
  // phone (routed as "+447700900123/TYPE=PLMN").
  std::vector<std::string> stored;
  EXPECT_TRUE(WaitUntil(kDeliveryWaitMs, [&] {
    stored = FilesUnder(data_.File("ORLIXDATA"), {".MMS"});
    return !stored.empty();
  })) << Diagnostics() << Listing();
  ASSERT_EQ(stored.size(), 1u) << Listing();
  const std::string pdu = ReadTextFile(stored[0]);
  EXPECT_EQ(pdu.substr(0, 2), "\x8C\x84");
  // The phone's notification waits in the gateway's MMS queue; it is written after the
  // message is stored.
  EXPECT_TRUE(WaitUntil(kDeliveryWaitMs, [&] {
    for (const std::string& file : FilesUnder(data_.File("Q"), {".req"})) {
      if (file.find("+447700900123") != std::string::npos) return true;
    }
    return false;
  })) << Listing();
  EXPECT_NE(pdu.find("hello"), std::string::npos) << pdu;
}

}  // namespace
