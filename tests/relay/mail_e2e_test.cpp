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
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/relay_request_driver.h"

namespace {

constexpr int kStartWaitMs = 30000;
constexpr int kDeliveryWaitMs = 60000;
constexpr char kSwaks[] = "/usr/bin/swaks";

class MailE2e : public ::testing::Test, public GatewayRun {};

TEST_F(MailE2e, SwaksMailToARelayUserBecomesAnMms) {
  ASSERT_TRUE(std::filesystem::exists(kSwaks)) << "swaks is missing: run scripts/setup";
  const unsigned short webPort = FindFreePort();
  unsigned short smtpPort = FindFreePort();
  while (smtpPort == webPort) smtpPort = FindFreePort();
  ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\n"));
  const std::string orlix = data_.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nDebug=Yes\r\nHostName=relay.example\r\nDomainName=relay.example\r\n"
                                   "IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(webPort) +
                                   "\r\nSMTPPort=" + std::to_string(smtpPort) + "\r\nPOP3Port=0\r\nWebPortSSL=0\r\n"));
  IniDropCache(orlix);
  ORLIXIniSetFilename(orlix.c_str());
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900123");
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
  ASSERT_NE(ORLIXAddUser(record), 0);

  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadTextFile(data_.File("orlix.out")).find("Using SMTP port " + std::to_string(smtpPort) + ".") !=
           std::string::npos;
  })) << Diagnostics();

  int status = -1;
  const std::string dialogue =
      RunAndCapture({kSwaks, "--server", "127.0.0.1:" + std::to_string(smtpPort), "--from", "a@example.test", "--to",
                     "+447700900123@relay.example", "--body", "hello"},
                    &status);
  EXPECT_EQ(status, 0) << dialogue;
  EXPECT_NE(dialogue.find("<-  250 Message Accepted"), std::string::npos) << dialogue;

  // The delivery stage stores one m-retrieve-conf for the user's phone.
  std::string status_text;
  EXPECT_TRUE(WaitUntil(kDeliveryWaitMs, [&] {
    status_text.clear();
    for (const std::string& file : FilesUnder(data_.File("ORLIXDATA"), {".INI"})) status_text += ReadTextFile(file);
    return status_text.find("+447700900123/TYPE=PLMN") != std::string::npos;
  })) << status_text << Diagnostics();
  EXPECT_EQ(FilesUnder(data_.File("ORLIXDATA"), {".MMS"}).size(), 1u) << Diagnostics();
}

}  // namespace
