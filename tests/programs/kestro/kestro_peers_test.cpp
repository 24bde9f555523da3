// test-labels: peers
// The built kestro program: its exit status and files as the gateway and the relay see them,
// the gateway's "replyfile:" action with it in the program folder, and the MMS it writes
// from the text-form fixtures decoded by Debian's tshark (package tshark), an independent MMS
// reader: each PDU wrapped in a WSP push on UDP 9200 to 2948, all in one capture and one
// tshark run.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"
#include "platform/quillon/quillon.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/push_capture_tools.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

// Copies the fixture header file and its part folder (if any) into dir.
void CopyFixture(const TempDir& dir, const std::string& stem) {
  const std::string from = SourceDir() + "/tests/support/mms_text/";
  ASSERT_TRUE(WriteTextFile(dir.File(stem + ".hdr"), ReadTextFile(from + stem + ".hdr")));
  DIR* folder = opendir((from + stem).c_str());
  if (folder == nullptr) return;
  mkdir(dir.File(stem).c_str(), 0755);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EXPECT_TRUE(WriteTextFile(dir.File(stem + "/" + name), ReadTextFile(from + stem + "/" + name)));
  }
  closedir(folder);
}

// Runs the program; its standard error (and output, which it leaves empty) in *output.
int RunKestro(const std::vector<std::string>& arguments, std::string* output) {
  const TempDir errors;
  ChildProcess child;
  if (!child.Start(BuildBinDir() + "/kestro", arguments, {}, errors.File("stderr"))) return -1;
  int status = -1;
  if (!child.Wait(60000, &status)) return -1;
  *output = ReadTextFile(errors.File("stderr"));
  return status;
}

std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  return names;
}

TEST(KestroProgram, ExitStatusAndOutputAsTheCallersExpect) {
  const TempDir dir;
  ASSERT_NO_FATAL_FAILURE(CopyFixture(dir, "hello"));
  std::string errors;
  // Options of the setting come first; the output lands beside the input.
  EXPECT_EQ(RunKestro({"-q", dir.File("hello.hdr")}, &errors), 0) << errors;
  EXPECT_EQ(errors, "");
  const std::string pdu = ReadTextFile(dir.File("hello.MMS"));
  ASSERT_GT(pdu.size(), 100u);
  EXPECT_EQ(pdu.substr(0, 2), "\x8C\x80");
  for (const std::string& name : FolderNames(dir.path())) {
    EXPECT_EQ(name.find("~tmp"), std::string::npos) << "a temporary is left: " << name;
  }

  // A part file gone: the others still go, the missing one is named on standard error.
  ASSERT_EQ(unlink(dir.File("hello/pixel.gif").c_str()), 0);
  EXPECT_EQ(RunKestro({dir.File("hello.hdr")}, &errors), 0);
  EXPECT_NE(errors.find("pixel.gif"), std::string::npos) << errors;
  const std::string fewer = ReadTextFile(dir.File("hello.MMS"));
  EXPECT_LT(fewer.size(), pdu.size());
  EXPECT_NE(fewer.find("Hello from the gateway."), std::string::npos);

  // An unreadable header file: non-zero, a message, and no ".MMS" (not even the earlier one).
  ASSERT_EQ(rename(dir.File("hello.hdr").c_str(), dir.File("gone.txt").c_str()), 0);
  EXPECT_NE(RunKestro({dir.File("hello.hdr")}, &errors), 0);
  EXPECT_NE(errors.find("hello.hdr"), std::string::npos) << errors;
  EXPECT_NE(access(dir.File("hello.MMS").c_str(), F_OK), 0);
  EXPECT_NE(RunKestro({}, &errors), 0);
  EXPECT_NE(errors.find("usage"), std::string::npos);
}

void Copy(char* field, size_t size, const std::string& value) {
  value.copy(field, size - 1);
  field[std::min(value.size(), size - 1)] = '\0';
}

TEST(KestroProgram, ReplyActionHandsTheRelayTheEncodedMessage) {
  const TempDir dir;
  setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
  ASSERT_TRUE(UseDataFolderWithDebugLog(dir, "[TOLLAN]\r\n"));
  ASSERT_EQ(mkdir(dir.File("PRIVATE").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("PRIVATE/FILES").c_str(), 0700), 0);
  ASSERT_TRUE(WriteTextFile(dir.File("PRIVATE/FILES/Logo.GIF"), "GIF89a logo"));
  // An m-send-conf with a Message-ID.
  ScriptedHttpPeer relay({HttpAnswer(200, std::string("\x8C\x81\x98T1\x00\x8D\x92\x92\x80\x8B" "r-1\x00", 15),
                                     "Content-Type: application/vnd.wap.mms-message\r\n", "HTTP/1.0")});
  ASSERT_TRUE(
      WriteTextFile(dir.File("ORLIX.INI"), "[ORLIX]\r\nWebPortDynamic=" + std::to_string(relay.port()) + "\r\n"));
  ORLIXIniSetFilename(dir.File("ORLIX.INI").c_str());
  SmsMessageRecord record;
  Copy(record.Sender, sizeof record.Sender, "+15550001");
  Copy(record.PhoneNumber, sizeof record.PhoneNumber, "+15550002");
  const bool done = RunReplyFileAction("replyfile:logo.gif&&replytext:Soup today", record, {});
  ORLIXIniSetFilename("");
  unsetenv("SARVO_PROGRAM_DIR");
  StopDebugLogForTest();
  EXPECT_TRUE(done);

  const std::vector<ScriptedRequest> requests = relay.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0].Body();
  const auto* octets = reinterpret_cast<const unsigned char*>(body.data());
  const std::string text = MMSHeaderText(octets, body.size());
  EXPECT_EQ(text.substr(0, text.find("Transaction-id: ")), "Message-type: m-send-req\r\n") << text;
  EXPECT_NE(text.find("\r\nMMS-version: 1.2\r\nTo: +15550001/TYPE=PLMN\r\nFrom: +15550002/TYPE=PLMN\r\n"
                      "Content-Type: application/vnd.wap.multipart.mixed\r\n"),
            std::string::npos)
      << text;
  const std::vector<MmsBodyPart> parts = ReadMMSBodyParts(octets, body.size());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "Logo.GIF");
  EXPECT_EQ(parts[0].contentType, "image/gif");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[0].data), parts[0].dataLength), "GIF89a logo");
  EXPECT_EQ(parts[1].name, "text.txt");
  EXPECT_EQ(parts[1].charset, "utf-8");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[1].data), parts[1].dataLength), "Soup today");
}

// ---- tshark

TEST(KestroProgram, TsharkDecodesTheFixtures) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  ASSERT_EQ(access(kText2PcapTool, X_OK), 0) << "run scripts/setup (package tshark)";
  const TempDir dir;
  const std::vector<std::string> stems = {"hello", "retrieve", "notification"};
  std::vector<std::string> pdus;
  for (const std::string& stem : stems) {
    ASSERT_NO_FATAL_FAILURE(CopyFixture(dir, stem));
    std::string errors;
    ASSERT_EQ(RunKestro({dir.File(stem + ".hdr")}, &errors), 0) << stem << ": " << errors;
    pdus.push_back(ReadTextFile(dir.File(stem + ".MMS")));
  }
  const std::string shown = TsharkMmsView(dir, "pushes", pdus);
  ASSERT_FALSE(::testing::Test::HasFailure()) << shown;
  const std::vector<TsharkFrame> frames = TsharkFrames(shown);
  ASSERT_EQ(frames.size(), pdus.size()) << shown;
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_FALSE(frames[i].malformed) << stems[i] << "\n" << shown;

  // The send request: the fixture's fields, the encoded-word subject decoded (tshark shows
  // the UTF-8 octets it does not interpret as replacement characters), the SMIL part first.
  const std::map<std::string, std::string>& hello = frames[0].fields;
  EXPECT_EQ(hello.at("X-Mms-Message-Type"), "m-send-req (0x80)");
  EXPECT_EQ(hello.at("X-Mms-Transaction-ID"), "4A3B2C1D");
  EXPECT_EQ(hello.at("X-Mms-MMS-Version"), "1.2");
  EXPECT_EQ(hello.at("To"), "+4712345678/TYPE=PLMN");
  EXPECT_EQ(hello.at("Cc"), "someone@example.com");
  EXPECT_EQ(hello.at("From"), "+4787654321/TYPE=PLMN");
  EXPECT_EQ(hello.at("Subject").rfind("Hello ", 0), 0u) << hello.at("Subject");
  EXPECT_EQ(hello.at("Subject").find("=?"), std::string::npos) << hello.at("Subject");
  EXPECT_EQ(hello.at("X-Mms-Delivery-Report"), "Yes (0x80)");
  EXPECT_EQ(hello.at("Content-Type"),
            "application/vnd.wap.multipart.related; type=application/smil; Start=<hello.smil>");
  EXPECT_EQ(frames[0].partTypes, (std::vector<std::string>{"application/smil", "text/plain", "image/gif"}));

  // The relay decoder's form of a retrieved message.
  const std::map<std::string, std::string>& retrieve = frames[1].fields;
  EXPECT_EQ(retrieve.at("X-Mms-Message-Type"), "m-retrieve-conf (0x84)");
  EXPECT_EQ(retrieve.at("Message-Id"), "relay-0001");
  EXPECT_EQ(retrieve.at("X-Mms-Priority"), "High (0x82)");
  EXPECT_EQ(retrieve.at("Subject").rfind("caf", 0), 0u) << retrieve.at("Subject");
  EXPECT_NE(retrieve.at("Date").find("Dec 15, 2026 21:00:00"), std::string::npos) << retrieve.at("Date");
  EXPECT_EQ(retrieve.count("From"), 1u);
  EXPECT_EQ(frames[1].partTypes, (std::vector<std::string>{"application/smil", "image/jpeg", "text/plain"}));

  // The notification: no body.
  const std::map<std::string, std::string>& notification = frames[2].fields;
  EXPECT_EQ(notification.at("X-Mms-Message-Type"), "m-notification-ind (0x82)");
  EXPECT_EQ(notification.at("X-Mms-MMS-Version"), "1.0");
  EXPECT_EQ(notification.at("Subject"), "Your picture");
  EXPECT_EQ(notification.at("X-Mms-Message-Size"), "30000");
  EXPECT_EQ(notification.at("X-Mms-Content-Location"), "http://mms.example/m/0BADF00D");
  EXPECT_EQ(notification.count("Content-Type"), 0u);
  EXPECT_TRUE(frames[2].partTypes.empty());
}

}  // namespace
