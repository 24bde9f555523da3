// What the bridge's stores share: where their files live, argument checks, column reading
// and the clock of expiry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"

namespace veldra {

// The folders of the stores, each ending with "/"; "" when the program gives no data folder.
// The tracking folder is QUILLON's: [TOLLAN] "MessageIDTrackingDir", else <data>/SMPPData/.
std::string TrackingFolder();
// The relay's data folder: [ORLIX] "DataDir", else <data>/ORLIXDATA/.
std::string RelayDataFolder();
// The folder of the relay's user database: [ORLIX] "ORLIXUsersDir", else the data folder.
std::string RelayUsersFolder();
// Days the tracking folder keeps its data ([TOLLAN] "SMPPDataRetainDays", 15 by default).
unsigned TrackingRetainDays();

// The text when it is not null and fits size bytes with its zero; never reads past size.
std::optional<std::string_view> TextArgument(const char* text, size_t size);
// As TextArgument, with null read as "".
std::optional<std::string_view> OptionalTextArgument(const char* text, size_t size);
// Copies value into out of size bytes, cut and zero-terminated; nothing when out is null.
void CopyOut(std::string_view value, char* out, size_t size);

// The program's wall clock as a file time, and a time so many days before it.
FileTime Now();
FileTime DaysBefore(FileTime time, unsigned days);
// Runs purge (a DELETE whose ?1 is the cutoff) on the store at most once an hour (program
// clock) per store file, so expired rows go without a delete on every add.
void PurgeWhenDue(DatedDatabase& db, const char* purge, FileTime cutoff);

}  // namespace veldra
