// The MMS options of a send-message request and the road its message takes.
#include <cctype>
#include <cstdio>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/http/server/request_params.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/mms/mms_settings.h"
#include "gateway/web/mms/mms_submission.h"

namespace {

constexpr size_t kLinkTemplateLength = 249;
constexpr size_t kExtraHeadersLength = 16383;
constexpr size_t kDrmValueLength = 49;

std::string Parameter(UrlSubmission& submission, const char* name, size_t maxLength) {
  std::string value;
  GetRequestParameter(submission.request, name, &value, maxLength);
  return value;
}

bool Present(UrlSubmission& submission, const char* name, std::string* value) {
  value->clear();
  return GetRequestParameter(submission.request, name, value, 1023);
}

bool YesNo(UrlSubmission& submission, const char* name) { return IsTrueSetting(Parameter(submission, name, 20)); }

bool OnlyBlanksAndControls(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) return false;
  }
  return true;
}

std::string Upper(std::string_view value) {
  std::string text(value.substr(0, kDrmValueLength));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void ReadDrmOptions(UrlSubmission& submission, DrmOptions* drm) {
  drm->ForwardLock = YesNo(submission, "MMSForwardLock") ? 1 : 0;
  drm->Restrict = YesNo(submission, "DRMRestrict") ? 1 : 0;
  if (drm->Restrict == 0) return;
  drm->RightsAsXml = YesNo(submission, "DRMRestrictTextXML") ? 1 : 0;
  drm->Play = YesNo(submission, "DRMPermissionPlay") ? 1 : 0;
  drm->Display = YesNo(submission, "DRMPermissionDisplay") ? 1 : 0;
  drm->Execute = YesNo(submission, "DRMPermissionExecute") ? 1 : 0;
  drm->Print = YesNo(submission, "DRMPermissionPrint") ? 1 : 0;
  const std::string count = Parameter(submission, "DRMConstraintCount", 20);
  unsigned long number = 0;
  for (const char c : count) {
    if (c < '0' || c > '9' || number > 0xFFFFFFFFUL / 10) break;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  drm->Count = static_cast<uint32_t>(number > 0xFFFFFFFFUL ? 0xFFFFFFFFUL : number);
  drm->Start = NormaliseDrmDateTime(Parameter(submission, "DRMConstraintStart", kDrmValueLength));
  drm->End = NormaliseDrmDateTime(Parameter(submission, "DRMConstraintEnd", kDrmValueLength));
  drm->Interval = NormaliseDrmInterval(Parameter(submission, "DRMConstraintInterval", kDrmValueLength));
}

void ReadPushOptions(UrlSubmission& submission, MmsSubmission* mms) {
  std::string value;
  bool push = false;
  if (Present(submission, "MMSWAPPush", &value) || Present(submission, "MMWAPPush", &value)) {
    (EqualsNoCase(value, "SMS") ? mms->SmsPush : mms->WapPush) = true;
    push = true;
  } else if (Present(submission, "MMSSMSPush", &value) || Present(submission, "MMSMSPush", &value)) {
    mms->SmsPush = true;
    push = true;
  }
  if (!push) return;
  mms->LinkTemplate = Parameter(submission, "MMWAPTemplate", kLinkTemplateLength);
  mms->UrlOnly = YesNo(submission, "MMWAPURLOnly");
}

}  // namespace

std::string NormaliseDrmDateTime(std::string_view value) {
  const std::string text = Upper(value);
  unsigned fields[6] = {};
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < 6;) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    unsigned number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') number = (number * 10 + (text[i++] - '0')) & 0xFFFF;
    fields[count++] = number;
  }
  if (fields[0] == 0 || fields[1] == 0 || fields[2] == 0) return "";
  char out[64];
  std::snprintf(out, sizeof(out), "%04u-%02u-%02uT%02u:%02u:%02u", fields[0], fields[1], fields[2], fields[3],
                fields[4], fields[5]);
  return out;
}

std::string NormaliseDrmInterval(std::string_view value) {
  std::string text = Upper(value);
  if (text.empty()) return "";
  if (text[0] != 'P') text.insert(0, "P");
  if (text.back() >= '0' && text.back() <= '9') text += 'D';
  return text;
}

bool IsPlainRequestFileName(std::string_view value) {
  if (value.empty() || value == "." || value == "..") return false;
  if (value.find_first_of("/\\:") != std::string_view::npos) return false;
  if (value.find("..") != std::string_view::npos) return false;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string RecipientApplicationId(const UrlSubmission& submission) { return submission.recipientSuffix; }

std::string ResolvedMmsRoute(const UrlSubmission& submission) {
  if (submission.orlixRoute.empty()) return "";
  std::string route = submission.orlixRoute;
  ResolveVASPRoute(&route);
  return route;
}

void ReadMmsOptions(UrlSubmission& submission, MmsSubmission* mms) {
  *mms = MmsSubmission{};
  mms->Bcc = YesNo(submission, "MMSBCC");
  mms->ExtraHeaders = Parameter(submission, "MMSHeaders", kExtraHeadersLength);
  if (OnlyBlanksAndControls(mms->ExtraHeaders)) mms->ExtraHeaders.clear();
  ReadDrmOptions(submission, &mms->Drm);
  ReadPushOptions(submission, mms);
}

void DecideMmsRoad(const UrlSubmission& submission, MmsSubmission* mms) {
  const SettingsSource source = GatewaySettingsSource();
  mms->ViaRelay = !ResolvedMmsRoute(submission).empty() || mms->WapPush || mms->SmsPush ||
                  !ReadSettingSection(kOutboundMmsRoutingSection, source).empty() ||
                  ReadSetting(kRouteMmsViaOrlixSetting, source).Yes() ||
                  !ReadSetting(kDefaultOutboundRouteSetting, source).text.empty() ||
                  ReadSetting(kWapPushToExternalUsersSetting, source).Yes() ||
                  ReadSetting(kExpireDynamicLinksSetting, source).number != 0 ||
                  !ReadSettingSection(kIpNotifySection, source).empty() ||
                  !ReadSetting(kMmsRoutingUrlSetting, source).text.empty();
  const std::string charge = ReadSetting(kMmsCreditChargeSetting, source).text;
  if (!charge.empty()) {
    mms->ViaRelay = true;
    unsigned long units = 0;
    for (const char c : charge) {
      if (c < '0' || c > '9' || units > 100000000UL) break;
      units = units * 10 + static_cast<unsigned long>(c - '0');
    }
    mms->ChargeUnits = units == 0 ? 1 : static_cast<unsigned>(units);
  }
}
