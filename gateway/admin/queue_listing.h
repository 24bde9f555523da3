// The listing of queued message files that the message queue page shows (and the inbox pages
// reuse): the folder walk one level deep, the entries with their creation times, the sort
// oldest first, and the date and time texts of a list line.
//
// Subtle: at most kMaxListedMessages entries are kept, but every matching file is counted,
// so the total shown stays true on a queue that has grown beyond what one page can sort.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/admin/admin_page.h"

struct SmsMessageRecord;

inline constexpr size_t kMaxListedMessages = 100000;
inline constexpr size_t kMessagesPerPage = 100;
inline constexpr size_t kContentTypeLength = 149;
inline constexpr size_t kAttachmentPathLength = 260;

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

// The path of a relative name inside folder ('/' and '\' separate components, each looked up
// exactly, then ignoring case), or "" when it is not a plain relative name, is missing or
// would lead outside the folder.
std::string ResolveQueueName(const std::string& folder, std::string_view name);
// Calls remove for every message id of the request's "DeleteMsg" parameters: each occurrence
// (a form of check boxes sends one per ticked row) holds ids separated by commas.
void ForEachMessageToDelete(const AdminRequest& request, const std::function<void(const std::string& id)>& remove);
// Answers with the file name of folder (404 line when it is missing or outside the folder)
// under the request's "MMSContentType". The reply may not run script in the administrator's
// session whatever the type says.
void SendQueueAttachment(const AdminRequest& request, const std::string& folder, const std::string& name);
// A binary message whose data coding is the GSM default alphabet or UCS-2 becomes text.
void ShowBinaryMessageAsText(SmsMessageRecord* message);

// The page of a sorted listing that the request's "TopMsg" asks for: first and last (not
// included) index, and the texts of the paging tokens.
struct ListingPage {
  size_t first = 0, last = 0;
  std::string top, bottom, total, prevTop, nextTop;
};
ListingPage PageOfListing(const MessageListing& listing, const AdminRequest& request);
// "@@TopMessage@@", "@@BottomMessage@@", "@@TotalMessage@@", "@@MessagePrevTop@@" and
// "@@MessageNextTop@@" of a line.
void ReplacePagingTokens(std::string& line, const ListingPage& page);
// The "PrevPage" and "NextPage" conditions of the template.
std::vector<std::pair<std::string, bool>> PagingConditions(const ListingPage& page);
// Sends a message list page: the block between "@@BeginMessageList@@" and "@@EndMessageList@@"
// once per shown entry (emitRows writes one entry's rows from the template lines [from, to)),
// and on every other line the paging tokens and url as "@@PostURL@@" and "@@QuitURL@@".
void SendMessageListPage(
    const AdminRequest& request, const PageTemplate& page, const MessageListing& listing, const ListingPage& shown,
    std::string_view url,
    const std::function<void(size_t from, size_t to, const ListingEntry& entry, PageWriter& out)>& emitRows);
