// Fixture for tests over the outbound and inbound queue trees: a private data folder with
// empty settings files, the manual clock at the real time, and helpers that lay out queue
// folders and files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/state/gateway_state_types.h"
#include "platform/clock/clock.h"
#include "tests/support/test_support.h"

class QueueTreeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The outbound queue folder (<data>/Q/) and the inbound folder (<data>/SMS-IN/).
  std::string QueueFolder() const { return dir_.path() + "/Q/"; }
  std::string InboundFolder() const { return dir_.path() + "/SMS-IN/"; }
  // Creates the file (and its folders) under the folder; path relative, "/" separated.
  void MakeFile(const std::string& folder, const std::string& relativePath,
                const std::string& text = "[SMS]\r\nData=x\r\n");
  void MakeFolder(const std::string& path);
  // Replaces TOLLAN.INI; the next read sees it.
  void WriteTollan(const std::string& text);
  // Publishes options changed by the function from the defaults.
  void SetOptions(const std::function<void(GatewayOptions&)>& change);

  TempDir dir_;
  ManualClock clock_;
  std::string tollan_;
};
