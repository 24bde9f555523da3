// test-labels: peers
// SMS-DELIVER PDUs made by node-pdu (tests/peers/pdu-deliver.js), an independent encoder,
// decoded and handed to the real inbound entry: what node-pdu put in is what the message file
// holds. All PDUs come from one node run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "gateway/smsc/modem/modem_receive.h"
#include "tests/gateway/smsc/is_folder.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/modem_test_folder.h"

namespace {

struct Row {
  const char* from;
  const char* text;  // what node-pdu is given
  const char* sender;
  const char* data;  // what the message file holds
  unsigned binary;
  unsigned dcs;
};

const Row kRows[] = {
    {"+15551234567", "hello world", "+15551234567", "hello world", 0, 0},
    {"Alpha", "hi there", "Alpha", "hi there", 0, 0},
    {"+15551234567", "abcdefgh", "+15551234567", "abcdefgh", 0, 0},  // a full eighth septet
    {"+15551234567", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "+15551234567", "041F04400438043204350442",
     1, 8},  // UCS-2
};

TEST(ReceivedPdu, DeliverPdusMadeByNodePduReachTheInboundFolder) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string node = FindOnPath("node");
  const std::string peers = SourceDir() + "/tests/peers";
  ASSERT_FALSE(node.empty()) << "node is not installed: run scripts/setup (it installs nodejs and npm)";
  ASSERT_TRUE(IsFolder(peers + "/node_modules/node-pdu"))
      << peers << "/node_modules/node-pdu is missing: run scripts/setup (npm ci --prefix tests/peers)";

  ModemTestFolder folder;
  std::string requests;
  for (const Row& row : kRows) requests += std::string("{\"from\":\"") + row.from + "\",\"text\":\"" + row.text + "\"}\n";
  ASSERT_TRUE(WriteTextFile(folder.dir().File("requests.txt"), requests));
  int status = -1;
  const std::string output = RunAndCapture({node, peers + "/pdu-deliver.js", folder.dir().File("requests.txt")}, &status);
  ASSERT_EQ(status, 0) << output;
  std::istringstream lines(output);
  std::vector<std::string> pdus;
  for (std::string line; std::getline(lines, line);) pdus.push_back(line);
  ASSERT_EQ(pdus.size(), std::size(kRows)) << output;

  for (size_t i = 0; i < pdus.size(); ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(pdus[i]);
    ModemPort port;
    EXPECT_TRUE(ModemDecodeReceivedPDU(port, "/dev/ttyUSB0", "+15550000", pdus[i], nullptr));
    const auto files = folder.TakeInbound();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_STREQ(files[0]->Sender, row.sender);
    EXPECT_STREQ(files[0]->Data, row.data);
    EXPECT_EQ(files[0]->Binary, row.binary);
    EXPECT_EQ(files[0]->Dcs, row.dcs);
    EXPECT_STREQ(files[0]->SCTS, "20261215100000");
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
