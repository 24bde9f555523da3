#include "tests/support/veldra_module.h"

#include <stdlib.h>

#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/build_paths.h"

VeldraModule::VeldraModule(const std::string& tollanSettings, const std::string& orlixSettings) {
  clock_.SetLocal(kYear, kMonth, kDay, 12, 0, 0);
  InstallClock(&clock_);
  // The first binding of the process decides where the module comes from: this build's.
  setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
  UseDataFolder(data_, "[TOLLAN]\r\n" + tollanSettings);
  WriteTextFile(data_.File("ORLIX.INI"), "[ORLIX]\r\n" + orlixSettings);
  ORLIXIniSetFilename(data_.File("ORLIX.INI").c_str());
  handle_ = BindSqlLibrary();
}

VeldraModule::~VeldraModule() {
  Reopen();
  if (auto cache = Entry<void (*)(int)>("sqlORLIXEnableCachedUserDB")) cache(0);
  ORLIXIniSetFilename("");
  InstallClock(nullptr);
}

void VeldraModule::Reopen() const {
  if (auto closeAll = Entry<void (*)()>("sqlSMSCMessageIdCloseAll")) closeAll();
}
