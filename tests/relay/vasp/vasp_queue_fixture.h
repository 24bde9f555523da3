// A data folder with ORLIX.INI, outbound routes and a VASP queue, a manual clock at the real
// time, and a fake MM7 branch that records each batch and answers as the test tells it; the
// workers are driven one scan pass at a time without their threads.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_queue_entry.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace vasp_test {

namespace fs = std::filesystem;

// One batch as the branch saw it.
struct Batch {
  std::string route;
  std::vector<std::string> recipients;
  std::string server;
  std::string messageId;
  std::string sender;
  std::string senderBare;
  uint8_t type = 0;
  size_t messageSize = 0;
  std::vector<std::string> headerRecipients;
};

enum class Answer { kDeliver, kRefuse, kUnreachable };

inline std::vector<Batch>& Batches() {
  static std::vector<Batch> batches;
  return batches;
}
inline Answer& NextAnswer() {
  static Answer answer = Answer::kDeliver;
  return answer;
}

// Leaves the effects a real branch must leave for each outcome.
inline void FakeBranch(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch) {
  Batch seen;
  seen.route = worker.routeName;
  seen.recipients.assign(entry.recipientList.begin() + static_cast<long>(batch.first),
                         entry.recipientList.begin() + static_cast<long>(batch.end));
  seen.server = batch.server;
  seen.messageId = entry.messageId;
  seen.sender = entry.senderAddress;
  seen.senderBare = entry.senderBare;
  seen.type = entry.messageType;
  seen.messageSize = entry.message.size();
  seen.headerRecipients = entry.headerRecipientList;
  Batches().push_back(seen);
  switch (NextAnswer()) {
    case Answer::kDeliver:
      for (size_t i = batch.first; i < batch.end; ++i) {
        MemIniSetString(kVaspRecipientsSection, entry.recipientKeyList[i], "", &entry.ini);
        ++worker.processedCount;
      }
      worker.sendErrorCount = 0;
      worker.connectErrorCount = 0;
      entry.lastErrorText.clear();
      break;
    case Answer::kRefuse:
      worker.connectErrorCount = 0;
      ++worker.sendErrorCount;
      entry.lastErrorText = "Throttled by peer";
      break;
    case Answer::kUnreachable:
      ++worker.connectErrorCount;
      entry.lastErrorText = "MM7 - unable to connect to server peer.example";
      break;
  }
}

// m-send-req (or another type) with a transaction ID and a one-part text body.
inline std::string Pdu(uint8_t type = 0x80) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, type, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x84, 0xA3, 0x01, 0x01, 0x03, 0x83, 'H', 'i', '!'});
  return std::string(pdu.begin(), pdu.end());
}

class VaspQueueFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the relay does at start: a set of an event whose holder just left (a worker of this
    // test ending) gets EPIPE instead of a signal that ends the test program.
    signal(SIGPIPE, SIG_IGN);
    SetEventSyslogForTest(false);
    CloseActivityLog();  // the log follows the data folder of this test
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nAlertEMailRecip=ops@example.test\r\n"));
    setenv("SARVO_PROGRAM_DIR", dir_.path().c_str(), 1);
    Orlix("");
    clock_.SetRealtimeNs(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
    InstallClock(&clock_);
    InstallVaspBranch(VaspBranchKind::kMM7, FakeBranch);
    Batches().clear();
    NextAnswer() = Answer::kDeliver;
  }
  void TearDown() override {
    workers_.clear();
    CloseActivityLog();
    InstallVaspBranch(VaspBranchKind::kMM7, nullptr);
    ResetOutboundRoutingTableForTest();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
  }

  // ORLIX.INI: the lines given after defaults that keep connection failures from waiting
  // until the back-off's first failure (the third in a row unless said otherwise).
  void Orlix(const std::string& lines, int backOffFrom = 3) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nInitRetryDelay=10\r\n"
                                    "InitRetryDelayAfterAttempts=" + std::to_string(backOffFrom) + "\r\n" + lines));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    ResetOutboundRoutingTableForTest();
  }
  void Route(const std::string& name, const std::string& lines) {
    const std::string folder = dir_.File("VASPOUT/" + name);
    fs::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", "[VASP]\r\n" + lines));
    IniDropCache(folder + "/VASP.INI");
  }
  std::string QueueFolder() const { return dir_.File("VASPQ"); }
  // Publishes a pair: the .INI first, then the .MMS.
  void Queue(const std::string& name, const std::string& ini, const std::string& pdu = Pdu()) {
    fs::create_directories(QueueFolder());
    ASSERT_TRUE(WriteTextFile(QueueFolder() + "/" + name + ".INI", ini));
    ASSERT_TRUE(WriteTextFile(QueueFolder() + "/" + name + ".MMS", pdu));
  }
  bool Queued(const std::string& name) const { return fs::exists(QueueFolder() + "/" + name + ".MMS"); }
  std::string IniValue(const std::string& name, const char* section, const char* key) {
    const std::string path = QueueFolder() + "/" + name + ".INI";
    IniDropCache(path);
    std::string text = ReadTextFile(path);
    return MemIniGetString(section, key, "", 1024, &text);
  }

  // The worker of slot 0 of the route, kept across passes as its thread keeps it.
  VaspWorkerState& Worker(const std::string& route) {
    std::unique_ptr<VaspWorkerState>& worker = workers_[route];
    if (!worker) {
      worker = std::make_unique<VaspWorkerState>();
      worker->routeName = route;
    }
    return *worker;
  }
  void Pass(const std::string& route) {
    VaspWorkerState& worker = Worker(route);
    worker.retryLimit = GetVASPRetryMaxAttempts();
    ASSERT_TRUE(RefreshVaspWorkerSettings(worker));
    worker.processedCount = 0;
    ProcessVaspQueuePass(worker);
  }

  // Files of a data sub-folder (and its sub-folders) whose names end with the extension.
  std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> texts;
    if (!fs::exists(dir_.File(folder))) return texts;
    for (const auto& item : fs::recursive_directory_iterator(dir_.File(folder))) {
      if (item.is_regular_file() && item.path().extension() == extension) texts.push_back(ReadTextFile(item.path()));
    }
    return texts;
  }
  // The relay's activity log lines of today.
  std::vector<std::string> ActivityLines() {
    std::vector<std::string> lines;
    for (const std::string& text : FilesIn("LOGS", ".LOG")) {
      size_t start = 0;
      for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(",MMSOUT,") != std::string::npos) lines.push_back(line);
      }
    }
    return lines;
  }
  std::string RouteMarker(const std::string& route) {
    char folder[kQuillonPathSize];
    GetPrivateDataDirectory(folder);
    const std::string path = std::string(folder) + "ORLIXROUTE--" + route + ".ERR";
    return fs::exists(path) ? ReadTextFile(path) : "(none)";
  }

  TempDir dir_;
  ManualClock clock_;
  std::map<std::string, std::unique_ptr<VaspWorkerState>> workers_;
};

}  // namespace vasp_test
