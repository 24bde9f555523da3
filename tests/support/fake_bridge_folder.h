// A program folder holding a fake SQL bridge (one of the fake modules, as libveldra.so) for a
// whole test program, with SARVO_PROGRAM_DIR pointing at it: the bridge is bound once per
// process, so it is set up before the first test. Register it with
// ::testing::AddGlobalTestEnvironment(new FakeBridgeFolder("fake_veldra_mmsids.so")).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_support.h"

class FakeBridgeFolder : public ::testing::Environment {
 public:
  explicit FakeBridgeFolder(std::string fakeModule) : fakeModule_(std::move(fakeModule)) {}
  void SetUp() override;
  void TearDown() override { folder_.reset(); }

 private:
  std::string fakeModule_;
  std::unique_ptr<TempDir> folder_;
};
