// A data folder for the modem tests: TOLLAN.INI written and loaded, the inbound entry's
// state open and the debug log on, with readers for what a modem test checks afterwards:
// the message files the real inbound entry wrote, read back with the real reader, and the
// debug log.
//
// Subtle: the settings are published for the whole process, so the folder ends everything
// it started (options, logs, events, settings file) when it goes, in its destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "tests/support/test_support.h"

class ModemTestFolder {
 public:
  // settings: the [TOLLAN] keys and connection sections after "[TOLLAN]\r\nDebug=Yes\r\n".
  explicit ModemTestFolder(const std::string& settings = "");
  ~ModemTestFolder();
  ModemTestFolder(const ModemTestFolder&) = delete;
  ModemTestFolder& operator=(const ModemTestFolder&) = delete;

  // Writes TOLLAN.INI afresh and reloads the settings.
  void Configure(const std::string& settings);
  const TempDir& dir() const { return dir_; }

  // Every inbound message file (".in", ".req", ".rec", ".rct") under the data folder, read with
  // LoadSMSMessage and then removed.
  std::vector<std::unique_ptr<SmsMessageRecord>> TakeInbound();
  // The debug log written since the last call.
  std::string NewDebugLines();
  // The whole debug log.
  std::string DebugLog() const;
  // The inbound activity log's text (all SMSIN files of the LOGS folder).
  std::string InboundLog() const;

 private:
  TempDir dir_;
  size_t logSeen_ = 0;
};
