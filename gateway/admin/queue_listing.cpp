// The listing of queued message files (see queue_listing.h).
#include "gateway/admin/queue_listing.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_set>

#include "foundation/charset/charset.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/log/activity_logs.h"
#include "foundation/records/sms_message_record.h"
#include "foundation/text/templates.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string BaseName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string TimeText(FileTime time) {
  LocalTime local;
  if (!FileTimeToLocalTime(time, &local)) return "0000-00-00 00:00:00";
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day, local.hour,
           local.minute, local.second);
  return text;
}

// The matching files of one folder (one look at each entry); subFolder ("" for the listed
// folder itself) prefixes the kept paths. The folders found are added to subFolders when
// given.
void ListOneFolder(const std::string& folder, const std::string& subFolder, std::string_view pattern,
                   std::string_view companionExtension, MessageListing* listing,
                   std::vector<std::string>* subFolders) {
  const std::string path = subFolder.empty() ? folder : folder + subFolder + "/";
  std::vector<FolderEntry> entries;
  if (!FindFiles(path + "*", &entries)) return;
  std::unordered_set<std::string> companions;
  if (!companionExtension.empty()) {
    const std::string companionPattern = "*" + std::string(companionExtension);
    for (const FolderEntry& entry : entries) {
      if (!entry.isDirectory && MatchFileName(companionPattern, entry.name)) {
        companions.insert(UpperCase(BaseName(entry.name)));
      }
    }
  }
  for (const FolderEntry& entry : entries) {
    if (entry.isDirectory) {
      if (subFolders != nullptr && entry.name != "." && entry.name != "..") subFolders->push_back(entry.name);
      continue;
    }
    if (!MatchFileName(pattern, entry.name)) continue;
    if (!companionExtension.empty() && companions.count(UpperCase(BaseName(entry.name))) == 0) continue;
    ++listing->found;
    if (listing->entries.size() >= kMaxListedMessages) continue;
    listing->entries.push_back(
        {TimeText(entry.creationTime), subFolder.empty() ? entry.name : subFolder + "/" + entry.name});
  }
}

}  // namespace

void ListQueueFolder(const std::string& folder, std::string_view pattern, std::string_view companionExtension,
                     MessageListing* listing) {
  if (folder.empty()) return;
  std::vector<std::string> subFolders;
  ListOneFolder(folder, "", pattern, companionExtension, listing, &subFolders);
  for (const std::string& subFolder : subFolders) {
    ListOneFolder(folder, subFolder, pattern, companionExtension, listing, nullptr);
  }
}

void ListOutboundQueueFiles(MessageListing* listing) {
  char folder[kQuillonPathSize] = "";
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) return;
  ListQueueFolder(folder, "*.REQ", "", listing);
}

void ListVASPQueueFiles(MessageListing* listing) {
  char folder[kQuillonPathSize] = "";
  LocateVASPQDirectory(folder);
  ListQueueFolder(folder, "*.MMS", ".INI", listing);
}

void SortListing(MessageListing* listing) {
  std::stable_sort(listing->entries.begin(), listing->entries.end(), [](const ListingEntry& a, const ListingEntry& b) {
    return strcasecmp(a.time.c_str(), b.time.c_str()) < 0;
  });
}

std::string FormatListDate(int year, int month, int day) {
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  char text[100] = "";
  if (month >= 1 && month <= 12 && strftime(text, sizeof(text), "%B %-d, %Y", &parts) > 0) return text;
  snprintf(text, sizeof(text), "%s %d, %d", month >= 1 && month <= 12 ? kMonthNames[month - 1] : "", day, year);
  return text;
}

std::string FormatListTime(int hour, int minute) {
  char text[20];
  snprintf(text, sizeof(text), "%02d:%02d", hour, minute);
  return text;
}

std::string FormatListDateTime(std::string_view timeText) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  const std::string text(timeText);
  sscanf(text.c_str(), "%d-%d-%d %d:%d", &year, &month, &day, &hour, &minute);
  return FormatListDate(year, month, day) + " - " + FormatListTime(hour, minute);
}

void SlashesToForward(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }
void SlashesToBackslash(std::string& text) { std::replace(text.begin(), text.end(), '/', '\\'); }

std::string ResolveQueueName(const std::string& folder, std::string_view name) {
  if (folder.empty() || name.empty()) return "";
  std::string path = folder;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view component = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (!IsSafeNameComponent(component)) return "";
    const std::string found = ResolveNameInFolder(path, component);
    if (found.empty()) return "";
    if (end == std::string_view::npos) {
      path = found;
      break;
    }
    path = found + "/";
    start = end + 1;
  }
  return ResolvedPathInside(path, folder) ? path : "";
}

void ForEachMessageToDelete(const AdminRequest& request, const std::function<void(const std::string& id)>& remove) {
  if (RequestValue(request.request, "DeleteMsg", 2).empty()) return;
  constexpr unsigned kMaxOccurrences = 10000;
  const size_t size = std::max<size_t>(8192, size_t{request.headerLength} + request.requestLength);
  std::string list;
  for (unsigned n = 1; n <= kMaxOccurrences && GetRequestParameterN(request.request, "DeleteMsg", n, &list, size);
       ++n) {
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string id = list.substr(start, end - start);
      const size_t first = id.find_first_not_of(' ');
      id = first == std::string::npos ? "" : id.substr(first);
      if (!id.empty()) remove(id);
      start = end + 1;
    }
  }
}

void SendQueueAttachment(const AdminRequest& request, const std::string& folder, const std::string& name) {
  const std::string path = folder.empty() ? "" : ResolveQueueName(folder, name);
  const UniqueFd file(path.empty() || path.size() > kAttachmentPathLength ? -1 : OpenArchiveFile(folder, name, nullptr));
  if (!file.Valid()) {
    SendText(request, kPageMissing);
    return;
  }
  std::string type = RequestValue(request.request, "MMSContentType", kContentTypeLength + 1);
  const auto control = std::find_if(type.begin(), type.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  type.erase(control, type.end());
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                             "\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\n\r\n";
  SendAFileWithReadRetry(request.socket, request.tls, file.Get(), header.c_str());
}

void ShowBinaryMessageAsText(SmsMessageRecord* message) {
  if (message->Binary == 0) return;
  std::vector<char> text(sizeof(message->Data), '\0');
  if (IsDCSDefaultAlphabet(message->Dcs)) {
    GSM7ToUTF8String(message->UDH, message->Data, text.data());
  } else if (IsDCSUnicode(message->Dcs)) {
    HexUCS2ToUTF8(message->Data, text.data(), static_cast<unsigned>(text.size() - 1));
  } else {
    return;
  }
  snprintf(message->Data, sizeof(message->Data), "%s", text.data());
  message->Binary = 0;
}

ListingPage PageOfListing(const MessageListing& listing, const AdminRequest& request) {
  const std::string topText = RequestValue(request.request, "TopMsg", 32);
  ListingPage page;
  page.first = topText.empty() ? 0 : strtoul(topText.c_str(), nullptr, 10);
  const size_t count = listing.entries.size();
  if (page.first >= count) page.first = count == 0 ? 0 : (count - 1) / kMessagesPerPage * kMessagesPerPage;
  page.last = std::min(page.first + kMessagesPerPage, count);
  // An empty list is "0 - 0 of 0", never a first message that is not there.
  page.top = std::to_string(count == 0 ? 0 : page.first + 1);
  page.bottom = std::to_string(page.last);
  page.total = std::to_string(listing.found);
  if (page.first != 0) {
    page.prevTop = std::to_string(page.first >= kMessagesPerPage ? page.first - kMessagesPerPage : 0);
  }
  if (page.last < count) page.nextTop = std::to_string(page.first + kMessagesPerPage);
  return page;
}

void ReplacePagingTokens(std::string& line, const ListingPage& page) {
  ReplaceTokenHTMLEscaped(line, "@@TopMessage@@", page.top);
  ReplaceTokenHTMLEscaped(line, "@@BottomMessage@@", page.bottom);
  ReplaceTokenHTMLEscaped(line, "@@TotalMessage@@", page.total);
  ReplaceTokenHTMLEscaped(line, "@@MessagePrevTop@@", page.prevTop);
  ReplaceTokenHTMLEscaped(line, "@@MessageNextTop@@", page.nextTop);
}

std::vector<std::pair<std::string, bool>> PagingConditions(const ListingPage& page) {
  return {{"PrevPage", !page.prevTop.empty()}, {"NextPage", !page.nextTop.empty()}};
}

void SendMessageListPage(
    const AdminRequest& request, const PageTemplate& page, const MessageListing& listing, const ListingPage& shown,
    std::string_view url,
    const std::function<void(size_t from, size_t to, const ListingEntry& entry, PageWriter& out)>& emitRows) {
  TemplateRules rules;
  rules.conditions = PagingConditions(shown);
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("@@BeginMessageList@@") != std::string::npos) {
      const size_t end = FindTemplateLine(page, index + 1, "@@EndMessageList@@");
      for (size_t i = shown.first; i < shown.last; ++i) emitRows(index + 1, end, listing.entries[i], w);
      return end + 1;
    }
    ReplacePagingTokens(line, shown);
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", url);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", url);
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kPageHead, out);
}
