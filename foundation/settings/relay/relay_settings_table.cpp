#include "foundation/settings/relay/relay_settings_table.h"

#include <strings.h>

#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/shared_settings.h"


namespace {

using O = RelayOptions;
constexpr SettingSection kOrlix = kOrlixSection;
constexpr uint64_t kMegabyte = 1048576;
constexpr uint64_t kKilobyte = 1024;
constexpr size_t kListTextMax = 1023;

constexpr SettingSection kDiameter{SettingsFile::kOrlix, "MM9Diameter"};
constexpr unsigned kText50 = 50;
constexpr unsigned kText150 = 150;
constexpr unsigned kText500 = 500;
constexpr unsigned kText1000 = 1000;

std::string WithTrailingBlank(std::string_view text) {
  std::string held(text);
  if (!held.empty()) held = (held + " ").substr(0, kText150 - 1);
  return held;
}

std::string BetweenBlanks(std::string_view text) {
  std::string held(text);
  if (!held.empty()) held = (" " + held + " ").substr(0, kText150 - 1);
  return held;
}

constexpr SettingRow<O> kRows[] = {
    // Debug and log options.
    {YesNoSetting(kOrlix, "Debug", "No", "Writes the relay's debug log LOGS/ORLIXDEBUG.LOG."), &O::debug},
    {YesNoSetting(kOrlix, "Debug2", "No", "Debug lines about threads and live memory blocks."), &O::debug2},
    {YesNoSetting(kOrlix, "DebugFull", "No", "Full protocol traces in the relay's debug log."), &O::debugFull},
    {kOrlixDebugConsoleSetting, &O::debugConsole},
    {NumberSetting(kOrlix, "DebugMaxSize", "512",
                   "Megabytes at which ORLIXDEBUG.LOG moves to ORLIXDEBUG.BAK; 0 = no size limit."),
     &O::debugMaxSizeMegabytes},

    // Media conversion (all four off while the conversion programs are missing).
    {kConvertImagesSetting, &O::convertImagesSetting},
    {YesNoSetting(kOrlix, "ConvertEMailWAVAMR", "Yes", "Converts WAV attachments of received e-mail to AMR."),
     &O::convertEMailWavAmrSetting},
    {YesNoSetting(kOrlix, "ConvertEMailBMPJPG", "Yes", "Converts BMP attachments of received e-mail to JPEG."),
     &O::convertEMailBmpJpgSetting},
    {YesNoSetting(kOrlix, "ConvertScaleToScreen", "Yes", "Scales images to the receiving phone's screen."),
     &O::convertScaleToScreenSetting},

    // Notifications, reports and messages.
    {YesNoSetting(kOrlix, "CompactMMSURL", "No", "Shorter retrieval addresses in MMS notifications."),
     &O::compactMmsUrl},
    {kWapPushToExternalUsersSetting, &O::wapPushToExternalUsers},
    {YesNoSetting(kOrlix, "SMSPushToExternalUsers", "No",
                  "Notifies recipients without a relay account by the SMS push route."),
     &O::smsPushToExternalUsers},
    {YesNoSetting(kOrlix, "EnableDeliveryNotification", "Yes", "Sends delivery reports when a message is fetched."),
     &O::enableDeliveryNotification},
    {YesNoSetting(kOrlix, "EnableReadReceipt", "Yes", "Passes read reports on."), &O::enableReadReceipt},
    {YesNoSetting(kOrlix, "DisableMMSDirectDelivery", "No", "No direct delivery to the relay's own phones."),
     &O::disableMmsDirectDelivery},
    {YesNoSetting(kOrlix, "DisableMMSDeliveryReportTracking", "No", "Delivery reports are not tracked."),
     &O::disableMmsDeliveryReportTracking},
    {YesNoSetting(kOrlix, "DisableTransactionID", "No", "No transaction id in stored messages."),
     &O::disableTransactionId},
    {YesNoSetting(kOrlix, "SuppressMMSInDeliveryReport", "No", "Delivery reports without the MMS itself."),
     &O::suppressMmsInDeliveryReport},
    {YesNoSetting(kOrlix, "NoChargeMMSToEMail", "No", "Messages to e-mail recipients are not charged."),
     &O::noChargeMmsToEMail},
    {YesNoSetting(kOrlix, "RemovePlusFromEMail", "No", "Leaves the + out of phone numbers in e-mail addresses."),
     &O::removePlusFromEMail},
    {NumberSetting(kOrlix, "MaxRecipsPerMMS", "1000", "Recipients per VASP queue entry."), &O::maxRecipsPerMms},
    {NumberSetting(kOrlix, "NotifyRetryAttempts", "0",
                   "Times an unretrieved message's notification is sent again; 0 = never."),
     &O::notifyRetryAttempts},
    {NumberSetting(kOrlix, "NotifyRetryDelay", "15", "Minutes before the first notification retry (0 = 15)."),
     &O::notifyRetryDelayMinutes},
    {NumberSetting(kOrlix, "NotifyRetryDelayMultiplier", "1",
                   "Factor of the growing wait: retry N comes delay x factor x N minutes after the one before (0 = 1)."),
     &O::notifyRetryDelayMultiplier},
    {NumberSetting(kOrlix, "NotifyRetryDelayMax", "0", "Longest wait between notification retries in minutes; 0 = no cap."),
     &O::notifyRetryDelayMaxMinutes},
    {TextSetting(kOrlix, "UndeliverableRouteToSMS", 148, "",
                 "SMS or SMSPush route (VASPOUT folder) that unfetched messages are sent again through; empty: off."),
     &O::undeliverableRouteToSms},
    {NumberSetting(kOrlix, "UndeliverableRouteToSMSTimeout", "120",
                   "Minutes after submission before an unfetched message goes out again by SMS (0 = 120)."),
     &O::undeliverableRouteToSmsTimeout},
    {TextSetting(kOrlix, "UndeliverableRouteToSMSBlockSender", kListTextMax, "",
                 "Senders (comma-separated, * and ? wildcards) whose messages are never sent again by SMS."),
     &O::undeliverableRouteToSmsBlockSender},
    {NumberSetting(kOrlix, "NonDeliveryNotificationTimeout", "0",
                   "Minutes after submission before senders get an Expired report per unfetched recipient; 0 = never."),
     &O::nonDeliveryNotificationTimeout},
    {TextSetting(kOrlix, "DefaultMMSVersion", 20, "1.2",
                 "MMS version (1.0 to 1.3) announced when a recipient's own is unknown."),
     &O::defaultMmsVersionText},
    {YesNoSetting(kOrlix, "MM1DupCheck", "No", "Refuses a message a phone submits twice."), &O::mm1DupCheck},
    {YesNoSetting(kOrlix, "ReplaceCIDinSMIL", "No", "Content ids in SMIL are replaced by the parts' names."),
     &O::replaceCidInSmil},
    {YesNoSetting(kOrlix, "EnableKeepAlive", "Yes", "The relay's web connections stay open for further requests."),
     &O::enableKeepAlive},
    {NumberSetting(kOrlix, "MMSMessageSizeLimit", "0",
                   "Largest message accepted from phones, in kilobytes; 0 = no limit."),
     &O::messageSizeLimitKb},
    {TextSetting(kOrlix, "MMSMessageSizeLimitMM4", 20, "",
                 "Largest message accepted over SMTP, in kilobytes; empty: MMSMessageSizeLimit x 4 / 3."),
     &O::messageSizeLimitMm4Text},
    {TextSetting(kOrlix, "MMSMessageSizeLimitMM7", 20, "",
                 "Largest message accepted from VASPs, in kilobytes; empty: MMSMessageSizeLimit."),
     &O::messageSizeLimitMm7Text},
    {YesNoSetting(kOrlix, "MM7QuotedPrintableOK", "No", "Quoted-printable parts allowed in MM7."),
     &O::mm7QuotedPrintableOk},
    {YesNoSetting(kOrlix, "MM4QuotedPrintableOK", "No", "Quoted-printable parts allowed in MM4."),
     &O::mm4QuotedPrintableOk},
    {YesNoSetting(kOrlix, "RouteEAIFDeliveryReport", "No", "Delivery reports go back over EAIF."),
     &O::routeEaifDeliveryReport},

    // E-mail and MM4.
    {YesNoSetting(kOrlix, "SMTPRequireAuth", "No", "The relay's SMTP server asks for a login."), &O::smtpRequireAuth},
    {YesNoSetting(kOrlix, "SMTPAllowAllContentTypes", "No",
                  "Mail attachments of any content type go into MMS, not only the known MMS types."),
     &O::smtpAllowAllContentTypes},
    {YesNoSetting(kOrlix, "MM4AckToSourceIP", "No", "MM4 acknowledgements go to the address the message came from."),
     &O::mm4AckToSourceIp},
    {YesNoSetting(kOrlix, "EnableFastMM4", "Yes", "Received MM4 messages are handled as they arrive."),
     &O::enableFastMm4},
    {YesNoSetting(kOrlix, "ForceMM4QuotedMessageID", "No", "MM4 message ids in quotes."),
     &O::forceMm4QuotedMessageId},
    {YesNoSetting(kOrlix, "EMailKeepSmil", "No", "Messages sent as e-mail keep their SMIL parts."), &O::emailKeepSmil},
    {TextSetting(kOrlix, "SMTPExtraHeader", kText500, "",
                 "Extra header line of every mail copy of a message (\\r and \\n make line breaks)."),
     &O::smtpExtraHeader},
    {TextSetting(kOrlix, "MMSEMailSignature", kText500, "",
                 "Text added after the first text part of a mail copy (\\r and \\n make line breaks)."),
     &O::mmsEmailSignature},
    {YesNoSetting(kOrlix, "EMailSMSTextOnly", "No", "E-mail turned into SMS keeps only its text."),
     &O::emailSmsTextOnly},
    {YesNoSetting(kOrlix, "DisableEmailFullNameLookup", "No", "Senders' full names are not looked up for e-mail."),
     &O::disableEmailFullNameLookup},

    // MSISDN header (phones named by a header a WAP gateway adds).
    {TextSetting(kOrlix, "MSISDNHeader", kText500, "", "Name of the header in which a WAP gateway names the phone."),
     &O::msisdnHeader},
    {TextSetting(kOrlix, "MSISDNHeaderPrefixConvert", kText500, "", "Prefix rewriting of the header's number."),
     &O::msisdnHeaderPrefixConvert},
    {TextSetting(kOrlix, "MSISDNRecipientPrefixConvert", kText1000, "", "Prefix rewriting of recipients' numbers."),
     &O::msisdnRecipientPrefixConvert},
    {TextSetting(kOrlix, "MSISDNHeaderDefaultCountryCode", kText50, "",
                 "Country code given to local numbers (a leading + is dropped)."),
     &O::msisdnHeaderDefaultCountryCode},
    {TextSetting(kOrlix, "MSISDNHeaderLocalPrefix", kText50, "0", "National trunk prefix of local numbers."),
     &O::msisdnHeaderLocalPrefix},
    {TextSetting(kOrlix, "MSISDNHeaderAutoProvision", 20, "",
                 "Creates relay accounts for numbers that have none; empty: Yes when MSISDNHeader is set."),
     &O::msisdnHeaderAutoProvisionText},
    {YesNoSetting(kOrlix, "MSISDNHeaderSkipProvision", "No",
                  "Never creates accounts from the MSISDN header (turns MSISDNHeaderAutoProvision off)."),
     &O::msisdnHeaderSkipProvision},
    {YesNoSetting(kOrlix, "MSISDNHeaderEricssonFormat", "No", "The header's value in the Ericsson gateway's form."),
     &O::msisdnHeaderEricssonFormat},
    {YesNoSetting(kOrlix, "MSISDNHeaderNokiaFormat", "No", "The header's value in the Nokia gateway's form."),
     &O::msisdnHeaderNokiaFormat},
    {YesNoSetting(kOrlix, "MSISDNHeaderConvertToLocalNumber", "No", "The header's number is made a local number."),
     &O::msisdnHeaderConvertToLocalNumber},
    {YesNoSetting(kOrlix, "MSISDNHeaderRequiredForReceive", "No", "Phones fetch messages only with the header."),
     &O::msisdnHeaderRequiredForReceive},
    {YesNoSetting(kOrlix, "MSISDNMatchRequiredForReceive", "Yes",
                  "A phone fetches only messages for the number its header names."),
     &O::msisdnMatchRequiredForReceive},
    {TextSetting(kOrlix, "MSISDNHeaderDNCode", kText50, "", "Code of the numbers of a directory-number range."),
     &O::msisdnHeaderDnCode},
    {NumberSetting(kOrlix, "MSISDNHeaderDNOffsetMin", "0", "Lowest offset of that directory-number range."),
     &O::msisdnHeaderDnOffsetMin},
    {NumberSetting(kOrlix, "MSISDNHeaderDNOffsetMax", "0", "Highest offset of that directory-number range."),
     &O::msisdnHeaderDnOffsetMax},
    {YesNoSetting(kOrlix, "MSISDNHeaderInSubject", "No", "The phone's number is shown in the subject."),
     &O::msisdnHeaderInSubject},
    {TextSetting(kOrlix, "MSISDNICAPServer", kText150, "",
                 "ICAP server that names the phone's number: host, host:port (port 80 when none) or host:port/service."),
     &O::msisdnIcapServer},
    {TextSetting(kOrlix, "MSISDNHeaderGateways", 1024, "",
                 "Peers whose MSISDN header is believed, separated by commas; empty: none, *.*.*.*: all."),
     &O::msisdnHeaderGatewaysText},

    // Access lists and number limits.
    {TextSetting(kOrlix, "AdminIPAddressList", 1024, "",
                 "Peers allowed on the relay's administration pages; empty: every peer."),
     &O::adminIpAddressListText},
    {TextSetting(kOrlix, "SMTPIPAddressList", 1024, "",
                 "Peers whose mail the relay's SMTP server takes without a login; empty: no peer "
                 "(each logs in or is a VASP account)."),
     &O::smtpIpAddressListText},
    {TextSetting(kOrlix, "ORLIXIPRestrict", 1024, "", "Peers allowed on the relay's web port; empty: every peer."),
     &O::orlixIpRestrictText},
    {NumberSetting(kOrlix, "ShortCodeMaxLength", "6", "Longest short code."), &O::shortCodeMaxLength},
    {NumberSetting(kOrlix, "PhoneNumberMaxLength", "20", "Longest phone number accepted."), &O::phoneNumberMaxLength},

    // Routing and accounting.
    {YesNoSetting(kOrlix, "ForceRoutingCallback", "No", "Asks the routing callback for every recipient."),
     &O::forceRoutingCallback},
    {YesNoSetting(kOrlix, "ForceRoutingCallbackShortCodes", "Yes",
                  "With ForceRoutingCallback, short codes are asked too."),
     &O::forceRoutingCallbackShortCodesSetting},
    {kMmsRoutingUrlSetting, &O::mmsRoutingUrl},
    {YesNoSetting(kOrlix, "RoutingKeepAlive", "Yes", "Keeps the routing callback's connection open."),
     &O::routingKeepAlive},
    {TextSetting(kOrlix, "MMSAccountingURL", kText500, "", "URL of the MMS accounting callback; empty: none."),
     &O::mmsAccountingUrl},
    {YesNoSetting(kOrlix, "MMSAccountingEnableMMSOut", "Yes", "The accounting callback hears of every message sent."),
     &O::mmsAccountingEnableMmsOut},
    {YesNoSetting(kOrlix, "MMSAccountingEnableMM4ForwardRes", "Yes",
                  "The accounting callback hears of MM4 forward answers."),
     &O::mmsAccountingEnableMm4ForwardRes},
    {YesNoSetting(kOrlix, "MMSAccountingCallbackSync", "No", "Callbacks are made before the message goes on."),
     &O::mmsAccountingCallbackSync},
    {YesNoSetting(kOrlix, "AccountingKeepAlive", "Yes", "Keeps the MMS accounting callback's connection open."),
     &O::accountingKeepAlive},
    {TextSetting(kOrlix, "AccountingExtraHeaders", kText500, "", "Extra header lines of the accounting callback."),
     &O::accountingExtraHeaders},
    {TextSetting(kOrlix, "DisableMMSUserStats", 20, "",
                 "No per-user MMS statistics; empty: Yes when MSISDNHeaderSkipProvision is on."),
     &O::disableMmsUserStatsText},
    {SectionSetting("MM9Diameter",
                    "The default Diameter credit-control connection: besides the keys below, the attributes its "
                    "request templates in DIAMETER/ name (Destination-Host-Address, Destination-Host-Port-Number, "
                    "Origin-Host, Origin-Realm, Destination-Realm, ...); [MM9Diameter-<name>] sections hold further "
                    "connections.",
                    SettingsFile::kOrlix)},
    {YesNoSetting(kDiameter, "DiameterChargeVASP", "No", "Messages of VASPs are charged over Diameter too."),
     &O::diameterChargeVasp},
    {TextSetting(kDiameter, "CallbackTriggerOnly", kText150, "",
                 "Yes: submissions are charged over Diameter only when the accounting callback asks."),
     &O::diameterCallbackTriggerOnlyText},
    {TextSetting(kDiameter, "SGSNAddressHeader", kText150, "X-WAP-3GPP-SGSN-ADDRESS",
                 "Request header that gives the charge its SGSN address."),
     &O::diameterSgsnAddressHeader},
    {TextSetting(kDiameter, "SGSNMCCMNCHeader", kText150, "X-WAP-3GPP-SGSN-MCCMNC",
                 "Request header that gives the charge its SGSN MCC-MNC."),
     &O::diameterSgsnMccMncHeader},
    {TextSetting(kDiameter, "InsufficientCreditText", 100, "Insufficient Credit",
                 "Refusal text of a submission the charging server did not grant."),
     &O::diameterInsufficientCreditText},
    {SectionSetting("MM9Diameter-<name>",
                    "A further Diameter credit-control connection with a thread of its own, which an accounting "
                    "answer may name: the keys and attributes of [MM9Diameter].",
                    SettingsFile::kOrlix)},

    {TextSetting(kOrlix, "FFmpegPath", 250, "/usr/bin/ffmpeg", "The video tool that measures and converts videos."),
     &O::ffmpegPath},
    {TextSetting(kOrlix, "SoXPath", 250, "/usr/bin/sox", "The audio tool that resamples WAV to 8 kHz before AMR."),
     &O::soxPath},
    {TextSetting(kOrlix, "UAProfProxy", 250, "", "Proxy (host:port) for fetching phones' capability profiles."),
     &O::uaProfProxy},
    // MMS by SMS (a text message with a link to the message).
    {NumberSetting(kOrlix, "ImagePreviewWidth", "320", "Width of preview pictures on message pages (0: 320)."),
     &O::imagePreviewWidth},
    {NumberSetting(kOrlix, "ImagePreviewHeight", "320", "Height of preview pictures on message pages (0: 320)."),
     &O::imagePreviewHeight},
    {YesNoSetting(kOrlix, "MMSSMSTextExcerptForBlankSubject", "Yes",
                  "A message without a subject is announced with the start of its text."),
     &O::mmsSmsTextExcerptForBlankSubject},
    {YesNoSetting(kOrlix, "MMSSMSUseSender", "No", "The text message carries the MMS sender's address."),
     &O::mmsSmsUseSender},
    {TextSetting(kOrlix, "MMSSMSBlankText", kText150, "",
                 "Text announced for a message with neither subject nor text."),
     &O::mmsSmsBlankText},
    {TextSetting(kOrlix, "MMSSMSPrefix", kText150, "", "Text before the announcement (a blank follows it).")
         .Filter(WithTrailingBlank),
     &O::mmsSmsPrefix},
    {TextSetting(kOrlix, "MMSSMSPostfix", kText150, "", "Text after the announcement (between blanks).")
         .Filter(BetweenBlanks),
     &O::mmsSmsPostfix},
    {TextSetting(kOrlix, "MMSSMSServerURL", kText150, "", "Address of the pages that show such messages."),
     &O::mmsSmsServerUrl},

    // Folders and start-up.
    {YesNoSetting(kOrlix, "CacheUserDB", "No", "Keeps the relay's user records in memory (read again on a change).")
         .AtStart(),
     &O::cacheUserDb},
    {NumberSetting(kOrlix, "MM4AckThreadCount", "0", "Extra threads that send MM4 acknowledgements.")
         .AtMost(64)
         .AtStart(),
     &O::mm4AckThreadCount},
    {NumberSetting(kOrlix, "SMTPInThreadCount", "1", "Threads that handle received mail (at least one).")
         .AtMost(64)
         .AtStart(),
     &O::smtpInThreadCount},
    {kOrlixUsersDirSetting, {}},
};
static_assert(FindUnsoundSettingRow(kRows) < 0, "a row of the relay settings table is unsound");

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

RelayOptions ReadRelayOptions(const SettingsSource& source, bool conversionTools) {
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

  o.convertImages = conversionTools && o.convertImagesSetting;
  o.convertEMailWavAmr = conversionTools && o.convertEMailWavAmrSetting;
  o.convertEMailBmpJpg = conversionTools && o.convertEMailBmpJpgSetting;
  o.convertScaleToScreen = conversionTools && o.convertScaleToScreenSetting;

  const int64_t dcs = ReadSetting(BinaryDcsSetting(), source).number;
  o.binaryDcs = dcs == 0 ? 0xF5 : static_cast<unsigned char>(dcs);
  return o;
}
