// The message references of messages sent through a modem (the TP-MR of each SMS-SUBMIT), kept
// for the status reports that quote them.
#pragma once

#include <string>
#include <string_view>

// Records the reference of a "+CMGS:" reply for the queued message (queue file name,
// submitting user, sender, recipient); the store's result, 0 when nothing was stored.
int TrackModemMessageRef(std::string_view connectionName, std::string_view reply, std::string_view queueFileName,
                         std::string_view user, std::string_view sender, std::string_view recipient);

struct ModemMessageRecord {
  std::string localId;
  std::string user;
  std::string sender;
  std::string recipient;  // in: the report's recipient; out: the stored recipient
};
// Finds the message a status report is about: by identifier text first, then by reference.
bool LookupModemMessageRef(std::string_view connectionName, std::string_view identifier, unsigned reference,
                           ModemMessageRecord* record);
