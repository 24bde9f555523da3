// The relay's settings, and a VASP route's, for a test that runs in a data folder of its own.
#pragma once

#include <string>

#include "foundation/files/unique_files.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/vasp/vasp_route_settings.h"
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

// The route's VASP.INI (its folder made when missing) with the [VASP] header and then lines,
// dropped from the settings cache so the next read sees it. False when it could not be
// written.
inline bool WriteVaspRouteIni(const std::string& route, const std::string& lines) {
  if (!CreateDirectoryPath(GetVaspRouteFolder(route))) return false;
  if (!WriteTextFile(GetVaspRouteIniPath(route), "[VASP]\r\n" + lines)) return false;
  IniDropCache(GetVaspRouteIniPath(route));
  return true;
}
