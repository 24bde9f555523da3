// SMSEMailLookupEMail: the e-mail address a reply from a phone belongs to, as the SQL
// bridge tracked it when the mail went out through the gateway's tracked sender number.
//
// Subtle: the bridge is optional and fills fixed buffers; every buffer is zeroed and its
// last byte forced to zero after the call, so a misbehaving bridge cannot run us off the end.
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "platform/veldra/veldra.h"

namespace {

using TrackGetFunction = int (*)(const char* trackedNumber, const char* phoneNumber, char* email,
                                 char* subject, char* messageId, char* references,
                                 void* recorded);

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

  // Each buffer of the size the bridge's contract fills; the time of recording is not used.
  char emailBuffer[kVeldraEMailFieldSize] = {};
  char subjectBuffer[kVeldraEMailFieldSize] = {};
  char messageIdBuffer[kVeldraEMailFieldSize] = {};
  char referencesBuffer[kVeldraReferencesSize] = {};
  unsigned char recorded[16] = {};
  const int found = trackGet(tracked, phoneNumber != nullptr ? phoneNumber : "", emailBuffer,
                             subjectBuffer, messageIdBuffer, referencesBuffer, recorded);
  emailBuffer[sizeof(emailBuffer) - 1] = '\0';
  subjectBuffer[sizeof(subjectBuffer) - 1] = '\0';
  messageIdBuffer[sizeof(messageIdBuffer) - 1] = '\0';
  referencesBuffer[sizeof(referencesBuffer) - 1] = '\0';
  if (found == 0 || emailBuffer[0] == '\0') return false;
  *email = emailBuffer;
  *subject = subjectBuffer;
  *messageId = messageIdBuffer;
  *references = referencesBuffer;
  WriteDebugLog("SMSEMailLookupEMail", referencesBuffer);
  return true;
}
