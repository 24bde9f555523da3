// The relay's message store as the gateway writes into it: each MMS it composes or is given
// ready is kept as <[ORLIX] DataDir>/YYYYMMDD/HH/<8 hex digits>a.MMS (local date and hour).
//
// Subtle: the store may lie on another volume than the TEMP folder, so a move that rename
// cannot do is a copy that is flushed to disk before the source goes.
#pragma once

#include <string>

// Moves the file into a new name of the store (folders made as needed); true with its path.
bool MoveIntoMessageStore(const std::string& source, std::string* stored);
// Moves or renames, replacing the target; across volumes a copy, fsync and unlink.
bool MoveFileReplacing(const std::string& source, const std::string& target);
