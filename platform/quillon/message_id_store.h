// C++ side of the message-identifier and MMS notification stores (their calls proper are the
// extern "C" ones of quillon.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/quillon/message_id_backlog.h"
#include "platform/quillon/message_id_records.h"

// Closes every cached connection of both stores: at shutdown, and before the integrity check
// renames a database. A store opens its files again at its next call.
void CloseMessageIdStores();

// The tracking folder, ending with "/": [TOLLAN] "MessageIDTrackingDir" ("\" read as "/",
// relative to the program data folder when not absolute), else <program data>/SMPPData/.
std::string MessageIdTrackingDirectory();

// Days a dated database is searched: [TOLLAN] "SMPPDataRetainDays", 0 or empty = 15.
unsigned DatedStoreRetainDays();

// Records several ids of one connection at once, each as SMSCMessageIdAdd records one (a
// later record of a key replaces an earlier one; empty keys are left out); the times of the
// add are set here. Records the store cannot take now are kept and written later
// (ProgramMessageIdBacklog); false only when the connection's name cannot name a store.
bool AddMessageIds(const char* connection, std::vector<MessageIdRecord> records);

// Ids of one connection whose messages are about to count as sent, prepared as AddMessageIds
// prepares them.
struct PendingMessageIds {
  std::string folder;
  std::vector<MessageIdRecord> records;
  bool journaled = false;
};
// Writes the ids ahead into this thread's journal (a crash then leaves them there for the
// next start to write), so the caller may finish their messages before the store has them;
// where no journal can be written they are added at once, as AddMessageIds adds them.
PendingMessageIds JournalMessageIds(const char* connection, std::vector<MessageIdRecord> records);
// Adds journaled ids (kept when the store cannot take them) and empties the journal.
void AddPendingMessageIds(PendingMessageIds& pending);

// Claims a delivery receipt of the connection, (SMS centre id, status) for the receipt file
// owner (ClaimReceiptRecord in the connection's store folder). A name that cannot name a
// store claims nothing and counts as first.
ReceiptClaim ClaimConnectionReceipt(const char* connection, std::string_view smscId,
                                    std::string_view status, std::string_view owner);

// The records this program's store could not take yet: "KEPTIDS.DAT" in the private folder
// beyond the memory's bound. The receipt threads look at it, the inbound workers write it,
// shutdown saves it.
MessageIdBacklog& ProgramMessageIdBacklog();
