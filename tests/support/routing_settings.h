// A data folder with its own TOLLAN.INI for the routing tests: bound as the settings file,
// options loaded and the preferred lists built from it.
#pragma once

#include <string>

#include "tests/support/test_support.h"

class RoutingSettings {
 public:
  // tollan is the whole TOLLAN.INI text.
  explicit RoutingSettings(const std::string& tollan);
  ~RoutingSettings();
  RoutingSettings(const RoutingSettings&) = delete;
  RoutingSettings& operator=(const RoutingSettings&) = delete;

  // Replaces TOLLAN.INI and loads options and lists again (the lists only change when
  // their entries do).
  void Rewrite(const std::string& tollan);
  const TempDir& dir() const { return dir_; }
  std::string QueueFolder() const { return dir_.path() + "/Q/"; }
  std::string DebugLog() const;

 private:
  TempDir dir_;
  std::string tollanPath_;
};
