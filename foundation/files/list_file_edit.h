// Editing distribution lists and address books (<program data>/DLists/...): every editor
// (the web pages, the 2-way "dlistadd:"/"dlistremove:" actions, the relay) holds an
// exclusive flock on the file from its first read to its last write, so edits of one file
// never interleave, and works on the whole text.
//
// Subtle: the lock is a claim on the file itself, not a mutex of this program, because the
// relay edits the same files. A file emptied by an edit is deleted while still locked; a
// holder that was waiting for it then finds the name gone or replaced and opens it again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files/files.h"

// The folder of the lists: <program data>/DLists/, or with an owner (not empty) its own
// folder below, named in lower case. Empty when the owner is no plain name.
std::string DistributionListFolder(std::string_view owner = "");

// The file fileName in folder, locked: found exactly, then in any letter case; created (with
// its folders) when create is set and it is missing. kNotFound when it is missing and create
// is not set; kError when fileName is no plain name; kInUse when the lock stayed taken.
FileStatus OpenDistributionListLocked(const std::string& folder, std::string_view fileName, bool create,
                                      SharedFile* list);

// The whole text of the locked file from its first byte; false on a read error.
bool ReadDistributionListText(const SharedFile& list, std::string* text);

// Writes after over before from the first byte that differs and cuts the file to its size;
// a changed text left without any line (nothing after the byte-order mark) deletes the file
// instead. An unchanged text writes nothing.
// False when the file could not be written.
bool StoreDistributionListText(const SharedFile& list, const std::string& before, const std::string& after);

// One line of a list text: where it starts, where its text ends (before CR LF) and where the
// next one starts.
struct ListLine {
  size_t start = 0;
  size_t textEnd = 0;
  size_t next = 0;
  std::string_view Text(const std::string& text) const {
    return std::string_view(text).substr(start, textEnd - start);
  }
};

// Where the first line starts: after the UTF-8 byte-order mark when the text has one.
size_t FirstListLineStart(const std::string& text);
// The line at or after from; false at the end of the text.
bool NextListLine(const std::string& text, size_t from, ListLine* line);
// A line's number: its text before the first blank.
std::string_view ListLineNumber(std::string_view line);
// The first line whose number equals number (ASCII case ignored); false when none.
bool FindListLineByNumber(const std::string& text, std::string_view number, ListLine* line);
// Removes the line with its line end.
void EraseListLine(std::string* text, const ListLine& line);
// Appends line with CR LF (after a line end added to a last line that has none).
void AppendListLine(std::string* text, std::string_view line);
// True when the text holds no line (at most the byte-order mark).
bool ListTextIsEmpty(const std::string& text);
