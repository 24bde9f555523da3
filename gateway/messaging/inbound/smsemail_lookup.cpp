// SMSEMailLookupEMail: the e-mail address a reply from a phone belongs to, as the SQL
// bridge tracked it when the mail went out through the gateway's tracked sender number.
//
// Subtle: the bridge is optional and fills fixed buffers; every buffer is zeroed and its
// last byte forced to zero after the call, so a misbehaving bridge cannot run us off the end.
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/settings/library_binding.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/inbound_settings.h"

namespace {

using TrackGetFunction = int (*)(const char* trackedNumber, const char* phoneNumber, char* email,
                                 char* subject, char* messageId, char* references,
                                 void* workArea);

}  // namespace

bool SMSEMailLookupEMail(const char* trackedNumber, const char* phoneNumber, std::string* email,
                         std::string* subject, std::string* messageId, std::string* references) {
  email->clear();
  subject->clear();
  messageId->clear();
  references->clear();
  if (ModuleEntry(BoundModule::kVeldra, "sqlSMSEMailTrackAdd") == nullptr) return false;
  const auto trackGet = ModuleEntryAs<TrackGetFunction>(BoundModule::kVeldra, "sqlSMSEMailTrackGet");
  if (trackGet == nullptr) return false;

  if (!ReadGatewaySetting(kSmsEmailTrackSenderSetting).Yes()) return false;
  const bool senderSet = !ReadGatewaySetting(kSmsEmailSenderSetting).text.empty();
  const char* tracked = (senderSet && trackedNumber != nullptr) ? trackedNumber : "";

  static_assert(kSMSEMailFieldSize > 1);
  char emailBuffer[kSMSEMailFieldSize] = {};
  char subjectBuffer[kSMSEMailFieldSize] = {};
  char messageIdBuffer[kSMSEMailFieldSize] = {};
  char referencesBuffer[kSMSEMailFieldSize] = {};
  unsigned char workArea[kSMSEMailWorkAreaSize] = {};
  const int found = trackGet(tracked, phoneNumber != nullptr ? phoneNumber : "", emailBuffer,
                             subjectBuffer, messageIdBuffer, referencesBuffer, workArea);
  emailBuffer[kSMSEMailFieldSize - 1] = '\0';
  subjectBuffer[kSMSEMailFieldSize - 1] = '\0';
  messageIdBuffer[kSMSEMailFieldSize - 1] = '\0';
  referencesBuffer[kSMSEMailFieldSize - 1] = '\0';
  if (found == 0 || emailBuffer[0] == '\0') return false;
  *email = emailBuffer;
  *subject = subjectBuffer;
  *messageId = messageIdBuffer;
  *references = referencesBuffer;
  WriteDebugLog("SMSEMailLookupEMail", referencesBuffer);
  return true;
}
