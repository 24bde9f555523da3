#include "tests/support/veldra_module.h"

#include <stdlib.h>

#include <vector>

#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/build_paths.h"
#include "tests/support/postgres_server.h"

namespace {

std::string ProgramStoreServer() {
  std::vector<char> buffer(1024, '\0');
  SMSIniGetProfileString("SQL", "Connection", "", buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
}

}  // namespace

VeldraModule::VeldraModule(const std::string& tollanSettings, const std::string& orlixSettings) {
  clock_.SetLocal(kYear, kMonth, kDay, 12, 0, 0);
  InstallClock(&clock_);
  // The first binding of the process decides where the module comes from: this build's.
  setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
  // Run with the store server asked for, the stores live in a database of this test's own.
  server_ = StoreServerForTest();
  const std::string serverSection =
      server_.empty() ? "" : "\r\n[SQL]\r\nConnection=" + server_ + "\r\n";
  UseDataFolder(data_, "[TOLLAN]\r\n" + tollanSettings + serverSection);
  // The program's own stores (QUILLON's message-identifier calls) follow the same row, as
  // the programs' do.
  if (!server_.empty()) SetStoreServerSource(ProgramStoreServer);
  WriteTextFile(data_.File("ORLIX.INI"), "[ORLIX]\r\n" + orlixSettings);
  ORLIXIniSetFilename(data_.File("ORLIX.INI").c_str());
  handle_ = BindSqlLibrary();
}

VeldraModule::~VeldraModule() {
  Reopen();
  if (auto cache = Entry<void (*)(int)>("sqlORLIXEnableCachedUserDB")) cache(0);
  if (!server_.empty()) {
    SetStoreServerSource(nullptr);
    CloseDatedDatabases();
  }
  ORLIXIniSetFilename("");
  InstallClock(nullptr);
}

void VeldraModule::Reopen() const {
  if (auto closeAll = Entry<void (*)()>("sqlSMSCMessageIdCloseAll")) closeAll();
}
