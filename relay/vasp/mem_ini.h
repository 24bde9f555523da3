// A queue entry's INI text held in memory: the VASP workers read an entry's routing file
// whole, query and edit it here, and write it back in one piece; the MM4 acknowledgement
// thread does the same with its companion files.
//
// Subtle: the rules are the entry files' own, not the settings files' (platform/ini): a
// section header is the first line that begins (after blanks) with the bracketed name, so
// "[Recipients2]" never stands for "[Recipients]" and a sender address holding
// "[Recipients]" cannot hide the real section; and a key line must begin with the key and '='
// at once, so a blank before the key or around '=' hides the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

// At most this many characters of a line are looked at; a section name is cut to 510.
constexpr size_t kMemIniLineMax = 1024;
constexpr size_t kMemIniSectionNameMax = 510;

// The whole text of an INI file and whether an edit changed it since it was read.
struct MemIniText {
  std::string text;
  bool dirty = false;
};

// The value of key in section, at most resultSize - 1 characters; defaultText (cut the same
// way) when text is null, or the section or the key line is missing.
std::string MemIniGetString(std::string_view section, std::string_view key, std::string_view defaultText,
                            size_t resultSize, const std::string* text);

// The non-blank lines of section as written (leading blanks kept), in order. Every line taken
// costs its length plus one; a line is taken only while the cost so far plus its length stays
// below resultSize - 1, so a line that does not fit is left out and later shorter lines may
// still be taken. Empty when text is null or the section is missing.
std::vector<std::string> MemIniGetSection(std::string_view section, size_t resultSize, const std::string* text);

// Edits text in place: a missing section is appended ("\r\n[section]\r\n"); a key line found
// is replaced by "key=value\r\n", or removed with its line end when value is empty; a key not
// found is inserted as the section's last line (before the next section's header, or at the
// end after a "\r\n" when the text does not end with a line feed). Nothing happens for a null
// text, or for an empty value whose key is absent. True when the text changed. A key or value
// holding a control byte is refused (false, nothing changed): it would add a line.
bool MemIniSetString(std::string_view section, std::string_view key, std::string_view value, std::string* text);
// The same on an entry's text, setting its dirty flag when the text changed.
bool MemIniSetString(std::string_view section, std::string_view key, std::string_view value, MemIniText* ini);

// Writes the text back as the whole file that claim holds (its path): a complete temporary
// file renamed over it, so a stop in the middle leaves the old text or the new one, never a
// mix. The whole text goes to the debug log (tag "SaveIniData", control bytes escaped). A null
// text does nothing (true). False (debug line) when the file could not be written.
bool SaveIniData(const SharedFile& claim, const std::string* text);
// The same for a path.
bool SaveIniData(const std::string& path, const std::string* text);

// Request builders' write cursor: appends count bytes (nothing for 0), or the text.
void CursorAppendBytes(std::string* cursor, const void* bytes, size_t count);
void CursorAppendString(std::string* cursor, std::string_view text);
