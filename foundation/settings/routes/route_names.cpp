// MMS route names, the VASP settings folder and the phone-number test of sender texts.
//
// Subtle: the VASP name is the route up to its first ":", and only a plain name component
// is looked up (exactly, then ignoring case) inside VASPOUT/, so a request cannot make the
// gateway read a settings file anywhere else.
#include "foundation/settings/routes/route_names.h"

#include <cstring>

#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kVASPPrefix[] = "VASP:";
constexpr unsigned kProtocolSize = 500;  // [VASP] "Protocol" up to 499 characters

// The fixed names: true with the resolved route when the name is one of them.
bool MapFixedRouteName(const std::string& route, std::string* resolved) {
  if (EqualsNoCase(route, "Direct")) {
    resolved->clear();
  } else if (EqualsNoCase(route, "WAPPush")) {
    *resolved = "WAPP";
  } else if (EqualsNoCase(route, "SMSPush")) {
    *resolved = "SMSP";
  } else {
    return false;
  }
  return true;
}

// [VASP] "Protocol" of the VASP's settings, "" when the name is unsafe or nothing is set.
std::string ReadVASPProtocol(const std::string& vaspName) {
  if (!IsSafeNameComponent(vaspName)) return "";
  const std::string vaspFolder = ResolveNameInFolder(GetVASPConfigDirectory() + "VASPOUT/", vaspName);
  if (vaspFolder.empty()) return "";
  const std::string iniPath = ResolveNameInFolder(vaspFolder + "/", "VASP.INI");
  if (iniPath.empty()) return "";
  char protocol[kProtocolSize] = "";
  CachedIniGetProfileString("VASP", "Protocol", "", protocol, sizeof(protocol), iniPath.c_str());
  return protocol;
}

}  // namespace

int ResolveVASPRoute(std::string* route) {
  std::string name = *route;
  if (StartsWithNoCase(name, kVASPPrefix)) name.erase(0, sizeof(kVASPPrefix) - 1);
  std::string resolved;
  if (!MapFixedRouteName(name, &resolved)) {
    const std::string protocol = ReadVASPProtocol(name.substr(0, name.find(':')));
    if (protocol.empty() || EqualsNoCase(protocol, "SMS")) return 0;
    if (EqualsNoCase(protocol, "Direct") || EqualsNoCase(protocol, "WAPPush") ||
        EqualsNoCase(protocol, "BlockMessage") || EqualsNoCase(protocol, "SMSPush")) {
      name = protocol;
    }
    if (!MapFixedRouteName(name, &resolved)) resolved = kVASPPrefix + name;
  }
  if (resolved.size() > kMaxVASPRouteLength) resolved.resize(kMaxVASPRouteLength);
  *route = resolved;
  return 1;
}

int ResolveVASPRoute(char* route, size_t size) {
  if (route == nullptr || size == 0) return 0;
  std::string text = route;
  if (ResolveVASPRoute(&text) == 0) return 0;
  const size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(route, text.data(), length);
  route[length] = '\0';
  return 1;
}

std::string GetVASPConfigDirectory() {
  const std::string setting = ReadGatewaySetting(kVaspConfigDirSetting).text;
  if (setting.empty()) return ProgramDataDirectory();
  std::string folder = ToForwardSlashes(setting);
  if (folder[0] != '/') folder = ProgramDataDirectory() + folder;
  if (folder.back() != '/') folder += '/';
  return folder;
}

void GetVASPConfigDirectory(char* out) {
  const std::string folder = GetVASPConfigDirectory();
  const size_t length = folder.size() < kQuillonPathSize - 1 ? folder.size() : kQuillonPathSize - 1;
  std::memcpy(out, folder.data(), length);
  out[length] = '\0';
}

int CheckPhoneNumberSyntax(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '+') ++text;
  if (*text == ':') return 1;
  bool colonSeen = false;
  for (; *text != '\0'; ++text) {
    if (*text >= '0' && *text <= '9') continue;
    if (*text != ':') return 1;
    if (colonSeen) return 0;
    colonSeen = true;
  }
  return 0;
}
