// The relay's settings for a test that runs in a data folder of its own.
#pragma once

#include <string>

#include "foundation/settings/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

// Writes iniPath as an ORLIX.INI naming the relay "relay.example" in "mms.example", followed by
// extraLines (each ending in CR LF), and loads it as the relay's settings. False when the file
// could not be written.
inline bool LoadRelayTestSettings(const std::string& iniPath, const std::string& extraLines = "") {
  if (!WriteTextFile(iniPath, "[ORLIX]\r\nHostName=relay.example\r\nDomainName=mms.example\r\n" + extraLines))
    return false;
  IniDropCache(iniPath);
  ORLIXIniSetFilename(iniPath.c_str());
  LoadGatewaySettings();
  return true;
}
