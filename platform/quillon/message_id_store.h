// C++ side of the message-identifier and MMS notification stores (their calls proper are the
// extern "C" ones of quillon.h).
#pragma once

#include <string>

// Closes every cached connection of both stores: at shutdown, and before the integrity check
// renames a database. A store opens its files again at its next call.
void CloseMessageIdStores();

// The tracking folder, ending with "/": [TOLLAN] "MessageIDTrackingDir" ("\" read as "/",
// relative to the program data folder when not absolute), else <program data>/SMPPData/.
std::string MessageIdTrackingDirectory();

// Days a dated database is searched: [TOLLAN] "SMPPDataRetainDays", 0 or empty = 15.
unsigned DatedStoreRetainDays();
