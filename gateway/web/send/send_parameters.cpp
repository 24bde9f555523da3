// The send-message URL interface: the request's parameters read into UrlSubmission, the
// checks, the choice of the message branch and, for text and binary SMS, the encoding plan
// handed to the submission.
//
// Subtle: values are read with their field sizes so nothing over-long reaches a message
// file, and nothing here writes a file: every error answers before the submission starts,
// so a refused request never leaves anything in a queue.
#include "gateway/web/send/send_parameters.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/settings_record.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/distribution_lists.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/http/server/request_params.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/web/send/continue_url.h"
#include "gateway/web/submit/http_receipts.h"
#include "gateway/web/media/media_messages.h"
#include "gateway/web/mms/mms_submission.h"
#include "gateway/web/ota/ota_settings.h"
#include "gateway/web/submit/url_submit.h"
#include "gateway/web/push/wap_push_request.h"
#include "gateway/web/web_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ProcessSendMessageRequest";
constexpr size_t kMinRecipientLength = 8192;
constexpr size_t kDelayUntilLength = 1023;
constexpr size_t kCharsetLength = 500;
constexpr size_t kRecipientItemSuffixSize = 100;
constexpr unsigned kCodePageTextSize = 8192;
constexpr unsigned kCodePageSenderSize = 150;
// "SMPPOption_" names are enumerated until none is left or the options are full.
constexpr unsigned kMaxSmppOptionNames = 1000;

// The value of a parameter cut to maxLength; true when the name was present.
bool ReadParameter(UrlSubmission& submission, const char* name, std::string* value, size_t maxLength) {
  value->clear();
  return GetRequestParameter(submission.Parameters(), name, value, maxLength);
}

std::string Parameter(UrlSubmission& submission, const char* name, size_t maxLength) {
  std::string value;
  ReadParameter(submission, name, &value, maxLength);
  return value;
}

bool IsPresent(const RequestParameterTable& request, const char* name) {
  char value[2];
  return GetRequestParameter(request, name, value, sizeof(value));
}

bool IsGiven(const RequestParameterTable& request, const char* name) {
  char value[2];
  return GetRequestParameter(request, name, value, sizeof(value)) && value[0] != '\0';
}

bool YesNoParameter(UrlSubmission& submission, const char* name) {
  return IsTrueSetting(Parameter(submission, name, 20));
}

// Leading decimal digits; false for none (the caller then leaves its field).
bool ParseDecimal(const std::string& text, unsigned long* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  unsigned long number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (number > 0xFFFFFFFFUL) break;  // large enough: every field is cut further
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = number;
  return true;
}

bool IsHexDigits(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string CutTo(std::string text, size_t maxLength) {
  if (text.size() > maxLength) text.resize(maxLength);
  return text;
}

// In place through a buffer of size bytes; false (text unchanged) when it failed.
bool ConvertToUTF8(std::string* text, unsigned size, unsigned codePage) {
  std::vector<char> buffer(size, '\0');
  std::memcpy(buffer.data(), text->data(), text->size() < size - 1 ? text->size() : size - 1);
  if (!CodePageToUTF8(buffer.data(), size, codePage)) return false;
  *text = buffer.data();
  return true;
}

void ReadRecipients(UrlSubmission& submission) {
  const size_t length =
      submission.requestLength > kMinRecipientLength ? submission.requestLength : kMinRecipientLength;
  std::string list;
  ReadParameter(submission, "Phone", &list, length);
  if (list.empty()) ReadParameter(submission, "PhoneNumber", &list, length);

  char suffix[kRecipientItemSuffixSize] = "";
  const char* user = submission.submitUser.empty() ? nullptr : submission.submitUser.c_str();
  ExpandDistributionLists(list.c_str(), user, &submission.recipients, suffix, sizeof(suffix));
  submission.recipientSuffix = suffix;
  WriteDebugLogF("Debug", "%u recipient entries", static_cast<unsigned>(StringListCount(submission.recipients)));
  unsigned long port = 0;
  if (ParseDecimal(suffix, &port) && port != 0) submission.destPort = static_cast<uint16_t>(port);
}

void ReadSender(UrlSubmission& submission, unsigned codePage) {
  std::string sender = Parameter(submission, "Sender", kSenderLength);
  if (CheckPhoneNumberSyntax(sender.c_str()) == 0) {
    ApplyGlobalSenderPrefixConvert(&sender);
    if (!sender.empty() && CheckPhoneNumberSyntax(sender.c_str()) == 0 &&
        sender.find(':') != std::string::npos) {
      std::string suffix;
      CleanPhoneNumber(&sender, &suffix);
      unsigned long port = 0;
      if (ParseDecimal(suffix, &port) && port != 0) submission.sourcePort = static_cast<uint16_t>(port);
    }
  } else if (codePage != 0) {
    // Converted before the forced-sender test, so the comparison sees the same text the
    // files will hold and the account's own sender is never converted.
    ConvertToUTF8(&sender, kCodePageSenderSize, codePage);
  }
  submission.sender = CutTo(std::move(sender), kSenderLength);

  const std::string& forced = submission.forcedSender;
  if (!forced.empty() && !IsInCommaList(submission.sender, forced)) {
    std::string first = forced.substr(0, forced.find(','));
    submission.sender = CutTo(std::string(SkipBlanks(first.c_str())), kSenderLength);
  }
}

void ReadPortsAndSegments(UrlSubmission& submission) {
  unsigned long value = 0;
  if (ParseDecimal(Parameter(submission, "SourcePort", 20), &value) && value != 0) {
    submission.sourcePort = static_cast<uint16_t>(value);
  }
  if (ParseDecimal(Parameter(submission, "DestPort", 20), &value) && value != 0) {
    submission.destPort = static_cast<uint16_t>(value);
  }
  if (ParseDecimal(Parameter(submission, "SegRef", 20), &value) && value != 0) {
    submission.segRef = static_cast<unsigned>(value);
  }
  if (ParseDecimal(Parameter(submission, "SegNum", 20), &value) && value != 0) {
    submission.segNum = value > 255 ? 0 : static_cast<unsigned>(value);
  }
  if (ParseDecimal(Parameter(submission, "SegCount", 20), &value) && value != 0) {
    submission.segCount = value > 255 ? 0 : static_cast<unsigned>(value);
  }
  if (submission.segNum == 0 || submission.segCount == 0) {
    submission.segRef = submission.segNum = submission.segCount = 0;
  }

  char udh[40];
  const bool segmented = submission.segNum != 0;
  if (submission.sourcePort != 0 || submission.destPort != 0) {
    if (segmented) {
      snprintf(udh, sizeof(udh), "0B0504%04X%04X0003%02X%02X%02X", submission.destPort, submission.sourcePort,
               submission.segRef % 256, submission.segCount, submission.segNum);
    } else {
      snprintf(udh, sizeof(udh), "060504%04X%04X", submission.destPort, submission.sourcePort);
    }
  } else if (segmented) {
    snprintf(udh, sizeof(udh), "050003%02X%02X%02X", submission.segRef % 256, submission.segCount,
             submission.segNum);
  } else {
    return;
  }
  submission.udh = udh;
  submission.binary = true;
}

// Year (up to 4 digits), month, day, hour, minute (up to 2 each), any non-digits skipped
// before each number.
void ReadSchedule(UrlSubmission& submission) {
  const std::string text = Parameter(submission, "DelayUntil", kDelayUntilLength);
  size_t at = 0;
  auto next = [&](unsigned maxDigits) {
    while (at < text.size() && (text[at] < '0' || text[at] > '9')) ++at;
    unsigned number = 0;
    for (unsigned digits = 0; digits < maxDigits && at < text.size() && text[at] >= '0' && text[at] <= '9';
         ++digits, ++at) {
      number = number * 10 + static_cast<unsigned>(text[at] - '0');
    }
    return static_cast<uint16_t>(number);
  };
  SubmissionSchedule schedule;
  schedule.year = next(4);
  schedule.month = next(2);
  schedule.day = next(2);
  schedule.hour = next(2);
  schedule.minute = next(2);
  if (schedule.year == 0) return;
  submission.delayUntil = schedule;
  char formatted[32];
  snprintf(formatted, sizeof(formatted), "%04u%02u%02u%02u%02u", schedule.year, schedule.month, schedule.day,
           schedule.hour, schedule.minute);
  submission.delayUntilText = formatted;
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A schedule names a minute that exists: a message held for month 13 or day 32 would wait
// in its delay folder for ever.
bool IsRealDateAndTime(const SubmissionSchedule& schedule) {
  static const unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (schedule.month < 1 || schedule.month > 12) return false;
  unsigned days = kDaysInMonth[schedule.month - 1];
  if (schedule.month == 2 && IsLeapYear(schedule.year)) days = 29;
  return schedule.day >= 1 && schedule.day <= days && schedule.hour <= 23 && schedule.minute <= 59;
}

void ReadSmppOptions(UrlSubmission& submission) {
  std::string options;
  for (unsigned n = 1; n <= kMaxSmppOptionNames && options.size() < kSmppOptionsLength; ++n) {
    char name[kSmppOptionsLength + 1];
    if (!GetRequestParameterNameN(submission.Parameters(), "SMPPOption_", n, name, sizeof(name))) break;
    std::string value;
    GetRequestParameter(submission.Parameters(), name, &value, kSmppOptionsLength);
    if (!options.empty()) options += "; ";
    options += name;
    options += '=';
    options += value;
  }
  submission.smppOptions = CutTo(std::move(options), kSmppOptionsLength);
}

// Turns a request carrying "ReceiptMessageId" into the delivery receipt it describes.
void InjectReceipt(UrlSubmission& submission) {
  const TrackedReceipt stored = LookUpHttpReceipt(kTag, submission.receiptMessageId);
  if (stored.tracked) submission.localUser = CutTo(stored.account, kLocalUserLength);

  submission.binary = false;
  submission.pid = 0;
  submission.dcs = 0;
  if (!submission.receiptDelivered && !submission.receiptFailed && !submission.receiptIntransit) {
    submission.receiptDelivered = true;
  }
  std::string doneDate = submission.receiptDoneDate;
  if (doneDate.empty()) {
    LocalTime now;
    GetLocalTime(&now);
    doneDate = ReceiptDateText(now);
  }
  const bool knownId = stored.tracked && !stored.localId.empty();
  const std::string id = knownId ? stored.localId : submission.receiptMessageId;
  submission.text = CutTo(ReceiptText({.id = id,
                                       .delivered = submission.receiptDelivered,
                                       .intransit = submission.receiptIntransit,
                                       .failedStatus = submission.receiptFailedStatus,
                                       .submitted = stored.submitted,
                                       .doneDate = doneDate}),
                          kTextLength);

  if (knownId) submission.receiptMessageId = CutTo(stored.localId, kReceiptMessageIdLength);
  if (!stored.sender.empty()) submission.sender = CutTo(stored.sender, kSenderLength);
  if (!stored.recipient.empty()) {
    StringListFree(&submission.recipients);
    StringListAdd(&submission.recipients, stored.recipient.c_str());
  }
}

// An MMS may carry its recipients in its own headers instead of "PhoneNumber".
bool MmsNamesItsRecipients(UrlSubmission& submission) {
  const RequestParameterTable& request = submission.Parameters();
  if (!IsPresent(request, "MMSText") && !IsPresent(request, "MMSImageFile") && !IsPresent(request, "MMSFile[]") &&
      !IsPresent(request, "MMSFile")) {
    return false;
  }
  const std::string headers = Parameter(submission, "MMSHeaders", 8191);
  const char* start = SkipBlanks(headers.c_str());
  for (const char* prefix : {"CC:", "BCC:", "TO:", "X-MMS-CC:", "X-MMS-BCC:", "X-MMS-TO:"}) {
    if (StartsWithNoCase(start, prefix)) return true;
  }
  return false;
}

// A binary request's text that is no hex data, made into user data behind its UDH.
void EncodeTextBehindUdh(UrlSubmission& submission) {
  if (UTF8StringRequiresUnicodeEncoding(submission.text.c_str())) {
    WriteDebugLogF(kTag, "SMS message must be submitted with Unicode");
    WriteDebugLogF(kTag, "%s", submission.text.c_str());
    const uint8_t dcs = submission.dcs;
    submission.dcs = (dcs <= 0x4F || dcs >= 0xC0) ? static_cast<uint8_t>(dcs | 0x08) : 0x08;
    std::vector<uint16_t> units(kCharsetWorkUnits);
    unsigned count = UTF8ToUCS2(submission.text.c_str(), units.data(), kCharsetWorkUnits);
    count = count < kTextLength / 4 ? count : kTextLength / 4;
    // A cut between the halves of a surrogate pair would leave half a character.
    if (count > 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
    std::string hex;
    hex.reserve(4 * count);
    for (unsigned i = 0; i < count; ++i) {
      char unit[8];
      snprintf(unit, sizeof(unit), "%04X", units[i]);
      hex += unit;
    }
    submission.text = std::move(hex);
    return;
  }
  std::vector<unsigned char> gsm(kGSM7UnlimitedOutputSize + 1);
  unsigned count = 0;
  UTF8ToGSM7(submission.text.c_str(), gsm.data(), &count);
  std::vector<char> hex(kTextLength + 1);
  PackSeptetsToHex(gsm.data(), count, hex.data(), static_cast<unsigned>(hex.size()),
                   static_cast<unsigned>(submission.udh.size() / 2));
  submission.text = hex.data();
}

// Asked for every submission without its own choice: kept per settings load.
struct ReceiptSettings {
  bool receiptRequested = false;
};

void LoadReceiptSettings(ReceiptSettings* settings) {
  settings->receiptRequested = ReadGatewaySetting(kReceiptRequestedSetting).Yes();
}

}  // namespace

void ReadSendParameters(UrlSubmission& submission) {
  if (submission.request == nullptr) return;
  // Null for anything but a multipart form.
  size_t newLength = 0;
  char* rewritten = ParseMultipart(submission.request, submission.requestLength, &newLength,
                                   &submission.uploads.paths);
  if (rewritten != nullptr) submission.ReplaceRequest(rewritten, static_cast<unsigned>(newLength));

  unsigned codePage = 0;
  const std::string charset = Parameter(submission, "charset", kCharsetLength);
  if (!charset.empty() && !EqualsNoCase(charset, "utf-8")) codePage = GetCodePageForCharset(charset.c_str());

  ReadRecipients(submission);

  std::string text;
  if (ReadParameter(submission, "Text", &text, kTextLength) && !text.empty()) {
    if (codePage != 0) {
      submission.textCodePage = ConvertToUTF8(&text, kCodePageTextSize, codePage) ? 0 : codePage;
      text = CutTo(std::move(text), kTextLength);
    }
  } else if (ReadParameter(submission, "Data", &text, kTextLength)) {
    submission.binary = true;
  }
  submission.text = std::move(text);
  submission.udh = Parameter(submission, "UDH", kUdhLength);
  if (!submission.udh.empty()) submission.binary = true;
  submission.pid = static_cast<uint8_t>(ParseHexNumber(Parameter(submission, "pid", 2).c_str()));
  submission.dcs = static_cast<uint8_t>(ParseHexNumber(Parameter(submission, "dcs", 2).c_str()));

  ReadSender(submission, codePage);

  submission.validity = Parameter(submission, "Validity", kValidityLength);
  submission.serviceType = Parameter(submission, "ServiceType", kServiceTypeLength);
  submission.billingInfo = Parameter(submission, "BillingInfo", kBillingInfoLength);
  submission.acctInfo = Parameter(submission, "AcctInfo", kAcctInfoLength);
  submission.smscRoute = Parameter(submission, "SMSCRoute", kSmscRouteLength);
  submission.orlixRoute = Parameter(submission, "ORLIXRoute", kOrlixRouteLength);
  submission.replyRequested = YesNoParameter(submission, "ReplyRequested");
  std::string receipt;
  if (ReadParameter(submission, "Receipt", &receipt, 20) || ReadParameter(submission, "ReceiptRequested", &receipt, 20)) {
    submission.receiptRequested = IsTrueSetting(receipt);
  } else {
    submission.receiptRequested = LoadedSettingsRecord<ReceiptSettings, LoadReceiptSettings>().receiptRequested;
  }
  submission.receiptDelivered = YesNoParameter(submission, "ReceiptDelivered");
  submission.receiptFailed = YesNoParameter(submission, "ReceiptFailed");
  submission.receiptIntransit = YesNoParameter(submission, "ReceiptIntransit");
  submission.receiptMessageId = Parameter(submission, "ReceiptMessageId", kReceiptMessageIdLength);
  submission.receiptDoneDate = Parameter(submission, "ReceiptDoneDate", kReceiptDoneDateLength);
  submission.receiptFailedStatus = Parameter(submission, "ReceiptFailedStatus", kReceiptFailedStatusLength);

  if (YesNoParameter(submission, "InboundMessage") || YesNoParameter(submission, "InboundMsg")) {
    submission.localUser = "~SMSIN";
    submission.deliverLocally = true;
  }
  const std::string localUser = Parameter(submission, "LocalUser", kLocalUserLength);
  if (!localUser.empty()) {
    submission.localUser = localUser;
    submission.deliverLocally = true;
  }

  ReadPortsAndSegments(submission);
  ReadSchedule(submission);
  submission.viewXml = IsGiven(submission.Parameters(), "OTA_SUBMIT_VIEWXML");
  submission.continueUrl = ContinueUrlForPage(Parameter(submission, "ContinueURL", kContinueUrlLength));
  ReadSmppOptions(submission);

  if (!submission.receiptMessageId.empty()) InjectReceipt(submission);
}

bool CheckSendParameters(UrlSubmission& submission, std::string* detail) {
  detail->clear();
  if (StringListCount(submission.recipients) == 0 && !submission.viewXml && !MmsNamesItsRecipients(submission)) {
    *detail = "Invalid format for telephone number.";
  } else if (!submission.smscRoute.empty() && !ValidateSMSCRoute(submission.smscRoute.c_str())) {
    *detail = "Unknown smscRoute=" + submission.smscRoute;
  } else if (!submission.orlixRoute.empty()) {
    std::string route = submission.orlixRoute;
    if (ResolveVASPRoute(&route) == 0) *detail = "Unknown orlixRoute=" + submission.orlixRoute;
  }
  if (detail->empty() && submission.delayUntil.year != 0 && !IsRealDateAndTime(submission.delayUntil)) {
    *detail = "Invalid date or time for DelayUntil.";
  }
  if (detail->empty() && !submission.udh.empty() && !IsHexDigits(submission.udh)) {
    *detail = "Invalid format for UDH (hexadecimal digit characters only).";
  }
  if (detail->empty() && submission.binary && !IsHexDigits(submission.text)) {
    if (submission.udh.empty()) {
      *detail = "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only).";
    } else {
      EncodeTextBehindUdh(submission);
    }
  }
  if (detail->empty()) return true;
  WriteDebugLogF(kTag, "%s", detail->c_str());
  return false;
}

SendMessageBranch SelectSendMessageBranch(const RequestParameterTable& request) {
  auto anyGiven = [&request](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (IsGiven(request, name)) return true;
    }
    return false;
  };
  auto anyPresent = [&request](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (IsPresent(request, name)) return true;
    }
    return false;
  };
  if (anyGiven({"RingToneDataText", "RingToneDataFile", "RingToneDataURL"})) return SendMessageBranch::RingTone;
  if (anyGiven({"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL"})) {
    return SendMessageBranch::PictureMessage;
  }
  if (anyGiven({"EMSText"})) return SendMessageBranch::Ems;
  if (anyGiven({"VoiceMail"})) return SendMessageBranch::VoiceMail;
  if (anyGiven({"WAPPUSHADV_CONTENT_TYPE"})) return SendMessageBranch::AdvancedWapPush;
  if (anyGiven({"WAPURL"})) return SendMessageBranch::WapPush;
  if (anyPresent({"MMSText", "MMSImageFile", "MMSFile[]", "MMSFile"})) return SendMessageBranch::Mms;
  if (anyGiven({"MMSURL", "MMSNotificationHeaders"})) return SendMessageBranch::MmsNotification;
  if (anyGiven({"WAPBookmark"})) return SendMessageBranch::WapBookmark;
  if (anyPresent({"OTA", "OTASyncML", "OTAOMA", "OMAOTA", "OTAXMLSettings", "OTABookmark"})) {
    return SendMessageBranch::OtaFiles;
  }
  if (anyPresent({"OTA_BEARER", "OTA_NAME", "OTA_URL", "OTA_MMSURL"})) return SendMessageBranch::OtaBrowserSettings;
  if (anyPresent({"OTASYNCML_NAME", "OTASYNCML_HOSTADDR"})) return SendMessageBranch::OtaSyncMLSettings;
  if (anyPresent({"OTAIMPS_NAME", "OTAIMPS_HOSTADDR"})) return SendMessageBranch::OtaWirelessVillageSettings;
  if (anyPresent({"OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME", "OTAOMA_PXLOGICAL_NAME"})) {
    return SendMessageBranch::OmaProvisioningSettings;
  }
  return SendMessageBranch::TextOrBinarySms;
}

void ProcessSendMessageRequest(const WebConnection& connection, UrlSubmission& submission) {
  ReadSendParameters(submission);
  std::string detail;
  if (!CheckSendParameters(submission, &detail)) {
    UrlErrorPage(connection, submission, "400 Bad Request", "Invalid Parameter", "Invalid Parameter", detail);
    return;
  }
  const SendMessageBranch branch = SelectSendMessageBranch(submission.Parameters());
  switch (branch) {
    case SendMessageBranch::RingTone: return ProcessRingtoneRequest(connection, submission);
    case SendMessageBranch::PictureMessage: return ProcessPictureMessageRequest(connection, submission);
    case SendMessageBranch::Ems: return ProcessEmsTextRequest(connection, submission);
    case SendMessageBranch::VoiceMail: return ProcessVoiceMailRequest(connection, submission);
    case SendMessageBranch::AdvancedWapPush: return ProcessAdvancedWapPushRequest(connection, submission);
    case SendMessageBranch::WapPush: return ProcessWapPushRequest(connection, submission);
    case SendMessageBranch::Mms: return ProcessMmsRequest(connection, submission);
    case SendMessageBranch::MmsNotification: return ProcessMmsNotificationRequest(connection, submission);
    case SendMessageBranch::WapBookmark: return ProcessWapBookmarkRequest(connection, submission);
    case SendMessageBranch::OtaFiles:
    case SendMessageBranch::OtaBrowserSettings:
    case SendMessageBranch::OtaSyncMLSettings:
    case SendMessageBranch::OtaWirelessVillageSettings:
    case SendMessageBranch::OmaProvisioningSettings:
      ProcessOtaSettingsBranch(branch, connection, submission);
      return;
    case SendMessageBranch::TextOrBinarySms: break;
  }

  SmsContent content;
  content.text = submission.text;
  content.binary = submission.binary;
  content.udh = submission.udh;
  content.pid = submission.pid;
  content.dcs = submission.dcs;
  const SmsEncodingSettings settings = SmsEncodingSettingsNow(*GatewayOptionsSnapshot());
  SmsSegmentPlan plan;
  if (BuildSmsSegmentPlan(content, settings, &plan, &detail) != 0) {
    WriteDebugLogF(kTag, "%s", detail.c_str());
    UrlErrorPage(connection, submission, "400 Bad Request", "Invalid Parameter", "Invalid Parameter", detail);
    return;
  }
  SubmitSegmentPlan(connection, submission, plan);
}
