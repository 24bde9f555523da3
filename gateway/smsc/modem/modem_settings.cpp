// Modem connection settings as table rows: loading, re-checking, and the rows read at each use.
//
// Subtle: a re-check never changes a value the modem was initialised with; it keeps the old
// one and asks for a new initialisation, whose fresh load takes the new one.
#include "gateway/smsc/modem/modem_settings.h"

#include <cstdlib>

#include "foundation/base/debug_log.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/smsc/frame/link_settings.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "platform/clock/clock.h"

namespace {

using S = ModemSettings;
constexpr SettingSection kOwn = kConnectionSection;
constexpr size_t kLongestPhoneNumber = 249;
constexpr size_t kLongestSmsc = 49;

std::string ForwardSlashes(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

constexpr SettingDecl kDevicePath =
    TextSetting(kOwn, "DevicePath", 250, "",
                "The serial device of this modem (/dev/ttyUSB0, /dev/serial/by-id/...) when its name is not "
                "the device path.")
        .Filter(ForwardSlashes)
        .EachCall();

constexpr SettingDecl kRebootOnModemError =
    YesNoSetting(kOwn, "RebootOnModemError", "No", "The machine may be restarted when the modem stays unusable.");

// Built at start: the shared rows with a fallback are handed out by reference.
const SettingRow<S> kRows[] = {
    {kPhoneNumberSetting},
    {TextSetting(kOwn, "SMSC", 50, "", "SMS centre number put into the modem's PDUs; empty: the modem's own."),
     &S::smscText},
    {TextSetting(kOwn, "PIN", 20, "", "PIN of the modem's SIM, sent when the SIM asks for it (never logged)."),
     &S::pin},
    {kReceiveToSetting, &S::receiveTo},
    {kLinkValiditySetting, &S::validity},
    {LinkBlockDeliveryReceiptRequestSetting(), &S::blockDeliveryReceiptRequest},
    {kLinkBlockDeliveryReceiptSetting, &S::blockDeliveryReceipt},
    {kLinkDeliveryReportEnrouteSetting, &S::deliveryReportEnroute},
    {YesNoSetting(kOwn, "ModemTextMode", "No", "Messages are sent in text mode instead of PDU mode."), &S::textMode},
    {YesNoSetting(kOwn, "AllowPhase2Plus", "No", "The phase 2+ message service is asked for (AT+CSMS=1)."),
     &S::phase2Plus},
    {TextSetting(kOwn, "ModemSendWorkaround", 20, "",
                 "Yes: wait only 2 s for the > prompt and send the message anyway; empty: Yes for a connection "
                 "whose name holds Multitech and CDMA."),
     &S::sendWorkaroundText},
    {YesNoSetting(kOwn, "ModemSendResponseSimple", "Yes", "OK after a message counts as sent without +CMGS."),
     &S::sendResponseSimple},
    {NumberSetting(kOwn, "DelayAfterError", "0", "Milliseconds of pause after a message failed."),
     &S::delayAfterError},
    {YesNoSetting(kOwn, "ExcludeSMSC", "No", "PDUs carry no SMS centre field."), &S::excludeSmsc},
    {kRouteNameSetting, &S::routeName},
    {NumberSetting(kTollanSection, "MMSModeSwitchTimeout", "15",
                   "Seconds of quiet before a modem is given to MMS reception."),
     &S::mmsModeSwitchTimeout},
    {TextSetting(kOwn, "SMSAccess", 20, "", "GPRS or GSM: how the modem sends messages; empty: its own choice."),
     &S::smsAccess},
    {kLinkReceiveSmsSetting, &S::receiveSms},
    {kConnectionReceiveMmsSetting},
    {YesNoSetting(kOwn, "ModemSendExtraCR", "No", "An extra CR is sent after the message and while waiting."),
     &S::extraCR},
    {NumberSetting(kOwn, "DelayAfterSend", "0", "Milliseconds of pause after a message was sent."),
     &S::delayAfterSend},
    {YesNoSetting(kOwn, "ModemHardResetAfterError", "Yes",
                  "The modem is hard-reset when a failure persists (needs Yes here and in [TOLLAN])."),
     &S::hardResetConnection},
    {YesNoSetting(kTollanSection, "ModemHardResetAfterError", "Yes",
                  "Modems are hard-reset when a failure persists (needs Yes in the connection too)."),
     &S::hardResetTollan},
    {TextSetting(kOwn, "ReceivePoll", 20, "",
                 "Seconds between polls of the modem's message memories; empty: 3 with ReceiveTo=Direct, else 2; "
                 "0: 1."),
     &S::receivePollText},
    {kRebootOnModemError, &S::rebootOnModemError},
    {YesNoSetting(kOwn, "ResetUSBDevices", "No", "The USB devices may be reset when the modem stays unusable.")
         .DefaultFrom(&kRebootOnModemError),
     &S::resetUsbDevices},
    {YesNoSetting(kOwn, "ResetAfterUnreg", "No", "A modem not registered with its network fails the modem test."),
     &S::resetAfterUnreg},
    {kLinkOutRecipPrefixConvertSetting, &S::outRecipPrefixConvert},
    {kLinkOutSenderPrefixConvertSetting, &S::outSenderPrefixConvert},
    {NumberSetting(kOwn, "CDMAPDUMode", "0", "1: the modem takes CDMA submit PDUs."), &S::cdmaPduMode},
    {kLinkCreditLimitMonthSetting, &S::creditLimitMonth},
    {kLinkCreditLimitDaySetting, &S::creditLimitDay},
    {kLinkCreditLimitResetDaySetting, &S::creditLimitResetDay},
    {LinkQuietHourDayStartSetting(), &S::quietHourStart},
    {LinkQuietHourDayEndSetting(), &S::quietHourEnd},
};

constexpr const SettingDecl* kDecls[] = {
    &kTestZeroMRSetting,          &kOldModemTimeoutsSetting, &kDebugModemPollSetting,  &kDevicePath,
    &kMinimumReadDelaySetting,    &kAlphaSenderAddressBugSetting, &kProcessReadMessagesSetting,
    &kOldPollingLogicSetting,     &kCommandPrePollSetting,   &kCommandPostPollSetting,
};

// What a load derives from the rows.
void Derive(const SettingsSource& source, std::string_view connectionName, S* s) {
  s->phoneNumber = ReadSetting(kPhoneNumberSetting, source).text;
  s->phoneNumber = s->phoneNumber.substr(0, s->phoneNumber.find(','));
  if (s->phoneNumber.size() > kLongestPhoneNumber) s->phoneNumber.resize(kLongestPhoneNumber);
  s->smsc = s->smscText;
  CleanPhoneNumber(&s->smsc);
  if (s->smsc.size() > kLongestSmsc) s->smsc.resize(kLongestSmsc);
  s->directDelivery = EqualsNoCase(s->receiveTo, "Direct");
  s->receiveStorage = s->directDelivery ? "" : s->receiveTo;
  if (s->sendWorkaroundText.empty()) {
    s->sendWorkaround = FindNoCase(std::string(connectionName).c_str(), "Multitech") != nullptr &&
                        FindNoCase(std::string(connectionName).c_str(), "CDMA") != nullptr;
  } else {
    s->sendWorkaround = IsTrueSetting(s->sendWorkaroundText);
  }
  s->receiveMms = ReadSetting(kConnectionReceiveMmsSetting, source).Yes();
  s->hardResetAfterError = s->hardResetTollan && s->hardResetConnection;
  if (s->receivePollText.empty()) {
    s->receivePollMs = s->directDelivery ? 3000 : 2000;
  } else {
    const unsigned seconds = static_cast<unsigned>(std::strtoul(s->receivePollText.c_str(), nullptr, 10));
    s->receivePollMs = seconds == 0 ? 1000 : seconds * 1000;
  }
  if (s->creditLimitResetDay == 0) s->creditLimitResetDay = 1;
}

// Copies every value that needs no new initialisation from fresh into settings.
void TakeOver(const S& fresh, S* s) {
  const ModemMemoryOffer offered = s->offered;
  const S old = *s;
  *s = fresh;
  s->offered = offered;
  // Kept until the modem is initialised again.
  s->smsc = old.smsc;
  s->smscText = old.smscText;
  s->textMode = old.textMode;
  s->phase2Plus = old.phase2Plus;
  s->extraCR = old.extraCR;
  s->delayAfterSend = old.delayAfterSend;
  s->receiveTo = old.receiveTo;
  s->receiveStorage = old.receiveStorage;
  s->directDelivery = old.directDelivery;
  s->receiveMms = old.receiveMms;
  s->receiveSms = old.receiveSms;
  s->smsAccess = old.smsAccess;
  s->cdmaPduMode = old.cdmaPduMode;
}

bool NeedsInitialisation(const S& old, const S& fresh) {
  const bool receiveToChanged = fresh.directDelivery ? !old.directDelivery
                                                     : old.directDelivery || !EqualsNoCase(fresh.receiveTo, old.receiveStorage);
  return !EqualsNoCase(old.smsc, fresh.smsc) || old.textMode != fresh.textMode || old.phase2Plus != fresh.phase2Plus ||
         old.extraCR != fresh.extraCR || old.delayAfterSend != fresh.delayAfterSend || receiveToChanged ||
         old.receiveMms != fresh.receiveMms || old.receiveSms != fresh.receiveSms ||
         !EqualsNoCase(old.smsAccess, fresh.smsAccess);
}

}  // namespace

ModemSettings::ModemSettings() { ApplySettingDefaults<S>(kRows, this); }

std::span<const SettingRow<ModemSettings>> ModemSettingsRows() { return kRows; }

ModemSettings ReadModemSettings(const SettingsSource& source, std::string_view connectionName, unsigned dayOfWeek) {
  ModemSettings settings;
  LoadSettingRows<S>(kRows, source, &settings, SettingUse::kLoaded, dayOfWeek);
  Derive(source, connectionName, &settings);
  return settings;
}

void LoadModemSet(int /*connectionNumber*/, const char* connectionName, ModemSettings* settings) {
  if (settings == nullptr) return;
  const std::string name = connectionName != nullptr ? connectionName : "";
  LocalTime now;
  GetLocalTime(&now);
  const ModemMemoryOffer offered = settings->offered;
  *settings = ReadModemSettings(ConnectionSettingsSource(name), name, now.dayOfWeek + 1u);  // 1 = Sunday
  settings->offered = offered;
}

int CheckReloadModemSet(int connectionNumber, const char* connectionName, ModemSettings* settings) {
  const std::string name = connectionName != nullptr ? connectionName : "";
  if (LinkEntryReplaced(connectionNumber, name, "CheckReloadModemSet")) return 1;
  if (settings == nullptr) return 0;
  ModemSettings fresh;
  LoadModemSet(connectionNumber, name.c_str(), &fresh);
  const bool initialise = NeedsInitialisation(*settings, fresh);
  TakeOver(fresh, settings);
  if (!initialise) return 0;
  WriteDebugLogF("CheckReloadModemSet", "Connection settings have changed, requiring a reconnection");
  return 1;
}

std::string ModemDevicePath(std::string_view connectionName) {
  return ReadSetting(kDevicePath, ConnectionSettingsSource(connectionName)).text;
}

std::span<const SettingDecl* const> ModemSettingDecls() { return kDecls; }
