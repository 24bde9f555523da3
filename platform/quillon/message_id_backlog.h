// Message-identifier records that could not be stored when they were added (a store server
// that is down or hangs, a locked or full disk), kept until they are written: in memory up
// to a bound, beyond it in a file of this machine's private folder, and written, oldest
// first, when the store takes them again. A receipt of a kept id is matched from memory
// meanwhile; one whose record went to the file waits for it as for any late record.
//
// Subtle: while anything is kept, new records are kept behind it instead of written, so a
// later record of a key is never overwritten by an earlier one, and the caller (an SMPP
// window's completion) never waits for a store that has just failed it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/quillon/message_id_records.h"

// Records kept in memory at most; the rest waits in the file.
inline constexpr size_t kKeptMessageIdsInMemory = 50000;

// Keeps records of the store folder for a later write.
void KeepMessageIds(const std::string& folder, std::span<const MessageIdRecord> records);
// True while records wait to be written (in memory or in the file).
bool MessageIdsWaiting();
// The newest record of key kept in memory for the folder.
bool FindKeptMessageId(const std::string& folder, std::string_view key, MessageIdRecord* out);
// Writes what waits, oldest first, until all is written or a write fails; a failed write is
// tried again no sooner than a second later (program clock). Only one caller writes at a
// time; the others return at once. True when nothing waits any more.
bool WriteKeptMessageIds();
// At shutdown: what still waits in memory goes to the file, ahead of what is there.
void SaveKeptMessageIds();
// The file of this machine's kept records: "KEPTIDS.DAT" in the private folder.
std::string KeptMessageIdFile();
// Tests: forgets every kept record (the file is left as it is) and the retry pause.
void ResetKeptMessageIdsForTest();
