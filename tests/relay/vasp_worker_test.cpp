// The VASP queue worker: message types, the branch table and the frame around the branches.
#include "relay/vasp/vasp_worker_state.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/mms_octets.h"

namespace {

TEST(VaspWorker, MessageTypeIsReadFromTheHeadersOnly) {
  struct Case {
    const char* what;
    MmsOctets pdu;
    uint8_t type;
  };
  MmsOctets report;  // m-delivery-ind after the transaction ID
  AppendOctets(&report, {0x8C, 0x86, 0x98});
  AppendZeroText(&report, "tid");
  MmsOctets later;  // the type after a text header
  AppendOctets(&later, {0x98});
  AppendZeroText(&later, "x");
  AppendOctets(&later, {0x8C, 0x87});
  MmsOctets afterBody;  // an 0x8C octet inside the body is no header
  AppendOctets(&afterBody, {0x84, 0xA3, 0x8C, 0x88});
  const Case cases[] = {
      {"report", report, 0x86},
      {"after a text header", later, 0x87},
      {"absent", MmsOctets{0x98, 'a', 0}, 0x80},
      {"only after Content-Type", afterBody, 0x80},
      {"cut after the code", MmsOctets{0x8C}, 0x80},
      {"empty", MmsOctets{}, 0x80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMMSMessageType(c.pdu.data(), c.pdu.size()), c.type) << c.what;
  }
  EXPECT_EQ(GetMMSMessageType(nullptr, 0), 0x80);
}

void FakeBranch(VaspWorkerState& worker, VaspQueuedFile&, VaspBatch&) { worker.processedCount += 7; }

TEST(VaspWorker, BranchesThisBuildCannotSendKeepTheEntryAndCountAConnectionError) {
  const struct {
    VaspBranchKind kind;
    const char* text;
  } cases[] = {
      {VaspBranchKind::kMM7, "MM7 output is not available in this build"},
      {VaspBranchKind::kMM4, "MM4 output is not available in this build"},
      {VaspBranchKind::kMM1, "MM1 output is not available in this build"},
      {VaspBranchKind::kEAIF, "EAIF output is not available in this build"},
      {VaspBranchKind::kEricssonMM7, "EricssonMM7 output is not available in this build"},
      {VaspBranchKind::kLogicaCMG, "LogicaCMG output is not available in this build"},
      {VaspBranchKind::kPHPMultipartPost, "PHPMultipartPost output is not available in this build"},
      {VaspBranchKind::kAnnyWay, "AnnyWay output is not available in this build"},
  };
  for (const auto& c : cases) {
    VaspWorkerState worker;
    VaspQueuedFile entry;
    entry.ini.text = "[Recipients]\r\nRecip1=+1555\r\n";
    VaspBatch batch{"peer", 0, 1};
    GetVaspBranch(c.kind)(worker, entry, batch);
    EXPECT_EQ(worker.connectErrorCount, 1u) << c.text;
    EXPECT_EQ(worker.processedCount, 0u) << c.text;
    EXPECT_EQ(entry.lastErrorText, c.text);
    EXPECT_FALSE(entry.ini.dirty) << c.text;
  }

  InstallVaspBranch(VaspBranchKind::kMM7, FakeBranch);
  VaspWorkerState worker;
  VaspQueuedFile entry;
  VaspBatch batch;
  GetVaspBranch(VaspBranchKind::kMM7)(worker, entry, batch);
  EXPECT_EQ(worker.processedCount, 7u);
  InstallVaspBranch(VaspBranchKind::kMM7, nullptr);
  GetVaspBranch(VaspBranchKind::kMM7)(worker, entry, batch);
  EXPECT_EQ(worker.connectErrorCount, 1u);
}

}  // namespace
