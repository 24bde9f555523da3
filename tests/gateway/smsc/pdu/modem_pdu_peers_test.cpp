// test-labels: peers
// The SMS-SUBMIT table of modem_pdu_test read back by node-pdu (tests/peers/pdu-decode.js),
// an independent decoder: address, PID, DCS, validity octet, header and text must agree.
// All rows go to one node run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "tests/gateway/smsc/is_folder.h"
#include "tests/gateway/smsc/pdu/modem_pdu_rows.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_settings.h"
#include "tests/support/json_value.h"
#include "tests/support/test_support.h"

namespace {

// One decoded object per PDU, in order; fails the test when node or node-pdu is missing.
std::vector<JsonValue> DecodeWithNodePdu(const std::vector<std::string>& pdus) {
  const std::string node = FindOnPath("node");
  const std::string peers = SourceDir() + "/tests/peers";
  if (node.empty()) {
    ADD_FAILURE() << "node is not installed: run scripts/setup (it installs nodejs and npm)";
    return {};
  }
  if (!IsFolder(peers + "/node_modules/node-pdu")) {
    ADD_FAILURE() << peers << "/node_modules/node-pdu is missing: run scripts/setup (npm ci --prefix tests/peers)";
    return {};
  }
  TempDir dir;
  std::string list;
  for (const std::string& pdu : pdus) list += pdu + "\n";
  EXPECT_TRUE(WriteTextFile(dir.File("pdus.txt"), list));
  int status = -1;
  const std::string output = RunAndCapture({node, peers + "/pdu-decode.js", dir.File("pdus.txt")}, &status);
  EXPECT_EQ(status, 0) << output;
  std::vector<JsonValue> decoded;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    JsonValue value;
    std::string error;
    if (ParseJson(line, &value, &error)) decoded.push_back(value);
    else ADD_FAILURE() << "not JSON: " << line << " (" << error << ")";
  }
  return decoded;
}

TEST(GsmPdu, NodePduReadsEverySubmitRowAsBuilt) {
  FakeSettings settings;
  settings.Set(SettingsFile::kTollan, "TOLLAN", "TestZeroMR", "Yes");
  const SettingsSource source = settings.Source();
  SetGatewaySettingsSourceForTest(&source);
  const std::vector<SubmitRow> rows = SubmitRows();
  std::vector<std::string> pdus;
  for (const SubmitRow& row : rows) {
    BuiltPdu built;
    EXPECT_TRUE(BuildSubmitPDU(row.Request(), &built)) << row.name;
    pdus.push_back(row.omitSmsc ? "00" + built.pdu : built.pdu);
  }
  SetGatewaySettingsSourceForTest(nullptr);

  const std::vector<JsonValue> decoded = DecodeWithNodePdu(pdus);
  ASSERT_EQ(decoded.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const SubmitRow& row = rows[i];
    const JsonValue& got = decoded[i];
    SCOPED_TRACE(row.name + ": " + got.Source());
    ASSERT_TRUE(got["ok"].Bool());
    EXPECT_EQ(got["kind"].Str(), "Submit");
    EXPECT_EQ(got["phone"].Str(), row.phone);
    EXPECT_EQ(got["pid"].Int(), row.pid);
    EXPECT_EQ(got["dcs"].Int(), row.dcs);
    EXPECT_EQ(got["vpOctet"].Int(), row.vpOctet);
    EXPECT_EQ(got["udhTotal"].Int(), row.concatTotal);
    if (!row.text.empty()) {
      EXPECT_EQ(got["text"].Str(), row.text);
    }
  }
}

}  // namespace
