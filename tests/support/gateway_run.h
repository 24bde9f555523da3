// One run of the built tollans program against the SMS centre simulator, for the SMPP
// end-to-end tests: a fresh data folder with TOLLAN.INI naming one SMPP connection, message
// files dropped into the outbound queue, and readers for what the program wrote (logs,
// queue files, counters).
//
// Subtle: settings and message files are written under a temporary name and renamed, so the
// running program never reads half a file; StopGateway ends the program with SIGTERM and
// waits, so counters and logs are flushed before a test reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

// Start-up takes a little over 2 s before the connection threads run.
constexpr int kGatewayBindWaitMs = 20000;
constexpr int kGatewayEventWaitMs = 15000;

using SettingKeys = std::vector<std::pair<std::string, std::string>>;

// ---- Reading what the program wrote ----------------------------------------------------------

std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::string> LinesContaining(const std::string& text, const std::string& needle);
size_t CountLines(const std::string& text, const std::string& needle);
// The value of the first line "key=value" of a message file (key given with its "=", any case).
std::string KeyValue(const std::string& fileText, const std::string& key);
std::string Lower(std::string text);
// Regular files under folder (recursive) whose name ends with one of the extensions (any
// case; all files when none given), sorted.
std::vector<std::string> FilesUnder(const std::string& folder, const std::vector<std::string>& extensions = {});
// Files under folder holding a line that starts with line.
std::vector<std::string> FilesWithLine(const std::string& folder, const std::string& line);
// The sum of every day slot of a statistics counter file (little-endian 32-bit values).
uint64_t CounterTotal(const std::string& statsFolder, const std::string& prefix);
// True when the line carries the detail "SMSCMsgId=<id>" exactly (not a longer id).
bool HasSmscMessageId(const std::string& line, const std::string& id);
// A simulator "bind" event of that type that succeeded.
SmscSimulator::Predicate BoundAs(const std::string& type);

// ---- The fixture -------------------------------------------------------------------------------

class GatewayRun {
 public:
  GatewayRun() = default;
  ~GatewayRun() { Finish(); }
  GatewayRun(const GatewayRun&) = delete;
  GatewayRun& operator=(const GatewayRun&) = delete;

  void Finish();
  void StartSimulator(const std::vector<std::string>& options = {});

  std::string Connection() const { return "SMPP - 127.0.0.1:" + std::to_string(port_); }
  std::string QueueFolder() const { return data_.path() + "/Q/"; }
  std::string InboundFolder() const { return data_.path() + "/SMS-IN"; }
  std::string StatusFilePath() const {
    return data_.path() + "/PRIVATE/SMPP - 127.0.0.1-" + std::to_string(port_) + ".ERR";
  }
  // The receiver bind's own status file beside it.
  std::string ReceiverStatusFilePath() const {
    return data_.path() + "/PRIVATE/SMPP - 127.0.0.1-" + std::to_string(port_) + " receiver.ERR";
  }
  std::string StatsFolder() const { return data_.path() + "/PRIVATE/STATS"; }

  // TOLLAN.INI with Modem1 = the connection, a free web port and the debug log (debugLog_), then the
  // connection's section: the usual keys (bind credentials, short reconnect waits) with the
  // case's keys replacing or adding to them.
  void WriteSettings(const SettingKeys& connectionKeys = {}, const std::string& tollanLines = "");
  void StartGateway(const std::vector<std::string>& environment = {});
  // SIGTERM and a wait for the orderly end (counters and logs are flushed by then).
  void StopGateway();
  // Either program on the run's data folder (the relay's output in orlix.out); Finish stops
  // both. Settings files are the test's to write first.
  enum class Program { kGateway, kRelay };
  // An account of the run's user store that may bind to the SMPP server (and, with receive,
  // gets what comes back for it, its receipts, in its mailbox).
  void AddSmppAccount(const std::string& name, const std::string& password, bool receive = false);
  void StartProgram(Program program, const std::vector<std::string>& environment = {});
  void StopProgram(Program program);

  // Drops a message file into the outbound queue (or folder): written under another
  // extension, then renamed, as the gateway's own writers publish.
  std::string QueueMessage(const std::string& name, const std::string& keys, const std::string& folder = "");

  std::string ReadLogs(const std::string& prefix) const;
  std::string SmsOut() const { return ReadLogs("SMSOUT"); }
  std::string DebugLog() const;
  bool WaitForLogLines(const std::string& prefix, const std::string& needle, size_t count, int timeoutMs);

  // Waits for the first transmitter (or the given type) bind that succeeded.
  std::optional<JsonValue> WaitForBind(const std::string& type = "transmitter", size_t from = 0);
  // The simulator's submit_sm events once at least count have arrived.
  std::vector<JsonValue> Submits(size_t count);
  // What the running program's open descriptors point at (sockets, pipes, files), sorted;
  // empty when it cannot be read.
  std::vector<std::string> GatewayOpenDescriptors();

  // For a started run whose first message (local id localId) asked for a receipt from a
  // simulator started with "--receipts delivered" and settings with "EnableReceiptProcessing=No"
  // (so the receipt stays unmapped in its file): the submission carries the request, the
  // receipt is answered and queued as an ".rct" file with the SMS centre's id "M1", and
  // after the program stopped the message-id store maps "M1" back to localId.
  void ExpectReceiptQueuedAndMapped(const std::string& localId);

  // The program's output, the end of its debug log and the simulator's events.
  std::string Diagnostics() const;

  TempDir data_;
  SmscSimulator simulator_;
  ChildProcess gateway_;
  bool gatewayRunning_ = false;
  ChildProcess relay_;
  bool relayRunning_ = false;
  unsigned short port_ = 0;
  unsigned short webPort_ = 0;
  bool debugLog_ = true;  // [TOLLAN] "Debug" written by WriteSettings
};
