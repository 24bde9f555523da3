// The rows of the gateway's global settings, and what a load derives from them.
//
// Subtle: this file reads no settings file itself; every value comes through the source it
// is given, which is what lets the tests record each key a load asks for and hold it against
// the table.
#include "foundation/settings/gateway/gateway_settings_table.h"

#include <atomic>
#include <string>
#include <string_view>

#include "foundation/base/line_escaping.h"
#include "foundation/files/spool_directories.h"
#include "foundation/settings/shared_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

using O = GatewayOptions;
constexpr SettingSection kTollan = kTollanSection;
constexpr SettingSection kOrlix = kOrlixSection;

// The prefix becomes part of queue file names: separators and control bytes never make it
// a path of its own.
std::string SafeFileNamePrefix(std::string_view prefix) {
  std::string safe;
  for (char c : ReplaceSeparatorsInName(prefix)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) safe += c;
  }
  return safe;
}

std::string ParDurElement(std::string_view duration) { return "<par dur=\"" + std::string(duration) + "\">"; }

std::string Unescaped(std::string_view text) { return UnescapeLineBreaks(text); }

// The queue cache spares a file server the listings of every connection thread.
const char* QueueCacheDefault() {
  char folder[kQuillonPathSize] = "";
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr) || folder[0] == '\0') return "No";
  return IsNetworkFileSystem(folder) ? "Yes" : "No";
}

constexpr SettingDecl kBinaryDcs =
    HexByteSetting(kTollan, "BinaryDCS", "F5", "Data coding of binary messages when PushDCS is present but empty.")
        .FallbackOnly();

constexpr SettingDecl kUseRouteCache =
    YesNoSetting(kTollan, "UseRouteCache", "Yes", "Remembers which connections can take which numbers.");

constexpr SettingDecl kTollanMessageIdPrefix =
    TextSetting(kTollan, "MessageIDPrefix", 100, "",
                "Prefix of the message ids and queue file names this gateway makes.")
        .FallbackOnly()
        .Filter(SafeFileNamePrefix);

constexpr SettingDecl kOrlixLocalSystemPassword =
    TextSetting(kOrlix, "LocalSystemPassword", kSettingTextSize, "",
                "The loop-back account's password when TOLLAN.INI sets none.")
        .FallbackOnly();

constexpr SettingDecl kLocalSystemPassword =
    TextSetting(kTollan, "LocalSystemPassword", kSettingTextSize, kDefaultLocalSystemPassword,
                "Password of the account \"localsystem\", which only this machine may use (loop-back "
                "or its own addresses).")
        .EmptyIsDefault()
        .FallBackTo(&kOrlixLocalSystemPassword)
        .EachCall();

constexpr SettingDecl kParDur =
    TextSetting(kOrlix, "EMailAutoSmilParDur", kSettingTextSize, "",
                "Duration of a slide of the SMIL made for an e-mail, for the three kinds alike.")
        .FallbackOnly();

constexpr SettingRow<O> kRows[] = {
    // Logging and debugging.
    {YesNoSetting(kTollan, "Debug", "No", "Writes the debug log LOGS/SMSDEBUG.LOG."), &O::debug},
    {YesNoSetting(kTollan, "Debug2", "No", "More debug lines about the connection passes."), &O::debug2},
    {YesNoSetting(kTollan, "Debug3", "No", "Still more debug lines."), &O::debug3},
    {YesNoSetting(kTollan, "NoDebugProtocol", "No", "Keeps the protocol engines' lines out of the debug log."),
     &O::noDebugProtocol},
    {kDebugAsyncSmppSetting, &O::debugAsyncSMPP},
    {YesNoSetting(kTollan, "DebugXmlSettings", "No", "Debug lines about XML settings documents."),
     &O::debugXmlSettings},
    {NumberSetting(kTollan, "DebugMaxSize", "512",
                   "Size in megabytes at which the debug log starts a new file; 0 never."),
     &O::debugMaxSize},
    {YesNoSetting(kTollan, "ExcludeSmsDetailsFromLog", "No", "Leaves message contents out of the message logs."),
     &O::excludeSmsDetailsFromLog},
    {YesNoSetting(kTollan, "DisableUserLog", "No", "No per-account message logs."), &O::disableUserLog},
    {YesNoSetting(kTollan, "DisableInLog", "No", "No log of received messages (SMSIN)."), &O::disableInLog},
    {YesNoSetting(kTollan, "DisableWebLog", "No", "No log of web submissions."), &O::disableWebLog},
    {YesNoSetting(kTollan, "DisableOutLog", "No", "No log of sent messages (SMSOUT)."), &O::disableOutLog},
    {YesNoSetting(kTollan, "FlushOutLog", "No", "Writes each SMSOUT line to disk at once."), &O::flushOutLog},

    // Messages and encodings.
    {YesNoSetting(kTollan, "SendLongMessagesAsIs", "No", "Sends a long text as one message instead of segments."),
     &O::sendLongMessagesAsIs},
    {YesNoSetting(kTollan, "AltLongText", "No", "Packs the segments of a long GSM text without filling septets."),
     &O::altLongText},
    {NumberSetting(kTollan, "DefaultCodePage", "0", "Code page of texts that name no character set; 0 the usual one."),
     &O::defaultCodePage},
    {NumberSetting(kTollan, "MaxRingToneFragmentCount", "6", "Most segments of one ring tone.").AtLeast(1),
     &O::maxRingToneFragmentCount},
    {YesNoSetting(kTollan, "AllowAlphaRecip", "No", "Accepts recipients that are not phone numbers as they are."),
     &O::allowAlphaRecip},
    {YesNoSetting(kTollan, "DisableHttpUnicodeSMS", "No", "Web texts are never sent as Unicode."),
     &O::disableHttpUnicodeSMS},
    {YesNoSetting(kTollan, "TestUnicodeSMSForISO88591", "No", "A text that fits ISO 8859-1 is not sent as Unicode."),
     &O::testUnicodeSMSForISO88591},
    {YesNoSetting(kTollan, "TestUnicodeSMSForASCII", "No", "A text of plain ASCII is not sent as Unicode."),
     &O::testUnicodeSMSForASCII},
    {YesNoSetting(kTollan, "RepeatUDHAllSegments", "Yes", "Repeats a message's own UDH in every segment."),
     &O::repeatUDHAllSegments},
    {YesNoSetting(kTollan, "RemoveTrailingSpaces", "Yes", "Removes trailing blanks of Text and Data parameters."),
     &O::removeTrailingSpaces},
    {YesNoSetting(kTollan, "ConcatRef16Bit", "No", "Segments carry a 16-bit concatenation reference."),
     &O::concatRef16Bit},
    {NumberSetting(kTollan, "MaxSMSSegmentLengthText", "160", "Most characters of one text segment.").AtLeast(40),
     &O::maxSMSSegmentLengthText},
    {NumberSetting(kTollan, "MaxSMSSegmentLengthBinary", "140", "Most octets of one binary segment.").AtLeast(40),
     &O::maxSMSSegmentLengthBinary},
    {HexByteSetting(kTollan, "PushDCS", "F5", "Data coding of WAP push and other binary messages.")
         .FallBackTo(&kBinaryDcs),
     &O::pushDCS},
    {kBinaryDcs},
    {HexByteSetting(kTollan, "PushPID", "00", "Protocol id of WAP push messages."), &O::pushPID},
    {HexByteSetting(kTollan, "LongTextDCS", "00", "Data coding of the segments of a long text."), &O::longTextDCS},
    {YesNoSetting(kTollan, "OMAProvisioningContentDisableLiterals", "No",
                  "OMA provisioning documents without inline string literals."),
     &O::omaProvisioningContentDisableLiterals},
    {TextSetting(kSharedVolumeSection, "MessageIDPrefix", 100, "",
                 "Prefix of message ids for gateways that share one queue volume.")
         .EmptyIsDefault()
         .FallBackTo(&kTollanMessageIdPrefix)
         .Filter(SafeFileNamePrefix),
     &O::messageIDPrefix},
    {kTollanMessageIdPrefix},

    // Queues, routing and threads.
    {YesNoSetting(kTollan, "SeparateUserQueues", "Yes", "Each account's messages wait in a queue folder of their own."),
     &O::separateUserQueues},
    {NumberSetting(kTollan, "UserQueueThreshold", "0",
                   "Queue files in a folder beyond which a pass moves on to the next; 0 no limit."),
     &O::userQueueThreshold},
    {NumberSetting(kTollan, "MaxQDirEntries", "10000",
                   "Recipients beyond which a submission goes through the bulk queue.")
         .AtLeast(1),
     &O::maxQDirEntries},
    {YesNoSetting(kTollan, "EnableBulkQ", "Yes", "Large submissions go through the bulk queue."), &O::enableBulkQ},
    {YesNoSetting(kTollan, "OldRoutingLogic", "No", "Every connection looks at every queue file again."),
     &O::oldRoutingLogic},
    {YesNoSetting(kTollan, "UseRouteQueues", "Yes", "Messages for a fixed route wait in that route's folder."),
     &O::useRouteQueues},
    {kUseRouteCache, &O::useRouteCache},
    {YesNoSetting(kTollan, "UseRouteCacheOnSubmit", "Yes", "Submissions record their route in the route cache.")
         .DefaultFrom(&kUseRouteCache),
     &O::useRouteCacheOnSubmit},
    {YesNoSetting(kTollan, "UseQCache", "No",
                  "One thread lists the queue for every connection; absent: Yes when the queue folder is on a "
                  "network file system.")
         .AbsentDefault(QueueCacheDefault),
     &O::useQCache},
    {YesNoSetting(kTollan, "UseExperimentalLogic", "No", "Connections skip files another connection holds."),
     &O::useExperimentalLogic},
    {YesNoSetting(kTollan, "DisableSenderRouting", "No", "Sender addresses do not choose the route."),
     &O::disableSenderRouting},
    {YesNoSetting(kTollan, "RMSGQFULByNumber", "Yes", "A queue-full answer holds back only that number's messages."),
     &O::rmsgQFulByNumber},
    {NumberSetting(kTollan, "MessageThrottleDelay", "0", "Milliseconds between two submissions; 0 none."),
     &O::messageThrottleDelay},
    {YesNoSetting(kTollan, "UseSleepAPI", "No", "Queue passes yield the processor between files."), &O::useSleepAPI},
    {kSmppSubmitAsyncHelperThreadSetting, &O::smppSubmitAsyncHelperThread},
    {YesNoSetting(kTollan, "UseTempFileAttribute", "No", "Queue files are created as temporary files."),
     &O::useTempFileAttribute},
    {YesNoSetting(kTollan, "EnableKeepAlive", "Yes", "Web connections stay open for further requests."),
     &O::enableKeepAlive},
    {YesNoSetting(kTollan, "EnableThreadPool", "No",
                  "Kept for older settings files: the threads that serve requests always wait (at most 401, for "
                  "30 s) for the next one."),
     &O::enableThreadPool},
    {YesNoSetting(kTollan, "SSLRedirect", "No", "Plain web requests are redirected to the SSL port."), &O::sslRedirect},

    // Web ports: connections per listener and the time limits of reading a request.
    {NumberSetting(kTollan, "MaxWebConnections", "1000",
                   "Most connections one web port serves at once (also kept below the open-file limit); "
                   "more get a 503 answer.")
         .AtLeast(1),
     &O::maxWebConnections},
    {NumberSetting(kTollan, "MaxWebConnectionsPerPeer", "100",
                   "Most connections of one client address (an IPv6 client by its /64) one web port serves at "
                   "once; more get a 503 answer; 0 = no limit of their own."),
     &O::maxWebConnectionsPerPeer},
    {NumberSetting(kTollan, "WebHeaderTimeout", "30", "Seconds a client has to send the request line and headers.")
         .AtLeast(1),
     &O::webHeaderTimeout},
    {NumberSetting(kTollan, "WebIdleTimeout", "60", "Longest silence in seconds while a request body is read.")
         .AtLeast(1),
     &O::webIdleTimeout},
    {NumberSetting(kTollan, "WebRequestTimeout", "60",
                   "Seconds a client has for a whole request from its first byte, plus one second for every "
                   "WebMinimumBodyRate bytes of its body.")
         .AtLeast(1),
     &O::webRequestTimeout},
    {NumberSetting(kTollan, "WebMinimumBodyRate", "1024",
                   "Bytes a second a request body must at least average from its start, once "
                   "WebMinimumBodyRateGrace seconds have passed (see also WebRequestTimeout).")
         .AtLeast(1),
     &O::webMinimumBodyRate},
    {NumberSetting(kTollan, "WebMinimumBodyRateGrace", "10",
                   "Seconds a request body may take before WebMinimumBodyRate is looked at.")
         .AtLeast(1),
     &O::webMinimumBodyRateGrace},
    {NumberSetting(kTollan, "WebHeaderTimeoutBusy", "5",
                   "Seconds a client has to send the request line and headers (the TLS handshake included) "
                   "while its web port is busy (see PortBusyPercent).")
         .AtLeast(1),
     &O::webHeaderTimeoutBusy},
    {NumberSetting(kTollan, "PortBusyPercent", "75",
                   "A web or SMPP port is busy while its connections (SMPP: those not bound yet) reach this "
                   "percent of its limit: first requests and binds then have their busy times.")
         .AtLeast(1)
         .AtMost(100),
     &O::portBusyPercent},

    // Accounting and quotas.
    {TextSetting(kTollan, "SMSAccountingURL", kSettingTextSize, "",
                 "URL asked before and after each message; empty none."),
     &O::smsAccountingURL},
    {TextSetting(kTollan, "SmsAccountingLimitCallbacks", kSettingTextSize, "",
                 "The accounting calls made, from PreAuth, SmsSend, SmsIn, SmsOut; empty all."),
     &O::smsAccountingLimitCallbacks},
    {YesNoSetting(kTollan, "AccountingKeepAlive", "Yes", "Keeps the accounting server's connection open."),
     &O::accountingKeepAlive},
    {YesNoSetting(kTollan, "AccountingExtended", "Yes", "The accounting calls carry the message details."),
     &O::accountingExtended},
    {YesNoSetting(kTollan, "2WayKeepAlive", "Yes", "Keeps the connections of two-way commands open."),
     &O::twoWayKeepAlive},
    {LimitSetting(kTollan, "DefaultMsgLimitPerDay", "Messages an account may send a day unless its own limit says."),
     &O::defaultMsgLimitPerDay},
    {LimitSetting(kTollan, "DefaultMsgLimitPerMonth",
                  "Messages an account may send a month unless its own limit says."),
     &O::defaultMsgLimitPerMonth},
    {YesNoSetting(kTollan, "DisableUserQuota", "No", "No account limits at all."), &O::disableUserQuota},

    // Modems and connections.
    {kModemSetting},
    {YesNoSetting(kTollan, "OldModemHandler", "No", "Modems use the older handler."), &O::oldModemHandler},
    {NumberSetting(kTollan, "ModemSendDelay", "0", "Milliseconds between two messages on a modem."),
     &O::modemSendDelay},
    {YesNoSetting(kTollan, "UseGlobalTAPI", "No", "One telephony session for every modem."), &O::useGlobalTAPI},
    {NumberSetting(kTollan, "IPModemMaxBytes", "1", "Bytes written to an IP modem at a time.").AtLeast(1),
     &O::ipModemMaxBytes},
    {NumberSetting(kTollan, "ModemMaxBytesPerSend", "1", "Bytes written to a modem at a time.").AtLeast(1),
     &O::modemMaxBytesPerSend},
    {NumberSetting(kTollan, "ModemAppCheckInterval", "600", "Seconds between two checks of a modem.").AtLeast(1),
     &O::modemAppCheckInterval},
    {YesNoSetting(kTollan, "DisableInvalidStatusReportCheck", "No", "Modem status reports are taken unchecked."),
     &O::disableInvalidStatusReportCheck},
    {YesNoSetting(kTollan, "OldModemReceiptFormat", "No", "Modem receipts in the older format."),
     &O::oldModemReceiptFormat},
    {kSdkLinkEnabledSetting, &O::sdkLinkEnabled},
    {kLocalSystemPassword},
    {kOrlixLocalSystemPassword},

    // [ORLIX] of ORLIX.INI.
    {kOrlixDebugConsoleSetting, &O::debugConsole},
    {YesNoSetting(kOrlix, "Nokia3510Compatible", "Yes", "MMS notifications as older phones expect them."),
     &O::nokia3510Compatible},
    {YesNoSetting(kOrlix, "ShortMMSNotification", "No", "MMS notifications with the fewest headers."),
     &O::shortMMSNotification},
    {YesNoSetting(kOrlix, "MmsNotificationNoSubject", "No", "MMS notifications without the subject."),
     &O::mmsNotificationNoSubject},
    {YesNoSetting(kOrlix, "MmsNotificationNoSender", "No", "MMS notifications without the sender."),
     &O::mmsNotificationNoSender},
    {NumberSetting(kOrlix, "MMSNotificationHeaderMaxSize", "0",
                   "Most octets of an MMS notification's headers; 0 no limit."),
     &O::mmsNotificationHeaderMaxSize},
    {YesNoSetting(kOrlix, "EMailAutoSmil", "Yes", "An e-mail turned into an MMS gets a SMIL presentation."),
     &O::emailAutoSmil},
    {YesNoSetting(kOrlix, "EMailAutoSmilOldFormat", "No", "That SMIL in the older layout."),
     &O::emailAutoSmilOldFormat},
    {TextSetting(kOrlix, "EMailAutoSmilParDurText", kSettingTextSize, "3s", "Duration of a text slide of that SMIL.")
         .EmptyIsDefault()
         .FallBackTo(&kParDur)
         .Filter(ParDurElement),
     &O::emailAutoSmilParDurText},
    {TextSetting(kOrlix, "EMailAutoSmilParDurImage", kSettingTextSize, "5s", "Duration of an image slide of that SMIL.")
         .EmptyIsDefault()
         .FallBackTo(&kParDur)
         .Filter(ParDurElement),
     &O::emailAutoSmilParDurImage},
    {TextSetting(kOrlix, "EMailAutoSmilParDurVideo", kSettingTextSize, "11s", "Duration of a video slide of that SMIL.")
         .EmptyIsDefault()
         .FallBackTo(&kParDur)
         .Filter(ParDurElement),
     &O::emailAutoSmilParDurVideo},
    {kParDur},
    {TextSetting(kOrlix, "EMailAutoSmilHeader", kSettingTextSize, "",
                 "Head of that SMIL instead of the built-in one; \\r and \\n stand for line breaks.")
         .Filter(Unescaped),
     &O::emailAutoSmilHeader},

    // [IPRestrictions] of TOLLAN.INI.
    {kAllowedAddressSetting},
    {kBlockedAddressSetting},
};
static_assert(FindUnsoundSettingRow(kRows) < 0, "a row of the gateway settings table is unsound");

// What a load derives from the rows.
void DeriveOptions(O* o) {
  o->accountingPreAuthEnabled = o->accountingSmsSendEnabled = true;
  o->accountingSmsInEnabled = o->accountingSmsOutEnabled = true;
  const std::string& limit = o->smsAccountingLimitCallbacks;
  if (o->smsAccountingURL.empty() || limit.empty()) return;
  o->accountingPreAuthEnabled = FindNoCase(limit.c_str(), "PreAuth") != nullptr;
  o->accountingSmsSendEnabled = FindNoCase(limit.c_str(), "SmsSend") != nullptr;
  o->accountingSmsInEnabled = FindNoCase(limit.c_str(), "SmsIn") != nullptr;
  o->accountingSmsOutEnabled = FindNoCase(limit.c_str(), "SmsOut") != nullptr;
}


}  // namespace

GatewayOptions::GatewayOptions() {
  ApplySettingDefaults<O>(kRows, this);
  DeriveOptions(this);
}

std::span<const SettingRow<GatewayOptions>> GatewayOptionRows() { return kRows; }

const SettingDecl& LocalSystemPasswordSetting() { return kLocalSystemPassword; }

const SettingDecl& BinaryDcsSetting() { return kBinaryDcs; }


GatewayOptions ReadGatewayOptions(const SettingsSource& source) {
  GatewayOptions options;
  LoadSettingRows<O>(kRows, source, &options);
  DeriveOptions(&options);
  return options;
}
