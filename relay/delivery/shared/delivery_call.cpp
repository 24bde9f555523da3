// Splitting one recipient entry of a delivery call into prefix, address and route; the host
// name of a call.
#include "relay/delivery/shared/delivery_call.h"

#include <strings.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"

namespace {

constexpr const char* kPrefixes[] = {"D-TO:", "D-CC:", "TO:", "CC:", "BCC:"};

}  // namespace

MmsRecipientEntry SplitRecipientEntry(std::string_view entry) {
  MmsRecipientEntry out;
  for (const char* prefix : kPrefixes) {
    size_t length = std::char_traits<char>::length(prefix);
    if (entry.size() >= length && strncasecmp(entry.data(), prefix, length) == 0) {
      out.prefix.assign(prefix, length - 1);
      entry.remove_prefix(length);
      break;
    }
  }
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  size_t type = std::string_view::npos;
  for (size_t i = 0; i + 6 <= entry.size(); ++i) {
    if (strncasecmp(entry.data() + i, "/TYPE=", 6) == 0) {
      type = i;
      break;
    }
  }
  if (type == std::string_view::npos) {
    out.address.assign(entry);
  } else {
    out.address.assign(entry.substr(0, type));
    out.route.assign(entry.substr(type + 6));
    out.hasRoute = true;
  }
  return out;
}

std::string OptionLineValue(std::string_view value) {
  size_t end = 0;
  while (end < value.size() && static_cast<unsigned char>(value[end]) >= 0x20 && value[end] != 0x7F) ++end;
  return std::string(value.substr(0, end));
}

std::string DeliveryHostName(std::string_view sender) {
  constexpr size_t kHostNameMax = 249;
  std::string host = ReadGatewaySetting(OrlixHostNameSetting()).text.substr(0, kHostNameMax);
  if (host.empty()) host = "X";
  if (sender.empty()) return host;
  size_t suffix = 0;
  while (suffix < sender.size() && (suffix + 6 > sender.size() || strncasecmp(sender.data() + suffix, "/TYPE=", 6) != 0)) {
    ++suffix;
  }
  const std::string key(sender.substr(0, suffix));
  const std::string override = ReadSectionKey(kHostNameSenderOverrideSection, GatewaySettingsSource(), key,
                                              kHostNameMax + 1);
  return override.empty() ? host : override;
}
