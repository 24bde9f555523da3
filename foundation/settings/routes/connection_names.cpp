// Encoding of connection names for INI sections and file names.
//
// Subtle: the buffer forms build the result aside first, because the output may be the
// input buffer and encoding makes the text longer.
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/base/settings_record.h"
#include "foundation/text/text_helpers.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kLinkPrefixes[] = {"SMPP - ",    "HTTP - ",    "UCP - ",
                                              "CIMD - ",    "IPModem - ", "SarvoSMSModem - "};
constexpr std::string_view kModemPrefix = "Modem - ";
constexpr std::string_view kOpenBracket = "\\x5B";
constexpr std::string_view kCloseBracket = "\\x5D";

void CopyOut(const std::string& text, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  const size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
  std::memmove(out, text.data(), n);
  out[n] = '\0';
}

// The "Modem%u" entries asked for since the last settings load, by number (unset: not read
// yet). Every queue pass and route choice walks the list.
struct ConfiguredConnections {
  mutable std::vector<std::pair<bool, std::string>> byNumber;
};

void LoadConfiguredConnections(ConfiguredConnections*) {}

}  // namespace

std::span<const std::string_view> ConnectionKindPrefixes() { return kLinkPrefixes; }

bool IsConnectionSectionForm(std::string_view section) {
  if (StartsWithNoCase(section, kModemPrefix)) return true;
  for (std::string_view prefix : kLinkPrefixes) {
    if (StartsWithNoCase(section, prefix)) return true;
  }
  return false;
}

std::string EncodeConnectionName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + kModemPrefix.size() + 8);
  bool known = false;
  for (std::string_view prefix : kLinkPrefixes) {
    if (StartsWithNoCase(name, prefix)) {
      known = true;
      break;
    }
  }
  if (!known) out += kModemPrefix;
  for (char c : name) {
    if (c == '[') {
      out += kOpenBracket;
    } else if (c == ']') {
      out += kCloseBracket;
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeConnectionName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const std::string_view rest = name.substr(i);
    if (rest.substr(0, kOpenBracket.size()) == kOpenBracket) {
      out += '[';
      i += kOpenBracket.size();
    } else if (rest.substr(0, kCloseBracket.size()) == kCloseBracket) {
      out += ']';
      i += kCloseBracket.size();
    } else {
      out += name[i++];
    }
  }
  return out;
}

void EncodeConnectionName(const char* name, char* out, size_t outSize) {
  CopyOut(EncodeConnectionName(std::string_view(name != nullptr ? name : "")), out, outSize);
}

void DecodeConnectionName(const char* name, char* out, size_t outSize) {
  CopyOut(DecodeConnectionName(std::string_view(name != nullptr ? name : "")), out, outSize);
}

SettingsSource ConnectionSettingsSource(std::string_view connection) {
  return GatewaySettingsSource(EncodeConnectionName(connection));
}

std::string GetConfiguredConnection(unsigned number) {
  // Numbers beyond this are read at each call (no seat goes that far).
  constexpr unsigned kNumbersKept = 1024;
  if (number >= kNumbersKept) return ReadGatewaySetting(kModemSetting, number).text;
  const ConfiguredConnections& connections = LoadedSettingsRecord<ConfiguredConnections, LoadConfiguredConnections>();
  if (connections.byNumber.size() <= number) connections.byNumber.resize(number + 1);
  auto& [known, name] = connections.byNumber[number];
  if (!known) {
    name = ReadGatewaySetting(kModemSetting, number).text;
    known = true;
  }
  return name;
}
