// URL server parts and the relay's notification addresses ([IPNotify] of ORLIX.INI).
//
// Subtle: an MMS recipient carries its address type ("+4477.../TYPE=PLMN"); the settings
// key is the bare address, so the look-up uses the text before "/TYPE=" and leaves the
// caller's recipient as it was.
#include <cstring>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/http/client/http_client.h"
#include "platform/quillon/quillon.h"

std::string GetURLServerPart(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t slash = url.find('/', from);
  return std::string(url.substr(0, slash));
}

bool LookupIPNotify(const char* recipient, char* address) {
  if (address != nullptr) address[0] = '\0';
  if (recipient == nullptr) return false;
  std::string key(recipient);
  const size_t type = key.find("/TYPE=");
  if (type != std::string::npos) key.erase(type);
  if (key.empty()) return false;
  const std::string value = ReadSectionKey(kIpNotifySection, GatewaySettingsSource(), key, kIPNotifyAddressSize);
  if (value.empty()) return false;
  if (address != nullptr) std::memcpy(address, value.c_str(), value.size() + 1);
  return true;
}
