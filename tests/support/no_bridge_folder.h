// For the whole test program, a program folder of its own without the SQL bridge
// (SARVO_PROGRAM_DIR points at it), so what the bridge would take goes to the tracking index.
// Including this header registers it.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

class NoBridgeFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempDir>();
    setenv("SARVO_PROGRAM_DIR", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<TempDir> folder_;
};

[[maybe_unused]] inline const ::testing::Environment* const kNoBridgeFolder =
    ::testing::AddGlobalTestEnvironment(new NoBridgeFolder);
