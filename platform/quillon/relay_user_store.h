// The relay's user database: 512-byte user records keyed by phone number (letter case
// ignored, the order of the administration lists), listed in ascending phone number order,
// found by phone number or by alias. One SQLite file (ORLIXUsers.DB); both programs reach it
// through this code: the relay's ORLIXDLL calls directly, the SQL bridge module through its
// sqlORLIX* entry points. The caller names the file (it reads no settings).
//
// Subtle: with the cache on, every read first asks SQLite whether any connection, of this
// program or the other, committed since the records were loaded (PRAGMA data_version on a
// connection of the cache's own) and whether the file was replaced, so a cached read is
// never older than the last change. The NOCASE collation folds ASCII letters only and then
// compares bytes, shorter first: the order of CompareUserNames.
#pragma once

#include <string>
#include <string_view>

// The record: the phone number (the key) in bytes 0-50 and the alias in 51-101, each ending
// with a zero byte; the rest belongs to the callers.
constexpr unsigned kOrlixUserRecordSize = 512;
constexpr unsigned kOrlixPhoneNumberOffset = 0;
constexpr unsigned kOrlixPhoneNumberSize = 51;
constexpr unsigned kOrlixAliasOffset = 51;
constexpr unsigned kOrlixAliasSize = 51;

// The database's name in its folder.
inline constexpr char kOrlixUserStoreName[] = "ORLIXUsers.DB";

// Makes the store (folder, file and table, owner-only) when missing; false when it cannot.
bool RelayUserStoreEnsure(const std::string& path);

// A listing handle: the records by 0-based index in ascending order. One thread at a time
// uses a handle; handles are checked before use, so a stale one is refused.
void* RelayUserStoreOpenList(const std::string& path);
bool RelayUserStoreGetRecord(void* handle, unsigned index, unsigned char* record);
void RelayUserStoreCloseList(void* handle);

// Number of users (0 when the store cannot be read).
int RelayUserStoreCount(const std::string& path);
// The record of a phone number into record (kOrlixUserRecordSize bytes).
bool RelayUserStoreFind(const std::string& path, std::string_view phone, unsigned char* record);
// The 0-based listing index of a phone number, -1 when absent.
int RelayUserStoreFindPosition(const std::string& path, std::string_view phone);
// The owner of an alias (the lowest phone number that carries it), into phone.
bool RelayUserStoreFindAlias(const std::string& path, std::string_view alias, std::string* phone);
// Adds the record, or replaces the one of its phone number. Refused: an empty phone number,
// or a phone number or alias without its zero byte inside its field.
bool RelayUserStoreAdd(const std::string& path, const unsigned char* record);
// Removes a phone number's record; false when there was none.
bool RelayUserStoreDelete(const std::string& path, std::string_view phone);

// The record cache on or off (process-wide).
void RelayUserStoreEnableCache(bool enable);
// Closes the store's idle connections; with the cache on, reads the records again now when
// the database changed.
void RelayUserStoreYield(const std::string& path);
