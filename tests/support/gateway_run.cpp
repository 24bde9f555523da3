// The end-to-end fixture of gateway_run.h: settings and queue files written as the program's
// own writers publish them, the program started and stopped in order, and log readers.
//
// Subtle: the program's shared block is named after its data folder and is removed after
// each stop, so the next run of the same test starts clean.
#include "tests/support/gateway_run.h"
#include "tests/support/build_paths.h"

#include <signal.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = BuildBinDir() + "/tollans";
constexpr char kBlockName[] = "SARVO_TOLLAN_ShMem";

}  // namespace

// ---- Reading what the program wrote ----------------------------------------------------------

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> LinesContaining(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  for (std::string& line : SplitLines(text)) {
    if (line.find(needle) != std::string::npos) found.push_back(std::move(line));
  }
  return found;
}

size_t CountLines(const std::string& text, const std::string& needle) {
  return LinesContaining(text, needle).size();
}

std::string KeyValue(const std::string& fileText, const std::string& key) {
  for (const std::string& line : SplitLines(fileText)) {
    if (line.size() >= key.size() &&
        std::equal(key.begin(), key.end(), line.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return line.substr(key.size());
    }
  }
  return "";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> FilesUnder(const std::string& folder, const std::vector<std::string>& extensions) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Hidden folders hold the gateway's own staging (files being written), never a result.
    if (it->is_directory(error) && it->path().filename().string().rfind('.', 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(error)) continue;
    const std::string path = it->path().string();
    const std::string name = Lower(it->path().filename().string());
    bool wanted = extensions.empty();
    for (const std::string& extension : extensions) {
      const std::string ending = Lower(extension);
      wanted = wanted || (name.size() >= ending.size() &&
                          name.compare(name.size() - ending.size(), ending.size(), ending) == 0);
    }
    if (wanted) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> FilesWithLine(const std::string& folder, const std::string& line) {
  std::vector<std::string> found;
  for (const std::string& path : FilesUnder(folder)) {
    for (const std::string& candidate : SplitLines(ReadTextFile(path))) {
      if (candidate.rfind(line, 0) == 0) {
        found.push_back(path);
        break;
      }
    }
  }
  return found;
}

uint64_t CounterTotal(const std::string& statsFolder, const std::string& prefix) {
  uint64_t total = 0;
  for (const std::string& path : FilesUnder(statsFolder, {".CTR"})) {
    if (fs::path(path).filename().string().rfind(prefix, 0) != 0) continue;
    const std::string bytes = ReadTextFile(path);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      total += static_cast<uint64_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    }
  }
  return total;
}

bool HasSmscMessageId(const std::string& line, const std::string& id) {
  const std::string detail = "SMSCMsgId=" + id;
  const size_t at = line.find(detail);
  if (at == std::string::npos) return false;
  const size_t after = at + detail.size();
  return after == line.size() || line[after] == ';' || line[after] == ',';
}

SmscSimulator::Predicate BoundAs(const std::string& type) {
  return [type](const JsonValue& event) { return event["type"].Str() == type && event["status"].Int() == 0; };
}

// ---- The fixture -------------------------------------------------------------------------------

void GatewayRun::Finish() {
  StopProgram(Program::kRelay);
  StopGateway();
  simulator_.Stop();
}

void GatewayRun::StartSimulator(const std::vector<std::string>& options) {
  ASSERT_TRUE(simulator_.Start(options)) << simulator_.Error();
  port_ = simulator_.Port();
}

void GatewayRun::WriteSettings(const SettingKeys& connectionKeys, const std::string& tollanLines) {
  if (webPort_ == 0) webPort_ = FindFreePort();
  SettingKeys keys = {{"UserName", "gw"},         {"Password", "secret"},      {"InitRetryDelay", "1"},
                      {"InitRetryDelayMax", "2"}, {"CommandTimeout", "2"}};
  for (const auto& [name, value] : connectionKeys) {
    auto same = std::find_if(keys.begin(), keys.end(), [&](const auto& key) { return key.first == name; });
    if (same != keys.end()) {
      same->second = value;
    } else {
      keys.emplace_back(name, value);
    }
  }
  std::string text = "[TOLLAN]\r\nModem1=" + Connection() + "\r\nWebPort=" + std::to_string(webPort_) +
                     "\r\nDebug=" + (debugLog_ ? "Yes" : "No") + "\r\n" + tollanLines + "\r\n[" + Connection() + "]\r\n";
  for (const auto& [name, value] : keys) text += name + "=" + value + "\r\n";
  const std::string temporary = data_.File("TOLLAN.INI.new");
  ASSERT_TRUE(WriteTextFile(temporary, text));
  ASSERT_EQ(::rename(temporary.c_str(), data_.File("TOLLAN.INI").c_str()), 0);
}

namespace {

// One of the two programs on the run's data folder: its path, output file and status block.
struct ProgramKind {
  std::string path;
  const char* name;
  const char* blockName;
};

ProgramKind KindOf(GatewayRun::Program program) {
  if (program == GatewayRun::Program::kRelay) return {BuildBinDir() + "/orlix", "orlix", "SARVO_ORLIX_ShMem"};
  return {kProgram, "tollans", kBlockName};
}

}  // namespace

void GatewayRun::StartProgram(Program program, const std::vector<std::string>& environment) {
  const ProgramKind kind = KindOf(program);
  std::vector<std::string> variables = {"SARVO_DATA_DIR=" + data_.path()};
  variables.insert(variables.end(), environment.begin(), environment.end());
  ChildProcess& child = program == Program::kRelay ? relay_ : gateway_;
  ASSERT_TRUE(child.Start(kind.path, {}, variables, data_.File(std::string(kind.name) + ".out"))) << kind.path;
  (program == Program::kRelay ? relayRunning_ : gatewayRunning_) = true;
}

void GatewayRun::StopProgram(Program program) {
  bool& running = program == Program::kRelay ? relayRunning_ : gatewayRunning_;
  if (!running) return;
  running = false;
  const ProgramKind kind = KindOf(program);
  ChildProcess& child = program == Program::kRelay ? relay_ : gateway_;
  child.Signal(SIGTERM);
  int status = 0;
  if (!child.Wait(30000, &status)) {
    ADD_FAILURE() << kind.name << " did not stop within 30 s of SIGTERM" << Diagnostics();
    child.Signal(SIGKILL);
    child.Wait(5000, &status);
  } else {
    EXPECT_EQ(status, 0) << kind.name << " did not end cleanly" << Diagnostics();
  }
  RemoveSharedBlock(kind.blockName, data_.path());
}

void GatewayRun::StartGateway(const std::vector<std::string>& environment) { StartProgram(Program::kGateway, environment); }

void GatewayRun::StopGateway() { StopProgram(Program::kGateway); }

std::string GatewayRun::QueueMessage(const std::string& name, const std::string& keys, const std::string& folder) {
  const std::string target = folder.empty() ? QueueFolder() : folder;
  std::error_code error;
  fs::create_directories(target, error);
  const std::string temporary = target + name + ".tmp";
  const std::string path = target + name;
  EXPECT_TRUE(WriteTextFile(temporary, "[SMS]\r\n" + keys));
  EXPECT_EQ(::rename(temporary.c_str(), path.c_str()), 0) << path;
  return path;
}

std::string GatewayRun::ReadLogs(const std::string& prefix) const {
  std::string text;
  for (const std::string& path : FilesUnder(data_.path() + "/LOGS", {".LOG"})) {
    if (fs::path(path).filename().string().rfind(prefix, 0) == 0) text += ReadTextFile(path);
  }
  return text;
}

std::string GatewayRun::DebugLog() const { return ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG")); }

bool GatewayRun::WaitForLogLines(const std::string& prefix, const std::string& needle, size_t count, int timeoutMs) {
  return WaitUntil(timeoutMs, [&] { return CountLines(ReadLogs(prefix), needle) >= count; });
}

std::optional<JsonValue> GatewayRun::WaitForBind(const std::string& type, size_t from) {
  return simulator_.WaitForEvent("bind", kGatewayBindWaitMs, BoundAs(type), from);
}

std::vector<JsonValue> GatewayRun::Submits(size_t count) {
  // The simulator's report can come a moment after the program has logged the answer.
  simulator_.WaitForEvents("submit_sm", count, kGatewayEventWaitMs);
  return simulator_.EventsNamed("submit_sm");
}

std::vector<std::string> GatewayRun::GatewayOpenDescriptors() {
  std::vector<std::string> targets;
  if (!gatewayRunning_) return targets;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(gateway_.Pid()) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(it->path(), unreadable);
    targets.push_back(unreadable ? "?" : target.string());
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

std::string GatewayRun::Diagnostics() const {
  // The ends of long logs: a failure message of megabytes helps nobody.
  const auto tail = [](const std::string& text) {
    const size_t keep = 6000;
    return text.size() > keep ? text.substr(text.size() - keep) : text;
  };
  std::string relay;
  if (fs::exists(data_.File("orlix.out"))) relay = "\n--- orlix output (end):\n" + tail(ReadTextFile(data_.File("orlix.out")));
  return relay + "\n--- tollans output (end):\n" + tail(ReadTextFile(data_.File("tollans.out"))) + "\n--- debug log (end):\n" +
         tail(DebugLog()) + "\n--- SMSOUT (end):\n" + tail(SmsOut()) + "\n--- simulator (end):\n" +
         tail(simulator_.Transcript());
}

void GatewayRun::ExpectReceiptQueuedAndMapped(const std::string& localId) {
  const auto submit = simulator_.WaitForEvent("submit_sm", kGatewayBindWaitMs);
  ASSERT_TRUE(submit) << Diagnostics();
  EXPECT_EQ((*submit)["registered_delivery"].Int(), 1);
  ASSERT_EQ((*submit)["message_id"].Str(), "M1");
  const auto answer = simulator_.WaitForEvent("deliver_sm_resp", kGatewayEventWaitMs, FieldIs("ref", "receipt:M1"));
  ASSERT_TRUE(answer) << Diagnostics();
  EXPECT_EQ((*answer)["status"].Int(), 0);

  std::vector<std::string> receipts;
  ASSERT_TRUE(WaitUntil(kGatewayEventWaitMs, [&] {
    receipts = FilesWithLine(data_.path(), "ReceiptMessageId=M1");
    return !receipts.empty();
  })) << Diagnostics();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(Lower(std::filesystem::path(receipts[0]).extension().string()), ".rct") << receipts[0];
  StopGateway();

  ASSERT_EQ(::setenv("SARVO_DATA_DIR", data_.path().c_str(), 1), 0);
  ResetDataDirectoriesForTest();
  char mappedId[kMessageIdFieldSize] = {};
  char account[kMessageIdFieldSize] = {};
  char sender[kMessageIdFieldSize] = {};
  char recipient[kMessageIdFieldSize] = {};
  EXPECT_TRUE(SMSCMessageIdGet(Connection().c_str(), "M1", mappedId, account, sender, recipient));
  EXPECT_EQ(mappedId, localId);
  ::unsetenv("SARVO_DATA_DIR");
  ResetDataDirectoriesForTest();
}

void GatewayRun::AddSmppAccount(const std::string& name, const std::string& password, bool receive) {
  ASSERT_TRUE(UseDataFolder(data_));
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  SmsAccountRecord record;
  record.SetUserName(name);
  record.SetPassword(password);
  record.SetEnableSmppLogin(true);
  record.SetReceiveEnabled(receive);
  EXPECT_TRUE(SMSAddUser(users, record.data()));
  SMSCloseUserFile(users);
}
