// The listing of queued message files that the message queue page shows (and the inbox pages
// reuse): the folder walk one level deep, the entries with their creation times, the sort
// oldest first, and the date and time texts of a list line.
//
// Subtle: at most kMaxListedMessages entries are kept, but every matching file is counted,
// so the total shown stays true on a queue that has grown beyond what one page can sort.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kMaxListedMessages = 100000;
inline constexpr size_t kMessagesPerPage = 100;

// One queued file: its creation time as local "YYYY-MM-DD hh:mm:ss" and its path relative to
// the listed folder ("sub/name" or "name", '/' separated: the message id).
struct ListingEntry {
  std::string time;
  std::string path;
};

struct MessageListing {
  std::vector<ListingEntry> entries;  // at most kMaxListedMessages
  size_t found = 0;                   // every matching file, also beyond the kept ones
};

// Adds the files of folder and of each of its sub-folders (one level, folders themselves
// skipped) whose names match pattern. With companionExtension (".INI") a file counts only
// when a file of the same base name with that extension lies beside it.
void ListQueueFolder(const std::string& folder, std::string_view pattern, std::string_view companionExtension,
                     MessageListing* listing);
// The outbound SMS queue ("*.REQ") and the relay's VASP queue ("*.MMS" with ".INI").
void ListOutboundQueueFiles(MessageListing* listing);
void ListVASPQueueFiles(MessageListing* listing);
// Oldest first (by the time text, ASCII case ignored; files of one second keep their walk
// order).
void SortListing(MessageListing* listing);

// "December 15, 2026" in the process locale's month names (English without one).
std::string FormatListDate(int year, int month, int day);
// "21:05".
std::string FormatListTime(int hour, int minute);
// The list line's "date - time" of an entry's time text.
std::string FormatListDateTime(std::string_view timeText);

// '\' to '/' and back, in place.
void SlashesToForward(std::string& text);
void SlashesToBackslash(std::string& text);
