#include "foundation/settings/relay_settings_table.h"

#include <strings.h>

#include <array>

namespace {

using O = RelayOptions;
constexpr SettingSection kOrlix = kOrlixSection;
constexpr uint64_t kMegabyte = 1048576;
constexpr uint64_t kKilobyte = 1024;
constexpr size_t kListTextMax = 1023;

const std::array<SettingRow<O>, 23> kRows{{
    {YesNoSetting(kOrlix, "Debug", "No", "Writes the relay's debug log LOGS/ORLIXDEBUG.LOG."), &O::debug},
    {YesNoSetting(kOrlix, "Debug2", "No", "Debug lines about threads and live memory blocks."), &O::debug2},
    {YesNoSetting(kOrlix, "DebugFull", "No", "Full protocol traces in the relay's debug log."), &O::debugFull},
    {kOrlixDebugConsoleSetting, &O::debugConsole},
    {NumberSetting(kOrlix, "DebugMaxSize", "512",
                   "Megabytes at which ORLIXDEBUG.LOG moves to ORLIXDEBUG.BAK; 0 = no size limit."),
     &O::debugMaxSizeMegabytes},
    {NumberSetting(kOrlix, "MMSMessageSizeLimit", "0",
                   "Largest message accepted from phones, in kilobytes; 0 = no limit."),
     &O::messageSizeLimitKb},
    {TextSetting(kOrlix, "MMSMessageSizeLimitMM4", 20, "",
                 "Largest message accepted over SMTP, in kilobytes; empty: MMSMessageSizeLimit x 4 / 3."),
     &O::messageSizeLimitMm4Text},
    {TextSetting(kOrlix, "MMSMessageSizeLimitMM7", 20, "",
                 "Largest message accepted from VASPs, in kilobytes; empty: MMSMessageSizeLimit."),
     &O::messageSizeLimitMm7Text},
    {TextSetting(kOrlix, "DefaultMMSVersion", 20, "1.2",
                 "MMS version (1.0 to 1.3) announced when a recipient's own is unknown."),
     &O::defaultMmsVersionText},
    {TextSetting(kOrlix, "MSISDNHeader", 500, "", "Name of the header in which a WAP gateway names the phone."),
     &O::msisdnHeader},
    {TextSetting(kOrlix, "MSISDNHeaderDefaultCountryCode", 50, "",
                 "Country code given to local numbers (a leading + is dropped)."),
     &O::msisdnHeaderDefaultCountryCode},
    {TextSetting(kOrlix, "MSISDNHeaderAutoProvision", 20, "",
                 "Creates relay accounts for numbers that have none; empty: Yes when MSISDNHeader is set."),
     &O::msisdnHeaderAutoProvisionText},
    {YesNoSetting(kOrlix, "MSISDNHeaderSkipProvision", "No",
                  "Never creates accounts from the MSISDN header (turns MSISDNHeaderAutoProvision off)."),
     &O::msisdnHeaderSkipProvision},
    {TextSetting(kOrlix, "MSISDNHeaderGateways", 1024, "",
                 "Peers whose MSISDN header is believed, separated by commas; empty: none, *.*.*.*: all."),
     &O::msisdnHeaderGatewaysText},
    {TextSetting(kOrlix, "AdminIPAddressList", 1024, "",
                 "Peers allowed on the relay's administration pages; empty: every peer."),
     &O::adminIpAddressListText},
    {TextSetting(kOrlix, "SMTPIPAddressList", 1024, "",
                 "Peers allowed to use the relay's SMTP server; empty: every peer."),
     &O::smtpIpAddressListText},
    {TextSetting(kOrlix, "ORLIXIPRestrict", 1024, "", "Peers allowed on the relay's web port; empty: every peer."),
     &O::orlixIpRestrictText},
    {YesNoSetting(kOrlix, "ForceRoutingCallback", "No", "Asks the routing callback for every recipient."),
     &O::forceRoutingCallback},
    {YesNoSetting(kOrlix, "ForceRoutingCallbackShortCodes", "Yes",
                  "With ForceRoutingCallback, short codes are asked too."),
     &O::forceRoutingCallbackShortCodesSetting},
    {TextSetting(kOrlix, "DisableMMSUserStats", 20, "",
                 "No per-user MMS statistics; empty: Yes when MSISDNHeaderSkipProvision is on."),
     &O::disableMmsUserStatsText},
    {NumberSetting(kOrlix, "MM4AckThreadCount", "0", "Extra threads that send MM4 acknowledgements.")
         .AtMost(64)
         .AtStart(),
     &O::mm4AckThreadCount},
    {NumberSetting(kOrlix, "SMTPInThreadCount", "1", "Threads that handle received mail (at least one).")
         .AtMost(64)
         .AtStart(),
     &O::smtpInThreadCount},
    {kOrlixUsersDirSetting, {}},
}};

bool DependentFlag(const std::string& text, bool otherwise) {
  if (text.empty()) return otherwise;
  return SettingTextIsYes(text);
}

uint64_t Kilobytes(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value < UINT32_MAX) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value * kKilobyte;
}

std::string WithoutLeadingPlus(const std::string& text) {
  const size_t first = text.find_first_not_of('+');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

std::span<const SettingRow<RelayOptions>> RelayOptionRows() { return kRows; }

std::vector<std::string> ParseRelayIPAddressList(std::string_view text) {
  std::vector<std::string> list;
  std::string item;
  text = text.substr(0, std::min(text.size(), kListTextMax));
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',' || c == ';') {
      if (!item.empty()) list.push_back(item);
      item.clear();
    } else if (c != ' ' && c != '\t') {
      item += c;
    }
  }
  return list;
}

unsigned char ParseMmsVersionByte(std::string_view text) {
  static constexpr const char* kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (unsigned i = 0; i < 4; ++i) {
    if (text.size() == 3 && strncasecmp(text.data(), kVersions[i], 3) == 0) return static_cast<unsigned char>(0x90 + i);
  }
  return 0x90;
}

RelayOptions ReadRelayOptions(const SettingsSource& source) {
  RelayOptions o;
  ApplySettingDefaults(RelayOptionRows(), &o);
  LoadSettingRows(RelayOptionRows(), source, &o);
  LoadSettingRows(RelayOptionRows(), source, &o, SettingUse::kAtStart);

  o.debugMaxSizeBytes = static_cast<uint64_t>(o.debugMaxSizeMegabytes) * kMegabyte;
  o.messageSizeLimit = static_cast<uint64_t>(o.messageSizeLimitKb) * kKilobyte;
  o.messageSizeLimitMm4 =
      o.messageSizeLimitMm4Text.empty() ? o.messageSizeLimit * 4 / 3 : Kilobytes(o.messageSizeLimitMm4Text);
  o.messageSizeLimitMm7 = o.messageSizeLimitMm7Text.empty() ? o.messageSizeLimit : Kilobytes(o.messageSizeLimitMm7Text);
  o.defaultMmsVersion = ParseMmsVersionByte(o.defaultMmsVersionText);

  o.msisdnHeaderDefaultCountryCode = WithoutLeadingPlus(o.msisdnHeaderDefaultCountryCode);
  o.msisdnHeaderAutoProvision =
      !o.msisdnHeaderSkipProvision && DependentFlag(o.msisdnHeaderAutoProvisionText, !o.msisdnHeader.empty());
  o.disableMmsUserStats = DependentFlag(o.disableMmsUserStatsText, o.msisdnHeaderSkipProvision);
  o.forceRoutingCallbackShortCodes = o.forceRoutingCallback && o.forceRoutingCallbackShortCodesSetting;
  o.smtpInThreadCount = std::max(1u, o.smtpInThreadCount);

  o.msisdnHeaderGateways = ParseRelayIPAddressList(o.msisdnHeaderGatewaysText);
  o.adminIpAddressList = ParseRelayIPAddressList(o.adminIpAddressListText);
  o.smtpIpAddressList = ParseRelayIPAddressList(o.smtpIpAddressListText);
  o.orlixIpRestrict = ParseRelayIPAddressList(o.orlixIpRestrictText);
  return o;
}
