// Which connection a message handed in over HTTP belongs to, and whom it is for when it names
// nobody. The connections are the [TOLLAN] "Modem%u" list up to its first gap, in order.
//
// Subtle: only values that were actually given take part in a match. An empty device
// header or user name would otherwise equal every connection that leaves the key empty, and
// an unknown device could hand messages in on some other device's connection.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/inbound/inbound_http_settings.h"
#include "gateway/web/inbound/inbound_request.h"

namespace {

constexpr std::string_view kDevicePrefix = "SarvoSMSModem - ";
// The first item of "SenderAddress" is at most this long.
constexpr size_t kRecipientLength = 149;

struct Candidate {
  std::string name;
  InboundConnectionSettings settings;
};

std::vector<Candidate> ConfiguredConnections() {
  std::vector<Candidate> all;
  for (unsigned n = kModemSetting.firstIndex;; ++n) {
    std::string name = GetConfiguredConnection(n);
    if (name.empty()) break;
    InboundConnectionSettings settings = ReadInboundConnectionSettings(name);
    all.push_back({std::move(name), std::move(settings)});
  }
  return all;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool GivenAndEqual(std::string_view received, std::string_view configured) {
  return !received.empty() && EqualsNoCase(received, configured);
}

std::string ChooseDevice(const std::vector<Candidate>& all, const InboundSender& sender) {
  if (!sender.deviceName.empty()) {
    const std::string wanted = EncodeConnectionName(std::string(kDevicePrefix) + sender.deviceName);
    for (const Candidate& c : all) {
      if (EqualsNoCase(EncodeConnectionName(c.name), wanted)) return c.name;
    }
  }
  for (const Candidate& c : all) {
    if (!StartsWithNoCase(c.name, kDevicePrefix)) continue;
    if (GivenAndEqual(sender.deviceName, c.settings.deviceName) ||
        GivenAndEqual(sender.deviceId, c.settings.deviceId)) {
      return c.name;
    }
  }
  return "";
}

std::string ChooseSmsCentre(const std::vector<Candidate>& all, const InboundSender& sender,
                            std::string_view userName, std::string_view recipient) {
  std::vector<const Candidate*> ofType;
  for (const Candidate& c : all) {
    if (EqualsNoCase(c.settings.serverType, sender.serverType)) ofType.push_back(&c);
  }
  auto userMatches = [&](const Candidate& c) { return GivenAndEqual(userName, c.settings.userName); };
  auto recipientMatches = [&](const Candidate& c) {
    return !recipient.empty() && IsInCommaList(recipient, c.settings.senderAddress);
  };
  for (const Candidate* c : ofType) {
    if ((userName.empty() || userMatches(*c)) && (recipient.empty() || recipientMatches(*c))) return c->name;
  }
  for (const Candidate* c : ofType) {
    if (userMatches(*c) || recipientMatches(*c)) return c->name;
  }
  return ofType.empty() ? "" : ofType.front()->name;
}

}  // namespace

std::string ChooseInboundConnection(const InboundSender& sender, std::string_view userName,
                                    std::string_view recipient) {
  const std::vector<Candidate> all = ConfiguredConnections();
  if (sender.deviceMode) return ChooseDevice(all, sender);
  if (sender.serverType.empty()) return "";
  return ChooseSmsCentre(all, sender, userName, recipient);
}

std::string DefaultInboundRecipient(const std::string& connection, bool deviceMode) {
  const InboundConnectionSettings settings = ReadInboundConnectionSettings(connection);
  std::string_view list = settings.senderAddress;
  const size_t comma = list.find(',');
  std::string first(TrimBlanks(list.substr(0, comma)));
  if (first.size() > kRecipientLength) first.resize(kRecipientLength);
  if (!first.empty() || !deviceMode) return first;
  std::string fallback = !settings.phoneNumber.empty() ? settings.phoneNumber : settings.deviceId;
  if (fallback.size() > kRecipientLength) fallback.resize(kRecipientLength);
  return fallback;
}
