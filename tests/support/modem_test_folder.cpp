// The modem tests' data folder.
#include "tests/support/modem_test_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/file/message_file.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/inbound_entry_state.h"

namespace fs = std::filesystem;

ModemTestFolder::ModemTestFolder(const std::string& settings) {
  UseInboundDataFolder(dir_);
  Configure(settings);
}

ModemTestFolder::~ModemTestFolder() {
  CloseInboundEntryState();
  FreeAddressLists();
  PublishGatewayOptions(nullptr);
  ResetDebugLogForTest();
  SMSIniSetFilename(nullptr);
}

void ModemTestFolder::Configure(const std::string& settings) {
  const std::string path = dir_.File("TOLLAN.INI");
  WriteTextFile(path, "[TOLLAN]\r\nDebug=Yes\r\n" + settings);
  SMSIniSetFilename(path.c_str());
  IniDropCache(path);
  LoadGatewaySettings();
}

std::vector<std::unique_ptr<SmsMessageRecord>> ModemTestFolder::TakeInbound() {
  std::vector<std::unique_ptr<SmsMessageRecord>> all;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".in" && extension != ".req" && extension != ".rec" && extension != ".rct")) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    auto record = std::make_unique<SmsMessageRecord>();
    LoadSMSMessage(fd, record.get());
    close(fd);
    all.push_back(std::move(record));
    fs::remove(entry.path());
  }
  return all;
}

std::string ModemTestFolder::NewDebugLines() {
  const std::string log = DebugLog();
  std::string fresh = log.size() > logSeen_ ? log.substr(logSeen_) : "";
  logSeen_ = log.size();
  return fresh;
}

std::string ModemTestFolder::DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

std::string ModemTestFolder::InboundLog() const {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.File("LOGS"))) {
    if (entry.path().filename().string().rfind("SMSIN", 0) == 0) text += ReadTextFile(entry.path().string());
  }
  return text;
}
