// Running the 2-way actions: programs started from their argument vector (a test program
// prints what it got), with their output as the answer; URL actions against a loopback peer
// with the worker's kept connection; every answer read back from the outbound queue.
#include "gateway/messaging/inbound/two_way/two_way_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/two_way_messages.h"

namespace {

std::string PrintArguments() { return BuildFakesDir() + "/print_arguments"; }

class TwoWayCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseTwoWayKeepAlive(&keepAlive_);
    InstallClock(nullptr);
    EndTwoWayDataFolder();
  }

  // One keyword "GO" with the given section lines, and the extra [TOLLAN] lines.
  void Configure(const std::string& section, const std::string& tollan = "") {
    ASSERT_TRUE(UseTwoWayDataFolder(dir_, "[TOLLAN]\r\n" + tollan +
                                              "[2Way-Keywords]\r\nKeyword1=GO\r\n"
                                              "[2Way-Keyword-GO]\r\n" + section));
  }

  TwoWayOutcome Run(const std::string& data, bool receipt = false) {
    auto record = ReceivedText("+15550001", "+15550002", data);
    return RunTwoWay(record.get(), false, &keepAlive_, receipt);
  }

  // The texts of the replies queued so far, which are then removed.
  std::vector<std::string> TakeReplies() {
    std::vector<std::string> texts;
    for (const QueuedReply& reply : ReadQueuedReplies(dir_.File("Q"))) {
      EXPECT_EQ(std::string(reply.record->PhoneNumber), "+15550001");
      EXPECT_EQ(std::string(reply.record->Sender), "+15550002");
      texts.push_back(reply.text);
      std::filesystem::remove(reply.path);
    }
    return texts;
  }

  TempDir dir_;
  TwoWayKeepAlive keepAlive_;
};

TEST_F(TwoWayCommands, MessageTextIsAlwaysOneArgument) {
  Configure("Run=" + PrintArguments() + " -x @@SMS@@ end\r\nRunSendResponse=Yes\r\n");
  const std::string marker = dir_.File("made");
  const struct {
    std::string text;
    std::string argument;  // as the program got it
  } cases[] = {
      {"say \"hi\" there", "say \"hi\" there"},
      {"a; touch " + marker + "1", "a; touch " + marker + "1"},
      {"$(touch " + marker + "2)", "$(touch " + marker + "2)"},
      {"`touch " + marker + "3`", "`touch " + marker + "3`"},
      {"a && touch " + marker + "4", "a && touch " + marker + "4"},
      {"a\ntouch " + marker + "5", "a touch " + marker + "5"},  // control bytes become blanks
      {"-rf /", "-rf /"},
      {"*", "*"},
      {"back\\slash", "back\\\\slash"},  // printed escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run("GO " + c.text), TwoWayOutcome::kActedOn);
    EXPECT_EQ(TakeReplies(), std::vector<std::string>{"[-x]\n[" + c.argument + "]\n[end]"});
  }
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(std::filesystem::exists(marker + std::to_string(i)));
}

TEST_F(TwoWayCommands, EmptyWordsAndQuotedWords) {
  Configure("Run=" + PrintArguments() +
            " @@SERVICETYPE@@ \"@@SERVICETYPE@@\" \"two words\" \"say \\\"x\\\"\"\r\nRunSendResponse=Yes\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(TakeReplies(), std::vector<std::string>{"[]\n[two words]\n[say \"x\"]"});
}

TEST_F(TwoWayCommands, OutputIsConvertedFromTheDefaultCodePage) {
  // The program prints the byte 0xE9, "é" in code page 1252.
  Configure("Run=" + PrintArguments() + " caf\xE9\r\nRunSendResponse=Yes\r\n", "DefaultCodePage=1252\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(TakeReplies(), std::vector<std::string>{"[caf\xC3\xA9]"});
}

TEST_F(TwoWayCommands, ProgramThatCannotStart) {
  Configure("Run=" + dir_.File("missing-program") + " x\r\nRunSendResponse=Yes\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(TakeReplies(),
            std::vector<std::string>{"Command not completed.  System error executing associated command."});
}

TEST_F(TwoWayCommands, WithoutSendResponseNothingIsAnswered) {
  Configure("Run=" + PrintArguments() + " x\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_TRUE(TakeReplies().empty());
  // And a blank output sends nothing either.
  Configure("Run=/bin/true\r\nRunSendResponse=Yes\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_TRUE(TakeReplies().empty());
  // No output files are left behind in the private folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(TwoWayCommands, ProgramOutlivingItsLimitIsLeftRunningAndReaped) {
  const std::string pidFile = dir_.File("pid");
  const std::string doneFile = dir_.File("done");
  Configure("Run=/bin/sh -c \"echo partial; echo $$ > " + pidFile + "; sleep 1; echo late; touch " +
                doneFile + "\"\r\nRunSendResponse=Yes\r\n");
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> finished{false};
  TwoWayOutcome outcome = TwoWayOutcome::kNotActedOn;
  std::thread worker([&] {
    outcome = Run("GO");
    finished = true;
  });
  ASSERT_TRUE(WaitUntil(10000, [&] { return std::filesystem::exists(pidFile); }));
  // The wait ends only when the manual clock passes its 300 000 ms.
  while (!finished) {
    clock.AdvanceMs(300000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  EXPECT_EQ(outcome, TwoWayOutcome::kActedOn);
  EXPECT_EQ(TakeReplies(), std::vector<std::string>{"partial"});
  const pid_t pid = std::stoi(ReadTextFile(pidFile));
  // Not killed: it finishes its work, and then nothing of it is left (no zombie).
  EXPECT_TRUE(WaitUntil(10000, [&] { return std::filesystem::exists(doneFile); }));
  EXPECT_TRUE(WaitUntil(10000, [&] { return kill(pid, 0) != 0; }));
}

TEST_F(TwoWayCommands, UrlAnswers) {
  ScriptedHttpPeer peer([](const ScriptedRequest& request) {
    const std::string target = request.Target();
    if (target.rfind("/fail", 0) == 0) return HttpAnswer(500, "broken");
    if (target.rfind("/html", 0) == 0) {
      return HttpAnswer(200, "<p>hi</p>", "Content-Type: text/html\r\n");
    }
    if (target.rfind("/blank", 0) == 0) return HttpAnswer(200, " \r\n", "Content-Type: text/plain\r\n");
    return HttpAnswer(200, "Thanks " + target.substr(target.find('=') + 1) + "\r\n\r\n",
                      "Content-Type: text/plain; charset=utf-8\r\n");
  });
  ASSERT_TRUE(peer.ok());
  const struct {
    const char* name;
    std::string path;
    bool receipt;
    TwoWayOutcome outcome;
    std::vector<std::string> replies;
  } cases[] = {
      {"text/plain answers", "/ok?s=@@SMS@@", false, TwoWayOutcome::kActedOn, {"Thanks x%20y"}},
      {"status 500 fails", "/fail", false, TwoWayOutcome::kFailed, {}},
      {"status 500 marks a receipt bad", "/fail", true, TwoWayOutcome::kBad, {}},
      {"text/html", "/html", false, TwoWayOutcome::kActedOn,
       {"Command not completed.  Request returned invalid content type:  text/html"}},
      {"blank body", "/blank", false, TwoWayOutcome::kActedOn, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure("Run=" + peer.Url(c.path) + "\r\nRunSendResponse=Yes\r\n");
    EXPECT_EQ(Run("GO x y", c.receipt), c.outcome);
    EXPECT_EQ(TakeReplies(), c.replies);
  }
}

TEST_F(TwoWayCommands, UrlWithoutListenerIsRetriedWithoutLimit) {
  Configure("Run=http://127.0.0.1:" + std::to_string(FindFreePort()) + "/x\r\nRunSendResponse=Yes\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kFailedNoAnswer);
  EXPECT_TRUE(TakeReplies().empty());
}

TEST_F(TwoWayCommands, KeptConnectionServesOneServer) {
  ScriptedHttpPeer first([](const ScriptedRequest&) {
    return HttpAnswer(200, "ok", "Content-Type: text/plain\r\n");
  });
  ScriptedHttpPeer second([](const ScriptedRequest&) {
    return HttpAnswer(200, "ok", "Content-Type: text/plain\r\n");
  });
  ASSERT_TRUE(first.ok() && second.ok());
  Configure("Run=" + first.Url("/in?s=@@SMS@@") + "\r\n");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Run("GO " + std::to_string(i)), TwoWayOutcome::kActedOn);
  EXPECT_EQ(first.Requests().size(), 10u);
  EXPECT_EQ(first.ConnectionCount(), 1u);

  Configure("Run=" + second.Url("/in") + "\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(second.ConnectionCount(), 1u);
  EXPECT_EQ(keepAlive_.server, second.Url(""));
  // Back to the first server: a new connection, the second one closed before it.
  Configure("Run=" + first.Url("/in") + "\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(first.ConnectionCount(), 2u);

  // Without "2WayKeepAlive" nothing is kept.
  CloseTwoWayKeepAlive(&keepAlive_);
  Configure("Run=" + first.Url("/in") + "\r\n", "2WayKeepAlive=No\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(keepAlive_.socket, -1);
}

TEST_F(TwoWayCommands, ReplyTextAndNothingToDo) {
  Configure("ReplyText=Send STOP to end\r\n");
  EXPECT_EQ(Run("go on"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(TakeReplies(), std::vector<std::string>{"Send STOP to end"});
  EXPECT_EQ(Run("nothing matches"), TwoWayOutcome::kNotActedOn);
  EXPECT_TRUE(TakeReplies().empty());
}

// The mail files the relay's mail output would send, in name order.
std::vector<std::string> MailFiles(const TempDir& dir) {
  std::vector<std::string> texts;
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("ORLIXOUT"), error)) {
    if (entry.path().extension() == ".RFC") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) texts.push_back(ReadTextFile(path));
  return texts;
}

TEST_F(TwoWayCommands, MailAndListActionsRunFromTheKeyword) {
  ASSERT_TRUE(UseTwoWayDataFolder(
      dir_, "[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=*@*\r\n"
            "[2Way-Keyword-*@*]\r\nDListAdd=club\r\nMailTo=@@SMSPREFIX@@\r\nReplyText=Sent\r\n"));
  EXPECT_EQ(Run("bob@example.org  see you at 8"), TwoWayOutcome::kActedOn);
  const std::vector<std::string> mails = MailFiles(dir_);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: bob@example.org\r\n"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("\r\n\r\nsee you at 8"), std::string::npos) << "the text after the address: " << mails[0];
  EXPECT_EQ(mails[0].find("bob@example.org  see"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Date: "), std::string::npos);
  EXPECT_EQ(ReadTextFile(dir_.File("DLists/club.TXT")), "+15550001\r\n");
  EXPECT_EQ(TakeReplies(), std::vector<std::string>{"Sent"});

  // A receipt writes the short form (no heading); a mail that cannot be written fails the
  // message.
  std::filesystem::remove_all(dir_.File("ORLIXOUT"));
  EXPECT_EQ(Run("bob@example.org  delivered", true), TwoWayOutcome::kActedOn);
  ASSERT_EQ(MailFiles(dir_).size(), 1u);
  EXPECT_TRUE(MailFiles(dir_)[0].ends_with("\r\n\r\ndelivered")) << MailFiles(dir_)[0];
  std::filesystem::remove_all(dir_.File("ORLIXOUT"));
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXOUT"), "a file where the folder should be"));
  EXPECT_EQ(Run("bob@example.org  again"), TwoWayOutcome::kFailed);
}

TEST_F(TwoWayCommands, UrlAnswerInTheReceivedCharsetBecomesUTF8) {
  // "мир" in ISO 8859-5.
  ScriptedHttpPeer peer([](const ScriptedRequest&) {
    return HttpAnswer(200, "\xDC\xD8\xE0", "Content-Type: text/plain\r\n");
  });
  ASSERT_TRUE(peer.ok());
  Configure("Run=" + peer.Url("/x") + "\r\nRunSendResponse=Yes\r\n", "ReceiveSMSCharset=iso-8859-5\r\n");
  EXPECT_EQ(Run("GO"), TwoWayOutcome::kActedOn);
  EXPECT_EQ(TakeReplies(), std::vector<std::string>{"\xD0\xBC\xD0\xB8\xD1\x80"});
}

}  // namespace
