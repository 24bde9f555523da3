// test-exports
#include "foundation/settings/modules/library_binding.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/main/protocol_libraries.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"

namespace {

// Each test binds its modules afresh from a program folder of its own.
constexpr BoundModule kModules[] = {BoundModule::kTeodra, BoundModule::kSekrin, BoundModule::kVeldra,
                                    BoundModule::kPondrel, BoundModule::kBrenta, BoundModule::kTovrin};

// Binds modules from a program folder that starts out empty, so a test finds just the fakes it
// installs there. Which modules are bound, and that a bind has been tried, is state of the whole
// process, so each test resets all of kModules before and after itself.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    for (BoundModule module : kModules) ResetModuleBindingForTest(module, true);
    setenv("SARVO_PROGRAM_DIR", program_.path().c_str(), 1);
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    // Only the path is given. The file is not created, so options a test needs are published
    // directly through SetDebug.
    SMSIniSetFilename(data_.File("TOLLAN.INI").c_str());
  }

  void TearDown() override {
    for (BoundModule module : kModules) ResetModuleBindingForTest(module, true);
    unsetenv("SARVO_PROGRAM_DIR");
    // The flag is global and would otherwise still be set when the next test starts.
    g_Gateway.stopFlag = 0;  // a test that asked for the stop
    PublishGatewayOptions(nullptr);
    SMSIniSetFilename(nullptr);
  }

  // Puts a fake module in the program folder under the module's real file name.
  void Install(const std::string& fake, const std::string& file, const std::string& folder = "") {
    const std::string target = (folder.empty() ? program_.path() : folder) + "/" + file;
    // copy_file throws when the target already exists, so a test that swaps a module has to remove
    // the old file first.
    std::filesystem::copy_file(BuildFakesDir() + "/" + fake + ".so", target);
  }

  // Publishes options built in memory, with every other field at its default. Call it before
  // binding, since the modules are given their debug mode when they are bound.
  void SetDebug(bool debug, bool noDebugProtocol) {
    GatewayOptions options;
    options.debug = debug;
    options.noDebugProtocol = noDebugProtocol;
    PublishGatewayOptions(std::make_shared<const GatewayOptions>(options));
  }

  TempDir program_;
  TempDir data_;
};

TEST_F(Binding, OptionalNameMissingStillBinds) {
  Install("fake_pondrel_noasync", "libpondrel.so");
  EXPECT_NE(BindSmppLibrary(), nullptr);
  // A missing optional name gives null for that entry only, so a caller has to check this entry
  // even when the module itself is bound.
  EXPECT_EQ(ModuleEntry(BoundModule::kPondrel, "SMPPSubmitMessageAsync"), nullptr);
  EXPECT_NE(ModuleEntry(BoundModule::kPondrel, "SMPPBind"), nullptr);
}

TEST_F(Binding, WapModuleWithoutModemResetBinds) {
  Install("fake_teodra_noreset", "libteodra.so");
  EXPECT_NE(BindWapLibrary(), nullptr);
  EXPECT_EQ(ModuleEntry(BoundModule::kTeodra, "ModemReset"), nullptr);
}

TEST_F(Binding, RequiredNameMissingLeavesModuleUnavailable) {
  Install("fake_teodra_nomodemname", "libteodra.so");
  EXPECT_EQ(BindWapLibrary(), nullptr);
  // One missing required name takes the whole module away: other entries are null as well, not
  // only the missing one.
  EXPECT_EQ(ModuleEntry(BoundModule::kTeodra, "WSPRasDial"), nullptr);
  // Tried once per run: a module that appears later is not bound.
  std::filesystem::remove(program_.File("libteodra.so"));
  // This is the fake that binds in the test before, so the null below can only come from the
  // remembered first attempt.
  Install("fake_teodra_noreset", "libteodra.so");
  EXPECT_EQ(BindWapLibrary(), nullptr);
}

TEST_F(Binding, SqlModuleWithoutDatabaseTestBinds) {
  Install("fake_veldra_notest", "libveldra.so");
  EXPECT_NE(BindSqlLibrary(), nullptr);
  EXPECT_EQ(ModuleEntry(BoundModule::kVeldra, "sqlTestDatabaseOK"), nullptr);
  CloseSqlLibrary();
}

TEST_F(Binding, MissingModulesAreUnavailable) {
  EXPECT_EQ(BindSslLibrary(), nullptr);
  EXPECT_EQ(BindSmppLibrary(), nullptr);
  EXPECT_EQ(BindCimdLibrary(), nullptr);
}

TEST_F(Binding, DebugModeIsZeroWithNoDebugProtocol) {
  Install("fake_pondrel_full", "libpondrel.so");
  Install("fake_brenta", "libbrenta.so");
  // Debug is on as well, so a mode of 0 shows that NoDebugProtocol overrides it; the next test
  // drops that option and gets 1.
  SetDebug(true, true);
  BindProtocolLibraries();
  // Binding again returns the handle of the module already bound, and dlsym then gives the address
  // of the integer in which the fake recorded the mode it was given.
  auto* pondrelMode = static_cast<int*>(dlsym(BindSmppLibrary(), "FakeDebugModeSeen"));
  auto* brentaMode = static_cast<int*>(dlsym(BindUcpLibrary(), "FakeDebugModeSeen"));
  ASSERT_NE(pondrelMode, nullptr);
  ASSERT_NE(brentaMode, nullptr);
  EXPECT_EQ(*pondrelMode, 0);
  EXPECT_EQ(*brentaMode, 0);
}

TEST_F(Binding, DebugModeIsOneWithDebugAlone) {
  Install("fake_pondrel_full", "libpondrel.so");
  SetDebug(true, false);
  BindProtocolLibraries();
  void* module = BindSmppLibrary();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(*static_cast<int*>(dlsym(module, "FakeDebugModeSeen")), 1);
  EXPECT_EQ(*static_cast<int*>(dlsym(module, "FakeReceiveCallbackSet")), 1);
}

TEST_F(Binding, ModuleCallsTheProgramByName) {
  Install("fake_pondrel_full", "libpondrel.so");
  SetDebug(true, false);
  void* module = BindSmppLibrary();
  ASSERT_NE(module, nullptr);
  // dlsym returns an untyped address, so the signature stated here has to match that of the
  // function in the fake.
  auto call = reinterpret_cast<int (*)(const char*)>(dlsym(module, "FakeCallProgram"));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call("hello from a module"), 0);
  // Once the stop is asked for, the same call must return something other than 0. TearDown clears
  // the flag again.
  SetShutdownFlag();
  EXPECT_NE(call("again"), 0);
  CloseDebugLogFile();
  // The line in the program's own log shows that the module's call arrived in this process, under
  // the module's name.
  EXPECT_NE(ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG")).find("FakeModule:  hello from a module"),
            std::string::npos);
}

TEST_F(Binding, ModuleInWorkingFolderIsNotLoaded) {
  TempDir working;
  // The file is a complete module with the right name, the one that binds in other tests, so its
  // place is the only reason for it to be refused.
  Install("fake_pondrel_full", "libpondrel.so", working.path());
  const std::filesystem::path before = std::filesystem::current_path();
  const char* libraryPath = getenv("LD_LIBRARY_PATH");
  // Copied because setenv may invalidate the text that getenv returned.
  const std::string libraryPathBefore = libraryPath != nullptr ? libraryPath : "";
  ASSERT_EQ(chdir(working.path().c_str()), 0);
  setenv("LD_LIBRARY_PATH", working.path().c_str(), 1);
  EXPECT_EQ(BindSmppLibrary(), nullptr);
  // The working folder and the search path are the process's: back as they were.
  ASSERT_EQ(chdir(before.c_str()), 0);
  // An unset variable is not the same as an empty one, so the original pointer decides between
  // restoring and removing it.
  if (libraryPath != nullptr) {
    setenv("LD_LIBRARY_PATH", libraryPathBefore.c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
}

// Every name a module looks up in the program is exported by it.
TEST_F(Binding, ProgramExportsTheNamesModulesUse) {
  for (const char* name : {"WriteDebugLog", "GetShutdownFlag", "SMSIniGetProfileString",
                           "ORLIXIniGetProfileString", "CachedIniGetProfileString",
                           "GetProgramDataDirectory", "GetPrivateDataDirectory",
                           "SMSCMessageIdAdd", "SMSCMessageIdGet2", "CreateEventForInterface",
                           "OpenEventForInterface", "SetEventForInterface", "IPV6OpenSocket",
                           "IPV6ConnectToINetServer", "IPV6inet_ntoa"}) {
    // RTLD_DEFAULT searches the symbols visible to the whole process, and a function of the
    // program is found there only if it is exported. A name dropped from the exports would still
    // compile and link, and would fail only when a module looks it up.
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
}

}  // namespace
