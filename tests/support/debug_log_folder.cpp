// A data folder with the debug log on (see debug_log_folder.h).
#include "tests/support/debug_log_folder.h"

#include <sys/stat.h>

#include <memory>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"

bool UseDataFolderWithDebugLog(const TempDir& dir, const std::string& tollanIni) {
  if (!UseDataFolder(dir, tollanIni)) return false;
  mkdir(dir.File("LOGS").c_str(), 0770);
  ResetDebugLogForTest();
  auto options = std::make_shared<GatewayOptions>();
  options->debug = true;
  PublishGatewayOptions(options);
  return true;
}

void StopDebugLogForTest() {
  ResetDebugLogForTest();
  PublishGatewayOptions(nullptr);
}

std::string ReadDebugLog(const TempDir& dir) { return ReadTextFile(dir.File("LOGS/SMSDEBUG.LOG")); }
