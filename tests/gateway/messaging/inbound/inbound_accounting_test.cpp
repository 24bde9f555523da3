// The inbound entry acting on the accounting server's answers: a re-routed message refused
// by the pre-authorisation is dropped, a route named by the answers is written into the
// queued file (the invalid-route marker for an unknown one), and a message delivered to a
// local user is reported as "SMSOut".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Serves both as the connection argument and as the section name in TOLLAN.INI, so the two must
// stay identical for the settings to apply.
constexpr const char* kAccountingConnection = "SMPP - a:1";

struct QueuedFile {
  std::string folder;  // relative to the data folder
  std::string text;
};

// Runs the inbound entry against a scripted HTTP server that plays the accounting service. A test
// sets the two answers, calls Configure() and then Receive(), and compares the requests made with
// the files left in the queue.
class InboundAccounting : public ::testing::Test {
 protected:
  void SetUp() override {
    UseInboundDataFolder(dir_);
    // The pre-authorisation and the event calls get their own scripted bodies.
    peer_ = std::make_unique<ScriptedHttpPeer>([this](const ScriptedRequest& request) {
      // The answers are read through the captured fixture when a request arrives, so a test can
      // change them between messages without a new server.
      const bool preAuth = request.Target().find("PreAuth=Yes") != std::string::npos;
      return HttpAnswer(200, preAuth ? preAuthAnswer_ : eventAnswer_);
    });
    ASSERT_TRUE(peer_->ok());
  }

  // The scripted server is still alive here, since members are destroyed only after TearDown().
  void TearDown() override {
    DrainAccountingKeepAlive();
    CloseInboundEntryState();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
  }

  // TOLLAN.INI with the callback URL, two connections and the first one's settings.
  void Configure(const std::string& tollanExtra, const std::string& connectionSettings) {
    // Needs the running server, whose address goes into the file. Each piece of extra text must
    // end with its own line break: tollanExtra lands in [TOLLAN] directly ahead of the next
    // section header.
    const std::string path = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(
        path, "[TOLLAN]\r\nDebug=Yes\r\nSMSAccountingURL=" + peer_->Url("/acct") +
                  "\r\nModem1=SMPP - a:1\r\nModem2=SMPP - b:2\r\n" + tollanExtra + "[" +
                  kAccountingConnection + "]\r\n" + connectionSettings));
    SMSIniSetFilename(path.c_str());
    // The cases rewrite the same path again and again, so the cached copy is dropped before the
    // settings are loaded.
    IniDropCache(path);
    LoadGatewaySettings();
  }

  // The strings are new for each call because the entry may rewrite the sender, the recipient and
  // the extra parameters it is given.
  bool Receive() {
    std::string sender = "+15550001";
    std::string recipient = "+15550002";
    std::string extra;
    return ProcessInboundSMS(kAccountingConnection, sender, recipient, nullptr, "hello", 0, 0, 0, false,
                             nullptr, extra, nullptr, nullptr, nullptr);
  }

  std::vector<QueuedFile> QueuedFiles() const {
    std::vector<QueuedFile> files;
    const fs::path queue = dir_.File("Q");
    // The queue folder may not exist, as after a refused message, and iterating over a missing
    // folder would throw.
    if (!fs::exists(queue)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(queue)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".req") continue;
      files.push_back({fs::relative(entry.path().parent_path(), dir_.path()).string() + "/",
                       ReadTextFile(entry.path().string())});
    }
    return files;
  }

  // Requests pile up over the whole test, so callers compare the count with the one taken before
  // the message.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const ScriptedRequest& request : peer_->Requests()) targets.push_back(request.Target());
    return targets;
  }

  TempDir dir_;
  std::unique_ptr<ScriptedHttpPeer> peer_;
  std::string preAuthAnswer_;
  std::string eventAnswer_;
};

// A refused message stops after the pre-authorisation, so one call is made; an accepted one adds
// the send event, which makes two. An unknown route refuses the message when the pre-authorisation
// names it, but only marks the queued file when the send event does. Likewise, a route from the
// pre-authorisation picks the queue folder, with ":" turned into "-", while one from the send
// event changes just the SMSCRoute line.
TEST_F(InboundAccounting, ReRoutedMessagesFollowTheAnswers) {
  const struct {
    const char* name;
    std::string preAuthAnswer;
    std::string eventAnswer;
    size_t calls;
    std::string folder;  // "" when no file may be queued
    std::string route;   // the file's SMSCRoute line ("" = none)
  } cases[] = {
      {"accepted, any route", "", "", 2, "Q/", ""},
      {"refused", "PreAuth=Deny", "", 1, "", ""},
      {"refused for an unknown route", "SMSCRoute=Nowhere", "", 1, "", ""},
      {"route from the pre-authorisation", "SMSCRoute=SMPP - b:2", "", 2, "Q/RT_-_SMPP - b-2_-_/",
       "SMPP - b:2"},
      {"route from the send event", "", "SMSCRoute=SMPP - b:2", 2, "Q/", "SMPP - b:2"},
      {"unknown route from the send event", "", "SMSCRoute=Nowhere", 2, "Q/", "~~invalid~~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, which would otherwise be counted as this one's.
    fs::remove_all(dir_.File("Q"));
    const size_t before = Targets().size();
    preAuthAnswer_ = c.preAuthAnswer;
    eventAnswer_ = c.eventAnswer;
    Configure("", "ReRouteReceived=Yes\r\n");
    // A refusal also returns true: the message has been dealt with, though nothing is queued.
    EXPECT_TRUE(Receive());
    EXPECT_EQ(Targets().size(), before + c.calls);
    const std::vector<QueuedFile> files = QueuedFiles();
    if (c.folder.empty()) {
      EXPECT_TRUE(files.empty());
      EXPECT_NE(ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")).find(
                    "Message rejected by Accounting PreAuth"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].folder, c.folder);
    // The line breaks on both sides make this match a complete key line, so a longer route name
    // starting the same way does not pass.
    const bool hasRoute = files[0].text.find("\r\nSMSCRoute=" + c.route + "\r\n") != std::string::npos;
    EXPECT_EQ(hasRoute, !c.route.empty()) << files[0].text;
    if (c.route.empty()) {
      EXPECT_EQ(files[0].text.find("SMSCRoute="), std::string::npos);
    }
  }
}

TEST_F(InboundAccounting, LocalUserDeliveryIsReportedAsSent) {
  // A local user gets messages only when RECV.FLG exists in the user's folder; the file may be
  // empty.
  fs::create_directories(dir_.File("USERS/carol"));
  ASSERT_TRUE(WriteTextFile(dir_.File("USERS/carol/RECV.FLG"), ""));
  const struct {
    std::string tollanExtra;
    size_t calls;
  } cases[] = {
      {"", 1},
      {"AccountingExtended=No\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tollanExtra);
    const size_t before = Targets().size();
    Configure(c.tollanExtra, "RouteLocal=carol\r\n");
    EXPECT_TRUE(Receive());
    ASSERT_EQ(Targets().size(), before + c.calls);
    // Without a new request, back() would return the one from the previous case.
    if (c.calls == 0) continue;
    const std::string target = Targets().back();
    // The event names the local user as From, not the number that sent the message. "%3A" is the
    // encoded ":" of "LocalUser:carol".
    EXPECT_NE(target.find("Type=SMSOut&From=carol&"), std::string::npos) << target;
    EXPECT_NE(target.find("&Status=OK"), std::string::npos) << target;
    EXPECT_NE(target.find("&SMSCName=LocalUser%3Acarol"), std::string::npos) << target;
  }
}

}  // namespace
