// test-exports
// The real SQL bridge as the program binds it: every name of the binding's table present
// (so none of the required ones is missing), nothing else exported, and the module's errors
// and clock are the program's.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/veldra_module.h"

namespace {

TEST(VeldraBinding, EveryNameOfTheTableIsBoundAndNothingElseLeavesTheModule) {
  VeldraModule module;
  ASSERT_NE(module.handle(), nullptr);
  int count = 0;
  const EntryPointSpec* table = ModuleEntryTable(BoundModule::kVeldra, &count);
  ASSERT_EQ(count, 37);
  std::set<std::string> expected;
  int required = 0;
  for (int i = 0; i < count; ++i) {
    expected.insert(table[i].name);
    if (table[i].required) ++required;
    EXPECT_NE(ModuleEntry(BoundModule::kVeldra, table[i].name), nullptr) << table[i].name;
  }
  EXPECT_EQ(required, 17);

  // The module's dynamic symbol table, read with the binutils reader.
  int status = -1;
  const std::string listing =
      RunAndCapture({"nm", "-D", "--defined-only", BuildBinDir() + "/libveldra.so"}, &status);
  ASSERT_EQ(status, 0) << listing;
  std::set<std::string> exported;
  std::istringstream lines(listing);
  for (std::string address, kind, name; lines >> address >> kind >> name;) exported.insert(name);
  EXPECT_EQ(exported, expected);
}

TEST(VeldraBinding, StoreErrorsReachTheProgramsDebugLog) {
  VeldraModule module("Debug=Yes\r\n");
  GatewayOptions options;
  options.debug = true;
  PublishGatewayOptions(std::make_shared<const GatewayOptions>(options));
  // A folder where the segment store's file should be: the store cannot open it.
  ASSERT_TRUE(std::filesystem::create_directories(module.File("SMPPData/SARID.DB")));
  auto add = module.Entry<int (*)(const char*, const char*, unsigned, unsigned, unsigned,
                                  unsigned)>("sqlSARIDAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add("acct", "+4790000001", 7, 2, 1, 1234), 0);
  CloseDebugLogFile();
  const std::string log = ReadTextFile(module.File("LOGS/SMSDEBUG.LOG"));
  EXPECT_NE(log.find("SMPPData/SARID.DB"), std::string::npos) << log;
}

TEST(VeldraBinding, EveryFileTheStoresMakeIsOwnerOnly) {
  VeldraModule module;
  using Add2 = int (*)(const char*, const char*);
  using Add3 = int (*)(const char*, const char*, const char*);
  ASSERT_EQ(module.Entry<int (*)(const char*, const char*, const char*, const char*, const char*,
                                 const char*)>("sqlSMSCMessageIdAdd")("HTTP", "k", "L", "", "", ""),
            1);
  ASSERT_EQ(module.Entry<Add2>("sqlHttpSmsInAdd")("HTTP - a", "m"), 1);
  ASSERT_EQ(module.Entry<Add3>("sqlMMSLocalIDAdd")("id", "+47", nullptr), 1);
  ASSERT_EQ(module.Entry<Add3>("sqlMMSSendTransIDAdd")("acct", "f", "id"), 1);
  ASSERT_EQ(module.Entry<Add2>("sqlShortURLAdd")("s", "/p"), 1);
  ASSERT_EQ(module.Entry<int (*)(const char*)>("sqlCheckEMailDuplicate")("<m>"), 0);
  ASSERT_EQ(module.Entry<int (*)(const char*, const char*, const char*, const char*, const char*,
                                 const char*)>("sqlSMSEMailTrackAdd")("", "+47", "a@b", "", "", ""),
            1);
  ASSERT_EQ(module.Entry<int (*)(const char*, const char*, unsigned, unsigned, unsigned,
                                 unsigned)>("sqlSARIDAdd")("acct", "+47", 1, 2, 1, 9),
            1);
  unsigned char record[512] = "+4790000001";
  ASSERT_EQ(module.Entry<int (*)(const unsigned char*)>("sqlORLIXAddUser")(record), 1);

  // With the connections still open, so the -wal and -shm files exist too.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(module.data().path())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".DB") == std::string::npos) continue;
    struct stat info {};
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 3 * 9);  // each store's database with its -wal and -shm
}

}  // namespace
