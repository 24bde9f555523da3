// Message references of messages sent through a modem, for the status reports that quote them.
#include "gateway/smsc/pdu/modem_refs.h"

#include <cstdio>
#include <string>

#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kNumberTail = 8;
constexpr size_t kLongestLocalId = 249;

std::string NumberTail(std::string_view number) {
  return std::string(number.size() > kNumberTail ? number.substr(number.size() - kNumberTail) : number);
}

std::string ReferenceKey(unsigned reference, std::string_view recipient) {
  char head[8];
  std::snprintf(head, sizeof(head), "%02X-", reference & 0xFF);
  return head + NumberTail(recipient);
}

bool Find(std::string_view connection, const std::string& key, ModemMessageRecord* record) {
  char localId[kMessageIdFieldSize] = "", user[kMessageIdFieldSize] = "", sender[kMessageIdFieldSize] = "";
  char recipient[kMessageIdFieldSize] = "";
  record->recipient.copy(recipient, kMessageIdFieldSize - 1);
  if (SMSCMessageIdGet(std::string(connection).c_str(), key.c_str(), localId, user, sender, recipient) == 0) return false;
  record->localId = localId;
  record->user = user;
  record->sender = sender;
  record->recipient = recipient;
  return true;
}

}  // namespace

int TrackModemMessageRef(std::string_view connectionName, std::string_view reply, std::string_view queueFileName,
                         std::string_view user, std::string_view sender, std::string_view recipient) {
  std::string localId(queueFileName.substr(0, queueFileName.find('.')));
  if (localId.size() > kLongestLocalId) localId.resize(kLongestLocalId);
  const std::string text(reply);
  const char* after = FindAfterNoCase(text.c_str(), "+CMGS:");
  if (after == nullptr) return 0;
  while (*after == ' ') ++after;
  unsigned reference = 0;
  bool digits = false;
  while (*after >= '0' && *after <= '9' && reference <= 255) reference = reference * 10 + (*after++ - '0'), digits = true;
  if (!digits || reference == 0 || reference > 255) return 0;
  return SMSCMessageIdAdd(std::string(connectionName).c_str(), ReferenceKey(reference, recipient).c_str(),
                          localId.c_str(), std::string(user).c_str(), std::string(sender).c_str(),
                          std::string(recipient).c_str());
}

bool LookupModemMessageRef(std::string_view connectionName, std::string_view identifier, unsigned reference,
                           ModemMessageRecord* record) {
  const std::string tail = NumberTail(record->recipient);
  if (!identifier.empty() && Find(connectionName, std::string(identifier) + "-" + tail, record)) return true;
  if ((reference & 0xFF) != 0 && Find(connectionName, ReferenceKey(reference, tail), record)) return true;
  return false;
}
