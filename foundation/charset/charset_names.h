// Charset names to Windows code page numbers: the small fixed table searched as text, then
// the charset database that stands where the system's MIME database stood (the names the
// mail and web world and glibc iconv use, with aliases).
//
// Subtle: the fixed table is searched as text, "name=" anywhere in it, so the tail of a
// listed name finds that entry ("ascii" gives 1252 through "us-ascii", the empty name the
// first entry); the database, by contrast, matches whole names only.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Longest name GetCodePageForCharset accepts; a longer one gives 0.
constexpr size_t kMaxCharsetNameLength = 477;
// Aliases followed in the database before giving up (the next one gives 0).
constexpr unsigned kMaxCharsetAliases = 10;

// The code page of a charset name (case ignored), 0 when it is unknown or too long.
// Callers test for "utf-8" themselves and convert only when the result is not 0.
unsigned GetCodePageForCharset(const char* name);

// One entry of a charset database: either an alias naming another entry, or a code page.
struct CharsetDatabaseEntry {
  const char* name;
  const char* alias;  // null when the entry holds the code page itself
  unsigned codePage;  // 0: the entry has none
};

// The built-in database the lookup uses after the fixed table.
std::span<const CharsetDatabaseEntry> BuiltInCharsetDatabase();

// Looks a name up in a database (whole name, case ignored), following at most
// kMaxCharsetAliases aliases; 0 for a missing name, a broken or too long chain.
unsigned LookUpCharsetDatabase(std::span<const CharsetDatabaseEntry> database,
                               std::string_view name);
