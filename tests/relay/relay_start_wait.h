// What the relay's end-to-end tests share: how long the built relay gets to start or stop
// before a test fails, and the settings and phone account they start it with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

inline constexpr int kStartWaitMs = 30000;

// Writes the data folder's ORLIX.INI ("[ORLIX]" and then these lines), binds it, and adds the
// phone account +447700900123 with the password "secret" that the tests post as.
inline void UseRelaySettingsWithPhone(const TempDir& data, const std::string& orlixLines) {
  const std::string orlix = data.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\n" + orlixLines));
  IniDropCache(orlix);
  ORLIXIniSetFilename(orlix.c_str());
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, "+447700900123");
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, "secret");
  ASSERT_NE(ORLIXAddUser(record), 0);
}
