// Queue tree fixture: see queue_tree.h.
#include "tests/support/queue_tree.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

void QueueTreeTest::SetUp() {
  setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
  unsetenv("SARVO_PRIVATE_DIR");
  ResetDataDirectoriesForTest();
  InstallClock(&clock_);
  tollan_ = dir_.File("TOLLAN.INI");
  ASSERT_TRUE(WriteTextFile(tollan_, ""));
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), ""));
  SMSIniSetFilename(tollan_.c_str());
  ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
  PublishGatewayOptions(nullptr);
  MakeFolder(QueueFolder());
  MakeFolder(InboundFolder());
}

void QueueTreeTest::TearDown() {
  PublishGatewayOptions(nullptr);
  InstallClock(nullptr);
}

void QueueTreeTest::MakeFolder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

void QueueTreeTest::MakeFile(const std::string& folder, const std::string& relativePath,
                             const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(folder) / relativePath;
  MakeFolder(path.parent_path().string());
  ASSERT_TRUE(WriteTextFile(path.string(), text)) << path;
}

void QueueTreeTest::WriteTollan(const std::string& text) {
  ASSERT_TRUE(WriteTextFile(tollan_, text));
  char ignored[4];
  CachedIniGetProfileString(nullptr, nullptr, "", ignored, sizeof(ignored), tollan_.c_str());
  clock_.AdvanceMs(200);
}

void QueueTreeTest::SetOptions(const std::function<void(GatewayOptions&)>& change) {
  auto options = std::make_shared<GatewayOptions>();
  change(*options);
  PublishGatewayOptions(options);
}
