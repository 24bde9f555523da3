// The inbox page: received SMS and MMS, newest first, 100 to a page, with sender (and its
// address-book name), time and content; the parts of an MMS for its links; deletion.
// Administrator mode ("/ADMIN/INBOX") shows the SMS-IN and MMS-IN folders, user mode
// ("/INBOX") the account's queue folder and its MMS mailbox.
//
// Subtle: everything shown comes from senders outside, so every value is HTML-escaped and
// the attachment links carry URL-encoded names; a part is served so that it can never run
// script in the viewer's session. Names from requests are looked up component by component
// inside their folder, never outside it.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/distribution_lists.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_message_record.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/admin/admin_page.h"
#include "gateway/admin/inbox_summary.h"
#include "gateway/admin/queue_listing.h"
#include "gateway/messaging/file/message_file.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kInboxPageTag[] = "ProcessInboxRequest";
constexpr size_t kMaxSenderLength = 149;

// The folders of one mode; an empty folder lists nothing.
struct InboxFolders {
  bool admin = true;
  std::string account;  // user mode
  std::string smsFolder, mmsFolder;
  std::string url;     // "@@PostURL@@" and "@@QuitURL@@"
  std::string prefix;  // of the attachment links
};

InboxFolders FoldersOf(const char* account) {
  InboxFolders folders;
  char folder[kQuillonPathSize] = "";
  if (account == nullptr || account[0] == '\0') {
    if (GetSMSInDirectory(folder)) folders.smsFolder = folder;
    if (GetMMSInDirectory(folder)) folders.mmsFolder = folder;
    folders.url = "/ADMIN/INBOX";
    folders.prefix = "/ADMIN";
    return folders;
  }
  folders.admin = false;
  folders.account = account;
  if (GetUserQueueDirectory(folder, account)) folders.smsFolder = folder;
  if (GetUserMMSQDirectory(folder, account)) folders.mmsFolder = folder;
  folders.url = "/INBOX";
  return folders;
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  text = SkipBlanks(text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsMmsEntry(std::string_view path) {
  const std::string text(path);
  return FindNoCase(text.c_str(), ".RFC") != nullptr || FindNoCase(text.c_str(), ".HDR") != nullptr;
}

// The name without its last extension.
std::string WithoutExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

// A companion of a resolved file: the same name with another extension, "" when absent.
std::string Companion(const std::string& path, const char* extension) {
  const std::string base = WithoutExtension(path);
  const size_t slash = base.rfind('/');
  return ResolveNameInFolder(base.substr(0, slash + 1), base.substr(slash + 1) + extension);
}

void DeleteInboxMessage(const InboxFolders& folders, const std::string& id) {
  const char* mmsExtension = folders.admin ? ".HDR" : ".RFC";
  if (FindNoCase(id.c_str(), mmsExtension) != nullptr) {
    const std::string path = ResolveQueueName(folders.mmsFolder, id);
    if (path.empty()) return;
    unlink(path.c_str());
    if (!folders.admin) {
      const std::string summary = Companion(path, ".HDR");
      if (!summary.empty()) unlink(summary.c_str());
    }
    const std::string parts = folders.admin ? WithoutExtension(path) : Companion(path, ".DEC");
    if (!parts.empty() && IsDirectory(parts)) DeleteDirectoryTree(parts.c_str());
    WriteDebugLogF(kInboxPageTag, "Deleted %s", path.c_str());
    return;
  }
  const std::string path = ResolveQueueName(folders.smsFolder, id);
  if (path.empty()) return;
  unlink(path.c_str());
  WriteDebugLogF(kInboxPageTag, "Deleted %s", path.c_str());
}

// The listings of the two modes: SMS-IN files whose last extension is ".IN" or ".SMS" and the
// summaries of MMS-IN; the user's queued SMS and the messages of the user's mailbox.
void ListSMSInFiles(const InboxFolders& folders, MessageListing* listing) {
  ListQueueFolder(folders.smsFolder, "*.IN", "", listing);
  ListQueueFolder(folders.smsFolder, "*.SMS", "", listing);
}
void ListMMSInFiles(const InboxFolders& folders, MessageListing* listing) {
  ListQueueFolder(folders.mmsFolder, "*.HDR", "", listing);
}
void ListUserQueueFiles(const InboxFolders& folders, MessageListing* listing) {
  ListQueueFolder(folders.smsFolder, "*.REQ", "", listing);
}
void ListUserMMSQFiles(const InboxFolders& folders, MessageListing* listing) {
  CleanUserMMSQDirectory(folders.mmsFolder);
  ListQueueFolder(folders.mmsFolder, "*.RFC", "", listing);
}

MessageListing ListInbox(const InboxFolders& folders) {
  MessageListing listing;
  if (folders.admin) {
    ListSMSInFiles(folders, &listing);
    ListMMSInFiles(folders, &listing);
  } else {
    ListUserQueueFiles(folders, &listing);
    ListUserMMSQFiles(folders, &listing);
  }
  SortListing(&listing);
  std::reverse(listing.entries.begin(), listing.entries.end());  // newest first
  return listing;
}

// The sender with its address-book name; administrator mode reads only the shared book.
std::string SenderWithName(const InboxFolders& folders, const std::string& sender) {
  std::string name;
  if (!LookupDistributionListName(sender.c_str(), folders.admin ? nullptr : folders.account.c_str(), &name)) {
    return sender;
  }
  return sender + " - " + name;
}

// The tokens every block line of a message gets.
void ReplaceMessageTokens(std::string& line, const InboxFolders& folders, const std::string& sender,
                          const ListingEntry& entry) {
  ReplaceToken(line, "'@@SENDER@@'", "'" + HTMLEscapeValue(sender) + "'");
  if (line.find("@@SENDER@@") != std::string::npos) {
    ReplaceTokenHTMLEscaped(line, "@@SENDER@@", SenderWithName(folders, sender));
  }
  ReplaceTokenHTMLEscaped(line, "@@DATETIME@@", FormatListDateTime(entry.time));
  ReplaceTokenHTMLEscaped(line, "@@MESSAGEID@@", entry.path);
}

// One content line of a summary as page text (already HTML), "" when it shows nothing.
std::string ContentOfSummaryLine(const InboxFolders& folders, std::string_view line) {
  if (StartsWithNoCase(line, "Subject:")) {
    const std::string subject(TrimBlanks(line.substr(8)));
    if (subject.empty() || EqualsNoCase(subject, "no subject") || EqualsNoCase(subject, "(no subject)") ||
        EqualsNoCase(subject, "Multimedia Message")) {
      return "";
    }
    return HTMLEscapeValue(subject) + "<br/>";
  }
  constexpr std::string_view kLocation = "X-SarvoMMS-Content-Location:";
  if (!StartsWithNoCase(line, kLocation)) return "";
  const std::string value(TrimBlanks(line.substr(kLocation.size())));
  const size_t semicolon = value.find(';');
  if (semicolon == std::string::npos) return "";
  std::string path = value.substr(0, semicolon);
  SlashesToForward(path);
  std::string type = value.substr(semicolon + 1);
  const size_t parameters = type.find(';');
  const std::string bareType = parameters == std::string::npos ? type : type.substr(0, parameters);
  if (StartsWithNoCase(bareType, "text/")) {
    const std::string file = ResolveQueueName(folders.mmsFolder, path);
    SharedFile part;
    std::string bytes;
    if (file.empty() || OpenForReading(file, &part) != FileStatus::kOk || !ReadWholeFileContents(part.Fd(), &bytes)) {
      return "";
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return HTMLEscapeValue(bytes) + "<br/>";
  }
  if (StartsWithNoCase(bareType, "application/smil")) return "";
  const size_t slash = path.find('/');
  const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string link = folders.prefix + "/INBOX/" + URLEncodeValue(fileName) +
                           "?MMSContentType=" + URLEncodeValue(type) + "&MMSAttachment=" + URLEncodeValue(path);
  const std::string href = HTMLEscapeValue(link);
  if (StartsWithNoCase(bareType, "image/")) {
    return "<a href='" + href + "'><img src='" + href + "' class='imgStyle'></a><br/>";
  }
  return "<a href='" + href + "'>" + HTMLEscapeValue(fileName) + "</a><br/>";
}

void EmitMmsRows(const PageTemplate& page, size_t from, size_t to, const InboxFolders& folders,
                 const ListingEntry& entry, PageWriter& out) {
  std::string summaryPath;
  if (folders.admin) {
    summaryPath = ResolveQueueName(folders.mmsFolder, entry.path);
  } else {
    const std::string rfc = ResolveQueueName(folders.mmsFolder, entry.path);
    if (rfc.empty()) return;
    const SummaryState state =
        EnsureMessageSummary(folders.mmsFolder, rfc, ReadGatewaySetting(OrlixDomainNameSetting()).text);
    if (state == SummaryState::kFailed) return;
    if (state == SummaryState::kReady) summaryPath = Companion(rfc, ".HDR");
  }
  std::vector<std::string> lines;
  if (!summaryPath.empty()) {
    SharedFile summary;
    if (OpenForReading(summaryPath, &summary) != FileStatus::kOk) return;
    char line[kMaxFileLineLength + 1];
    while (ReadFileLine(summary.Fd(), line, sizeof line)) lines.emplace_back(line);
  } else if (folders.admin) {
    return;
  }
  std::string sender;
  for (const std::string& line : lines) {
    if (!StartsWithNoCase(line, "From:")) continue;
    sender = std::string(SkipBlanks(std::string_view(line).substr(5))).substr(0, kMaxSenderLength);
    const char* type = FindNoCase(sender.c_str(), "/TYPE=");
    if (type != nullptr) sender.resize(static_cast<size_t>(type - sender.c_str()));
    break;
  }
  WalkTemplate(page, from, to, TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceMessageTokens(line, folders, sender, entry);
    if (line.find("@@MSGTEXT@@") != std::string::npos) {
      for (const std::string& summaryLine : lines) {
        const std::string content = ContentOfSummaryLine(folders, summaryLine);
        if (content.empty()) continue;
        std::string copy = line;
        ReplaceToken(copy, "@@MSGTEXT@@", content);
        w.EmitLine(copy);
      }
      return index + 1;
    }
    w.EmitLine(line);
    return index + 1;
  });
}

void EmitSmsRows(const PageTemplate& page, size_t from, size_t to, const InboxFolders& folders,
                 const ListingEntry& entry, PageWriter& out) {
  const UniqueFd file(folders.smsFolder.empty() || ResolveQueueName(folders.smsFolder, entry.path).empty()
                          ? -1
                          : OpenArchiveFile(folders.smsFolder, entry.path, nullptr));
  if (!file.Valid()) return;
  auto message = std::make_unique<SmsMessageRecord>();
  LoadSMSMessage(file.Get(), message.get());
  ShowBinaryMessageAsText(message.get());
  const std::string sender = message->Sender;
  WalkTemplate(page, from, to, TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceMessageTokens(line, folders, sender, entry);
    if (line.find("@@MSGTEXT@@") != std::string::npos) {
      if (message->Binary != 0 && message->UDH[0] != '\0') {
        std::string copy = line;
        ReplaceTokenHTMLEscaped(copy, "@@MSGTEXT@@", message->UDH);
        w.EmitLine(copy + "<br/>");
      }
      ReplaceTokenHTMLEscaped(line, "@@MSGTEXT@@", message->Data);
    }
    w.EmitLine(line);
    return index + 1;
  });
}

bool LoadInboxTemplate(const InboxFolders& folders, PageTemplate* page) {
  if (folders.admin) return LoadAdminTemplate("INBOX.HTM", page);
  const std::string path = ResolveNameInFolder(ProgramFilesFolder(ProgramFiles::kPageTemplates), "INBOX.HTM");
  return !path.empty() && LoadPageTemplate(path, page);
}

}  // namespace

void ProcessInboxRequest(int socket, void* tls, const char* account, char* request, unsigned headerLength,
                         unsigned requestLength) {
  const AdminRequest inbox{socket, tls, request, headerLength, requestLength, ""};
  const InboxFolders folders = FoldersOf(account);
  // The administrator's inbox is guarded by the administration's dispatcher; the account's own
  // inbox deletes on a GET as well, so another site may not send the account's browser here.
  if (!folders.admin && IsCrossSiteRequest(request, tls != nullptr)) {
    SendCrossSiteRefused(inbox, kInboxPageTag);
    return;
  }
  ForEachMessageToDelete(inbox, [&](const std::string& id) { DeleteInboxMessage(folders, id); });

  const std::string attachment = RequestValue(request, "MMSAttachment", kAttachmentPathLength + 1);
  if (!attachment.empty()) {
    SendQueueAttachment(inbox, folders.mmsFolder, attachment);
    return;
  }
  if (IsTrueSetting(RequestValue(request, "NoUpdate", 32))) {
    SendText(inbox, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK");
    return;
  }
  PageTemplate page;
  if (!LoadInboxTemplate(folders, &page)) {
    SendText(inbox, kPageMissing);
    return;
  }
  const MessageListing listing = ListInbox(folders);
  const ListingPage shown = PageOfListing(listing, inbox);
  SendMessageListPage(inbox, page, listing, shown, folders.url,
                      [&](size_t from, size_t to, const ListingEntry& entry, PageWriter& w) {
                        if (IsMmsEntry(entry.path)) {
                          EmitMmsRows(page, from, to, folders, entry, w);
                        } else {
                          EmitSmsRows(page, from, to, folders, entry, w);
                        }
                      });
}
