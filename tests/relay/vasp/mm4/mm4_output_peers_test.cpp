// test-labels: peers
// MM4 output against real mail servers, each started once: Debian's aiosmtpd (a maildir sink)
// receives a forward that the real queue worker sends from a queued VASP entry, which then
// leaves the queue; postfix's smtp-sink receives a delivery report whose body lines (the
// route's ExtraHeader text) begin with dots and must arrive as written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

using vasp_test::VaspQueueFolder;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> texts;
  if (!fs::exists(folder)) return texts;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) texts.push_back(ReadTextFile(item.path().string()));
  }
  return texts;
}

// An m-send-req to +447700900123 with a subject and one text/plain part holding the text.
std::string TextMessage(const std::string& text) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x97});
  AppendZeroText(&pdu, "+447700900123/TYPE=PLMN");
  AppendOctets(&pdu, {0x96});
  AppendZeroText(&pdu, "MM4 peers");
  AppendOctets(&pdu, {0x84, 0x83});
  pdu.insert(pdu.end(), text.begin(), text.end());
  return std::string(pdu.begin(), pdu.end());
}

class Mm4OutputPeers : public VaspQueueFolder {
 protected:
  void SendThrough(const std::string& route, uint16_t port, const std::string& pdu, const std::string& lines = "") {
    Orlix("DomainName=relay.example\r\n");
    Route(route, "Protocol=MM4\r\nServer=127.0.0.1:" + std::to_string(port) + "\r\nUseKeepAlive=No\r\n" + lines);
    Queue("00000001",
          "[Routing]\r\nMessageID=20240101/12/0A1B2C3D@relay.example\r\nSenderAddress=+447700900456\r\n"
          "[Recipients]\r\nRecip1=+447700900123/TYPE=VASP:" + route + "\r\n",
          pdu);
    Pass(route);
  }
};

TEST_F(Mm4OutputPeers, QueuedForwardReachesAnAiosmtpdSinkAndLeavesTheQueue) {
  int status = 0;
  RunAndCapture({kPython, "-c", "import aiosmtpd"}, &status);
  ASSERT_EQ(status, 0) << "python3-aiosmtpd is missing for " << kPython << ": run scripts/setup";
  const std::string maildir = dir_.File("maildir");
  const unsigned short port = FindFreePort();
  ChildProcess sink;
  ASSERT_TRUE(sink.Start(kPython,
                         {"-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port), "-c",
                          "aiosmtpd.handlers.Mailbox", maildir},
                         {}, dir_.File("aiosmtpd.out")));
  ASSERT_TRUE(WaitUntil(15000, [&] { return LoopbackPortAccepts(port); })) << ReadTextFile(dir_.File("aiosmtpd.out"));

  SendThrough("mm4sink", port, TextMessage("Hello over MM4"));
  EXPECT_FALSE(Queued("00000001"));
  std::vector<std::string> mails;
  EXPECT_TRUE(WaitUntil(10000, [&] {
    mails = FilesBelow(maildir + "/new");
    return !mails.empty();
  }));
  StopPeerProcess(&sink);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  EXPECT_NE(mail.find("X-Mms-Message-Type: MM4_forward.REQ\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-Mms-Transaction-ID: \"20240101/12/0A1B2C3D--p447700900123--p447700900456\"\n"),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("To: +447700900123/TYPE=PLMN\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: MM4 peers\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\n\nHello over MM4\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-RcptTo: +447700900123/TYPE=PLMN@relay.example"), std::string::npos) << mail;
}

TEST_F(Mm4OutputPeers, LinesBeginningWithDotsReachSmtpSinkAsWritten) {
  const std::string program = FindOnPath("smtp-sink").empty() ? "/usr/sbin/smtp-sink" : FindOnPath("smtp-sink");
  ASSERT_TRUE(fs::exists(program)) << "postfix's smtp-sink is missing (scripts/setup installs postfix)";
  TempDir sinkDir;
  chmod(sinkDir.path().c_str(), 0777);  // smtp-sink drops to "nobody" when started as root
  const unsigned short port = FindFreePort();
  std::vector<std::string> arguments;
  if (geteuid() == 0) arguments = {"-u", "nobody"};
  arguments.insert(arguments.end(), {"-d", sinkDir.path() + "/mail", "127.0.0.1:" + std::to_string(port), "10"});
  ChildProcess sink;
  ASSERT_TRUE(sink.Start(program, arguments, {}, dir_.File("smtp-sink.out")));
  ASSERT_TRUE(WaitUntil(10000, [&] { return LoopbackPortAccepts(port); }));

  // A delivery report: the route's extra text stands first in its body, line breaks typed as
  // "\r\n" in the settings file.
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x92, 0x95, 0x81});
  SendThrough("mm4dots", port, std::string(report.begin(), report.end()),
              "ExtraHeader=.leading dot\\r\\n..two dots\\r\\n.\r\n");
  EXPECT_FALSE(Queued("00000001"));
  std::vector<std::string> dumps;
  EXPECT_TRUE(WaitUntil(10000, [&] {
    dumps = FilesBelow(sinkDir.path());
    return !dumps.empty();
  }));
  StopPeerProcess(&sink);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("X-Mms-Message-Type: MM4_delivery_report.REQ\n"), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[0].find("\n\n.leading dot\n..two dots\n.\n"
                          "MMS message delivery to +447700900123 was successful\n"),
            std::string::npos)
      << dumps[0];
}

}  // namespace
