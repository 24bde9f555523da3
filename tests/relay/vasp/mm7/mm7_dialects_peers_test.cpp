// test-labels: peers
// The MM7 dialect branches against the MM7 sink (python3's HTTP server): each dialect's request
// arrives whole, and the document it carries is well-formed XML to xmllint even when the
// subject and an address hold '&' and '<'.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/no_bridge_folder.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

TEST(Mm7DialectPeers, PostedDocumentsAreWellFormedWithMarkupCharactersInValues) {
  const std::string xmllint = FindOnPath("xmllint");
  ASSERT_FALSE(xmllint.empty()) << "xmllint is missing: run scripts/setup";
  TempDir sinkDir;
  ChildProcess sink;
  const std::string portFile = sinkDir.File("port");
  ASSERT_TRUE(
      sink.Start("/usr/bin/python3",
                 {SourceDir() + "/tests/peers/mm7-sink.py", "--port-file", portFile, "--record", sinkDir.File("rec")},
                 {}, sinkDir.File("sink.log")));
  ASSERT_TRUE(WaitUntil(30000, [&] { return !ReadTextFile(portFile).empty(); })) << "the MM7 sink did not start";
  const std::string server = "http://127.0.0.1:" + ReadTextFile(portFile) + "/in";

  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  const std::string ini = dir.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(ini, "[ORLIX]\r\nHostName=relay.example\r\nDomainName=mms.example\r\n"));
  IniDropCache(ini);
  ORLIXIniSetFilename(ini.c_str());
  LoadGatewaySettings();
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));

  const struct {
    const char* name;
    const char* lines;
    VaspBranchFunction branch;
  } dialects[] = {
      {"ericsson", "Protocol=EricssonMM7\r\n", SendVaspBatchEricssonMM7},
      {"ericsson-deliver", "Protocol=EricssonMM7\r\nmm7DeliverReq=Yes\r\n", SendVaspBatchEricssonMM7},
      {"annyway", "Protocol=MM7\r\nAnnyWay=Yes\r\n", SendVaspBatchAnnyWay},
      {"logica", "Protocol=MM7\r\nLogicaCMG=Yes\r\n", SendVaspBatchLogicaCMG},
  };
  unsigned record = 0;
  for (const auto& d : dialects) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(WriteVaspRouteIni("peer", std::string(d.lines) + "Server=" + server + "\r\nVASPID=V&<1>\r\n"));
    VaspWorkerState worker;
    worker.routeName = "peer";
    worker.settings = ReadVaspRouteSettings("peer");
    VaspQueuedFile entry;
    entry.message = TextSendReq("+447700900101", "Tom & Jerry <3>", "Hello world");
    entry.messageId = "0001.0002@relay.example";
    entry.senderAddress = "+447700900001/TYPE=PLMN";
    entry.senderBare = "+447700900001";
    entry.recipientList = {"+447700900101", "a&b<c>@x.example"};
    entry.recipientKeyList = {"Recip1", "Recip2"};
    entry.ini.text = "[Recipients]\r\nRecip1=+447700900101\r\nRecip2=a&b<c>@x.example\r\n";
    VaspBatch batch{worker.settings.server, 0, 2};
    d.branch(worker, entry, batch);
    EXPECT_EQ(worker.connectErrorCount, 0u) << entry.lastErrorText;

    char name[32];
    snprintf(name, sizeof name, "/rec/%06u.req", ++record);
    const std::string path = sinkDir.path() + name;
    ASSERT_TRUE(WaitUntil(10000, [&] { return !ReadTextFile(path).empty(); }));
    const std::string request = ReadTextFile(path);
    // The document is the first part: after its part head, up to the next boundary line.
    const size_t partHead = request.find("Content-ID: <mm7_msg>\r\n");
    ASSERT_NE(partHead, std::string::npos) << request;
    const size_t start = request.find("\r\n\r\n", partHead) + 4;
    const size_t end = request.find("\r\n--", start);
    ASSERT_NE(end, std::string::npos);
    const std::string document = request.substr(start, end - start);
    EXPECT_NE(document.find("&amp;"), std::string::npos) << document;
    const std::string file = dir.File(std::string(d.name) + ".xml");
    ASSERT_TRUE(WriteTextFile(file, document));
    int status = -1;
    const std::string output = RunAndCapture({xmllint, "--noout", "--nonet", file}, &status);
    EXPECT_EQ(status, 0) << output << document;
  }
  CloseActivityLog();
  DrainMmsAccountingKeepAlive();
  PublishRelayOptions(nullptr);
  StopPeerProcess(&sink);
}

}  // namespace
