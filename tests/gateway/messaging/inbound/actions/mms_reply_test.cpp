// test-labels: peers
// The "replyfile:" action end to end inside the program: a stand-in MMS encoder script in the
// program folder (it keeps a copy of what it was given and writes a fixed ".MMS"), and a
// scripted HTTP peer in the relay's place that records the loop-back request.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/messaging/inbound/relay/relay_loopback.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kFixedMms = "\x8C\x80\x98T1\x00\x8D\x92 fixed MMS body";
// The length is given because the text holds a zero octet after "T1", where strlen would stop at
// 5. The 8 octets up to \x92 and the 15 of " fixed MMS body" make 23, and the script's printf must
// write the same octets.
constexpr size_t kFixedMmsSize = 23;

// Keeps the header file and the part folder it is given under $KESTRO_CAPTURE/<n>.hdr and
// <n>.parts, then writes the fixed MMS beside the header file.
constexpr const char* kEncoderScript =
    "#!/bin/sh\n"
    "n=$(ls \"$KESTRO_CAPTURE\" | grep -c 'hdr$')\n"
    "cp \"$1\" \"$KESTRO_CAPTURE/$n.hdr\"\n"
    "cp -r \"${1%.hdr}\" \"$KESTRO_CAPTURE/$n.parts\"\n"
    "printf '\\214\\200\\230T1\\000\\215\\222 fixed MMS body' > \"${1%.hdr}.MMS\"\n";

// An m-send-conf body: message type, transaction id, version, response status, Message-ID.
std::string SendConfirmation(bool withMessageId) {
  // The explicit length keeps the zero octet that ends the transaction id. Without it the string
  // would stop after "T1".
  std::string body("\x8C\x81\x98T1\x00\x8D\x92\x92\x80", 10);
  // The 14 octets are the field code, the 12 characters of the id and its closing zero.
  if (withMessageId) body += std::string("\x8B" "relay-msg-42\x00", 14);
  return body;
}

// Cuts a value that is too long and ends it with a zero: "abcde" in a field of 3 becomes "ab". The
// size must be at least 1, as size - 1 would wrap at 0.
void Copy(char* field, size_t size, const std::string& value) {
  value.copy(field, size - 1);
  field[std::min(value.size(), size - 1)] = '\0';
}

// The reply turns the two numbers round: the sender here becomes the MMS's To and the phone number
// its From.
SmsMessageRecord Message() {
  SmsMessageRecord record;
  Copy(record.Sender, sizeof record.Sender, "+15550001");
  Copy(record.PhoneNumber, sizeof record.PhoneNumber, "+15550002");
  Copy(record.Data, sizeof record.Data, "PIC please");
  return record;
}

class MmsReply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("program").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.File("capture").c_str(), 0700), 0);
    setenv("SARVO_PROGRAM_DIR", dir_.File("program").c_str(), 1);
    setenv("KESTRO_CAPTURE", dir_.File("capture").c_str(), 1);
    ASSERT_TRUE(WriteTextFile(dir_.File("program/kestro"), kEncoderScript));
    ASSERT_EQ(chmod(dir_.File("program/kestro").c_str(), 0700), 0);
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nLocalSystemPassword=Zq9-tollan-pw\r\n"));
    ASSERT_EQ(mkdir(dir_.File("PRIVATE").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.File("PRIVATE/FILES").c_str(), 0700), 0);
    // The capitals differ from the "logo.gif" the tests ask for, so finding it shows that letter
    // case is ignored, and the part keeps the name as it is on disk.
    ASSERT_TRUE(WriteTextFile(dir_.File("PRIVATE/FILES/Logo.GIF"), "GIF89a logo"));
    // This one lies in PRIVATE itself, not in FILES, so a test that names both files covers both
    // places.
    ASSERT_TRUE(WriteTextFile(dir_.File("PRIVATE/menu.txt"), "Today: soup"));
  }
  void TearDown() override {
    ORLIXIniSetFilename("");
    unsetenv("SARVO_PROGRAM_DIR");
    unsetenv("KESTRO_CAPTURE");
    StopDebugLogForTest();
  }

  // The relay must exist before this call, since its port goes into the settings file. The extra
  // lines land in the [ORLIX] section, each needing its own line break.
  void UseRelay(const ScriptedHttpPeer& relay, const std::string& extra = "") {
    const std::string orlix = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nWebPortDynamic=" + std::to_string(relay.port()) + "\r\n" + extra));
    ORLIXIniSetFilename(orlix.c_str());
  }

  // What the encoder was given on its n-th run (0 first).
  std::string Header(int n) const { return ReadTextFile(dir_.File("capture/" + std::to_string(n) + ".hdr")); }
  std::string Part(int n, const std::string& name) const {
    return ReadTextFile(dir_.File("capture/" + std::to_string(n) + ".parts/" + name));
  }
  // The part folder's name inside TEMP, from the header's first part line.
  static std::string PartFolderOf(const std::string& header) {
    const std::string key = "X-SarvoMMS-Content-Location: ";
    const size_t at = header.find(key);
    // The search for the slash starts at the key because the To line before it has a slash too, in
    // "/TYPE=PLMN". For "X-SarvoMMS-Content-Location: ab/Logo.GIF" at position 0, the key is 29
    // long and the slash is at 31, which leaves the 2 characters "ab".
    return at == std::string::npos ? "" : header.substr(at + key.size(), header.find('/', at) - at - key.size());
  }

  // Nothing of the work files is left in TEMP.
  void ExpectNoWorkFiles() const {
    std::vector<FolderEntry> entries;
    FindFiles(dir_.File("PRIVATE/TEMP/*"), &entries, true);
    for (const FolderEntry& entry : entries) {
      EXPECT_TRUE(entry.name == "." || entry.name == "..") << "left behind: " << entry.name;
    }
  }

  TempDir dir_;
};

TEST_F(MmsReply, FilesAndTextReachTheRelayAsOneMms) {
  ScriptedHttpPeer relay({HttpAnswer(200, SendConfirmation(true), "Content-Type: application/vnd.wap.mms-message\r\n",
                                     "HTTP/1.0")});
  UseRelay(relay);
  // The doubled backslashes put a literal \r\n into the action text. The action turns it into a
  // real line break, as the text.txt part shows below.
  EXPECT_TRUE(RunReplyFileAction("replyfile:logo.gif&&replyfile:menu.txt&&replytext:Line one\\r\\nLine two",
                                 Message(), {}));

  const std::string header = Header(0);
  // The folder's name is not known beforehand, so it is read from the header and put into the
  // expected text. That all three parts lie in the same folder is still checked.
  const std::string part = PartFolderOf(header);
  ASSERT_FALSE(part.empty()) << header;
  // The parts stand in the order of the action's items, and the subject is empty because no file
  // was missing.
  EXPECT_EQ(header,
            "X-MMS-Message-Type: m-send-req\r\nX-MMS-MMS-Version: Auto\r\nTo: +15550001/TYPE=PLMN\r\n"
            "From: +15550002/TYPE=PLMN\r\nSubject: \r\n"
            "X-SarvoMMS-Content-Location: " + part + "/Logo.GIF;image/gif\r\n"
            "X-SarvoMMS-Content-Location: " + part + "/menu.txt;text/plain;charset=utf-8\r\n"
            "X-SarvoMMS-Content-Location: " + part + "/text.txt;text/plain;charset=utf-8\r\n");
  EXPECT_EQ(Part(0, "Logo.GIF"), "GIF89a logo");
  EXPECT_EQ(Part(0, "menu.txt"), "Today: soup");
  EXPECT_EQ(Part(0, "text.txt"), "Line one\r\nLine two");

  const std::vector<ScriptedRequest> requests = relay.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(), "POST /localSystem=Zq9-tollan-pw HTTP/1.0");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(requests[0].Header("Content-length"), std::to_string(kFixedMmsSize));
  // Compared by length, so the octets after the zero count too. A body cut at the zero would have
  // 5 octets, not 23.
  EXPECT_EQ(requests[0].Body(), std::string(kFixedMms, kFixedMmsSize));

  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("POST /localSystem=******** HTTP/1.0"), std::string::npos) << log;
  EXPECT_NE(log.find("Checking Message-ID MMS header"), std::string::npos);
  EXPECT_NE(log.find("relay-msg-42"), std::string::npos);
  // The password was sent in the request line above, so this checks the whole log and not just the
  // masked line.
  EXPECT_EQ(log.find("Zq9-tollan-pw"), std::string::npos);
  ExpectNoWorkFiles();
}

TEST_F(MmsReply, TheRelaysAnswersAreOnlyLogged) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* line;
  };
  ScriptedAnswer silent;
  // Stands for a relay that takes the request and closes the connection without a word.
  silent.closeWithoutAnswer = true;
  const Case cases[] = {
      {"confirmed", HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0"), "relay-msg-42"},
      {"refused", HttpAnswer(500, "busy", "", "HTTP/1.0"), "Error code 500 from ORLIX"},
      {"no answer", silent, "Invalid response from ORLIX"},
      {"header without body", HttpAnswer(200, "", "", "HTTP/1.0"), "Incomplete response from ORLIX"},
      {"no Message-ID", HttpAnswer(200, SendConfirmation(false), "", "HTTP/1.0"), "MMS Submission Failure"},
  };
  // One relay for all cases (the settings file stays as it is), answering as the case says.
  const Case* current = &cases[0];
  // The lambda holds a reference to the pointer, so moving current to the next case changes the
  // answer without a new peer or port. It must be moved before the action runs.
  ScriptedHttpPeer relay([&current](const ScriptedRequest&) { return current->answer; });
  UseRelay(relay);
  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    // The log grows over all cases. Cutting it here keeps a line from an earlier case from
    // satisfying this one.
    const size_t logStart = ReadDebugLog(dir_).size();
    EXPECT_TRUE(RunReplyFileAction("replyfile:logo.gif", Message(), {}));
    // Exactly one request more per case: a refusal or a missing answer does not lead to a second
    // try.
    EXPECT_EQ(relay.Requests().size(), ++requests);
    const std::string log = ReadDebugLog(dir_).substr(logStart);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    ExpectNoWorkFiles();
  }
}

TEST_F(MmsReply, MissingAndForbiddenFilesCountAsMissing) {
  ASSERT_EQ(mkdir(dir_.File("elsewhere").c_str(), 0700), 0);
  // The file really exists, so when it is asked for by a name from the message, it counts as
  // missing because of where it lies.
  ASSERT_TRUE(WriteTextFile(dir_.File("elsewhere/promo.jpg"), "JPEG promo"));
  // The link itself is inside FILES and its name is plain. Only following it shows that it leads
  // out.
  ASSERT_EQ(symlink("/etc/passwd", dir_.File("PRIVATE/FILES/users.txt").c_str()), 0);
  ScriptedHttpPeer relay({HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0"),
                          HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0"),
                          HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0")});
  UseRelay(relay);

  // A name from the message: /etc/passwd, a link out of FILES, a path out of the data folder.
  const std::string outside = dir_.File("elsewhere/promo.jpg");
  // None of the five names may become a part. The subject names just the first of them, and the
  // header has no Content-Location line.
  EXPECT_TRUE(RunReplyFileAction("replyfile:/etc/passwd&&replyfile:users.txt&&replyfile:" + outside + "&&replyfile:"
                                 "../elsewhere/promo.jpg&&replyfile:nothere.gif",
                                 Message(), {}));
  EXPECT_EQ(Header(0),
            "X-MMS-Message-Type: m-send-req\r\nX-MMS-MMS-Version: Auto\r\nTo: +15550001/TYPE=PLMN\r\n"
            "From: +15550002/TYPE=PLMN\r\nSubject: Missing File - /etc/passwd\r\n");

  // The same file written literally in the keyword's setting is the operator's choice.
  EXPECT_TRUE(RunReplyFileAction("replyfile:" + outside, Message(), {outside}));
  // The third argument lists the names taken literally from the setting. With this path in it, the
  // file that was refused in the first run is packed in the second.
  EXPECT_EQ(Part(1, "promo.jpg"), "JPEG promo");

  // Nothing found at all still sends an MMS, its subject naming the first file.
  EXPECT_TRUE(RunReplyFileAction("replyfile:nothere.gif&&replyfile:alsogone.gif", Message(), {}));
  EXPECT_NE(Header(2).find("Subject: Missing File - nothere.gif\r\n"), std::string::npos) << Header(2);
  // An empty result means that the header has no part line at all.
  EXPECT_EQ(PartFolderOf(Header(2)), "");
  EXPECT_EQ(relay.Requests().size(), 3u);
  ExpectNoWorkFiles();
}

TEST_F(MmsReply, ThePasswordComesFromTheRelaysFileWhenTheGatewayHasNone) {
  // Replaces the settings from SetUp, whose own password would otherwise be used.
  ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\n"));
  ScriptedHttpPeer relay({HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0")});
  UseRelay(relay, "LocalSystemPassword=Orlix-pw7\r\n");
  EXPECT_TRUE(RunReplyFileAction("replyfile:logo.gif", Message(), {}));
  // An assertion, because the next line reads the first request and must not run on an empty list.
  ASSERT_EQ(relay.Requests().size(), 1u);
  EXPECT_EQ(relay.Requests()[0].RequestLine(), "POST /localSystem=Orlix-pw7 HTTP/1.0");
  EXPECT_EQ(ReadDebugLog(dir_).find("Orlix-pw7"), std::string::npos);
}

TEST_F(MmsReply, WithoutAnEncoderNothingIsPosted) {
  ASSERT_EQ(unlink(dir_.File("program/kestro").c_str()), 0);
  ScriptedHttpPeer relay({HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0")});
  UseRelay(relay);
  // The action still returns true, so the missing request is what shows that nothing was sent. The
  // work files must go in this case too.
  EXPECT_TRUE(RunReplyFileAction("replyfile:logo.gif&&replytext:hi", Message(), {}));
  EXPECT_TRUE(relay.Requests().empty());
  ExpectNoWorkFiles();
}

// Calls the loop-back request directly, without an action or encoder. It is outside the fixture,
// so it makes its own folder and has to reset the relay's settings file name itself at the end.
TEST(RelayLoopback, AQuerySuffixFollowsThePassword) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir, "[TOLLAN]\r\nLocalSystemPassword=pw\r\n"));
  ScriptedHttpPeer relay({HttpAnswer(200, SendConfirmation(true), "", "HTTP/1.0")});
  const std::string orlix = dir.File("ORLIX.INI");
  // The port is given as WebPort here, where the fixture uses WebPortDynamic, so both settings are
  // covered.
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nWebPort=" + std::to_string(relay.port()) + "\r\n"));
  ORLIXIniSetFilename(orlix.c_str());
  const RelayLoopbackAnswer answer = RelayLoopbackRequest("body", "?inreplyto=%3Cm1%40x%3E");
  EXPECT_EQ(answer.outcome, RelayLoopbackAnswer::Outcome::kAnswered);
  EXPECT_EQ(answer.Body(), SendConfirmation(true));
  ASSERT_EQ(relay.Requests().size(), 1u);
  // The suffix goes out exactly as given, still percent-encoded, right behind the password.
  EXPECT_EQ(relay.Requests()[0].RequestLine(), "POST /localSystem=pw?inreplyto=%3Cm1%40x%3E HTTP/1.0");

  // A suffix that would break the request line is never sent.
  EXPECT_EQ(RelayLoopbackRequest("body", "?x=a b\r\nHost: evil").outcome, RelayLoopbackAnswer::Outcome::kNotSent);
  // The count stays at the one request from before, so the refused suffix did not reach the relay
  // in any form.
  EXPECT_EQ(relay.Requests().size(), 1u);
  ORLIXIniSetFilename("");
}

}  // namespace
