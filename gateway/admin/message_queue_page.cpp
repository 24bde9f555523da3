// "/ADMIN/Q": the messages waiting to be sent (outbound SMS files and the relay's VASP
// queue), oldest first, 100 to a page, with deletion of chosen messages and the MMS-IN
// attachment downloads of the inbox.
//
// Subtle: the queue files are read while the senders and the relay rename and delete them;
// a file that has gone between listing and display gives no row. Every name a request gives
// (DeleteMsg, MMSAttachment) is looked up component by component inside its folder, so it
// can never reach a file outside the queues.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/server/request_params.h"
#include "foundation/records/sms_message_record.h"
#include "foundation/text/string_list.h"
#include "foundation/text/string_map.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/admin/queue_listing.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/routing/route_choice.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kMessageQueuePageTag[] = "ProcessMessageQueueRequest";
constexpr char kQueueUrl[] = "/ADMIN/Q";
constexpr size_t kMaxShownRecipients = 5;
constexpr size_t kMaxVaspEntries = 5;

std::string OutboundQueueFolder() {
  char folder[kQuillonPathSize] = "";
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) return "";
  return folder;
}

std::string VaspQueueFolder() {
  char folder[kQuillonPathSize] = "";
  LocateVASPQDirectory(folder);
  return folder;
}

void DeleteQueuedMessage(const std::string& id) {
  if (FindNoCase(id.c_str(), ".MMS") != nullptr) {
    const std::string path = ResolveQueueName(VaspQueueFolder(), id);
    if (path.empty()) return;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > slash) {
      const std::string ini =
          ResolveNameInFolder(path.substr(0, slash + 1), path.substr(slash + 1, dot - slash - 1) + ".INI");
      if (!ini.empty()) unlink(ini.c_str());
    }
    unlink(path.c_str());
    WriteDebugLogF(kMessageQueuePageTag, "Deleted %s", path.c_str());
    return;
  }
  const std::string path = ResolveQueueName(OutboundQueueFolder(), id);
  if (path.empty()) return;
  unlink(path.c_str());
  WriteDebugLogF(kMessageQueuePageTag, "Deleted %s", path.c_str());
}

// What one VASP queue entry shows, from its .INI companion.
struct VaspRow {
  std::string sender;
  std::string recipients;
  std::string retry;
  std::string vasps;
};

VaspRow ReadVaspRow(const std::string& mmsPath) {
  VaspRow row;
  if (mmsPath.empty()) return row;
  const size_t slash = mmsPath.rfind('/');
  const size_t dot = mmsPath.rfind('.');
  const std::string ini = ResolveNameInFolder(mmsPath.substr(0, slash + 1),
                                              mmsPath.substr(slash + 1, dot - slash - 1) + ".INI");
  if (ini.empty()) return row;
  row.sender = IniGetString(ini, "Routing", "SenderAddress", "").substr(0, 249);
  std::vector<std::pair<std::string, std::string>> lines;
  IniGetSection(ini, "Recipients", &lines);
  std::vector<std::string> recipients;
  size_t vaspEntries = 0;
  for (auto& [key, recipient] : lines) {
    const size_t type = FindNoCase(recipient.c_str(), "/TYPE=") != nullptr
                            ? static_cast<size_t>(FindNoCase(recipient.c_str(), "/TYPE=") - recipient.c_str())
                            : std::string::npos;
    if (type != std::string::npos) {
      const std::string suffix = recipient.substr(type);
      recipient.resize(type);
      if (suffix.size() > 11 && EqualsNoCase(std::string_view(suffix).substr(0, 11), "/TYPE=VASP:") &&
          vaspEntries < kMaxVaspEntries) {
        const std::string vasp = suffix.substr(11);
        if (row.vasps.find(vasp) == std::string::npos) {
          if (!row.vasps.empty()) row.vasps += ",";
          row.vasps += vasp;
          ++vaspEntries;
        }
      }
    }
    recipients.push_back(recipient);
  }
  if (recipients.size() > kMaxShownRecipients) {
    row.recipients = std::to_string(recipients.size()) + " recipients";
  } else {
    for (const std::string& recipient : recipients) {
      if (!row.recipients.empty()) row.recipients += ", ";
      row.recipients += recipient;
    }
  }
  const unsigned retries = static_cast<unsigned>(strtoul(IniGetString(ini, "RetryInfo", "RetryCount", "0").c_str(),
                                                         nullptr, 10));
  if (retries != 0) {
    char text[64];
    snprintf(text, sizeof(text), "Retry - %2u attempt(s)", retries);
    row.retry = text;
    const std::string error = IniGetString(ini, "RetryInfo", "LastErrorInfo", "");
    if (!error.empty()) row.retry += " - " + error;
  }
  IniDropCache(ini);  // queue files are read once; keep them out of the settings cache
  return row;
}

// Emits a copy of line with value in place of token and "<br/>" after it.
void EmitBrokenLine(PageWriter& out, const std::string& line, std::string_view token, std::string_view value) {
  std::string copy = line;
  ReplaceTokenHTMLEscaped(copy, token, value);
  out.EmitLine(copy + "<br/>");
}

void EmitVaspRows(const PageTemplate& page, size_t from, size_t to, const ListingEntry& entry, PageWriter& out) {
  const VaspRow row = ReadVaspRow(ResolveQueueName(VaspQueueFolder(), entry.path));
  WalkTemplate(page, from, to, TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@SENDER@@", row.sender);
    ReplaceTokenHTMLEscaped(line, "@@RECIP@@", row.recipients);
    ReplaceTokenHTMLEscaped(line, "@@SUBMITUSER@@", "");
    ReplaceTokenHTMLEscaped(line, "@@DATETIME@@", FormatListDateTime(entry.time));
    ReplaceTokenHTMLEscaped(line, "@@MESSAGEID@@", entry.path);
    if (line.find("@@ROUTEINFO@@") != std::string::npos) {
      if (!row.retry.empty()) EmitBrokenLine(w, line, "@@ROUTEINFO@@", row.retry);
      ReplaceTokenHTMLEscaped(line, "@@ROUTEINFO@@", row.vasps);
    }
    ReplaceTokenHTMLEscaped(line, "@@MSGTEXT@@", "MMS Message");
    w.EmitLine(line);
    return index + 1;
  });
}

// The route of a queued SMS: the route cache's entry, else the connections that may send it.
std::string RouteInfo(const std::string& id, const SmsMessageRecord& message) {
  std::string route;
  if (StringMapLookup(id.c_str(), route)) return route;
  StringList* candidates = nullptr;
  CheckPreferredRouteMulti(message.SubmitUser, message.Sender, message.PhoneNumber, message.Binary != 0,
                           message.ServiceType, &candidates);
  for (int i = 0; i < StringListCount(candidates); ++i) {
    if (i > 0) route += ",";
    route += StringListGet(candidates, i);
  }
  StringListFree(&candidates);
  return route;
}

void MessageQueuePageEmitSmsRows(const PageTemplate& page, size_t from, size_t to, const ListingEntry& entry, PageWriter& out) {
  const std::string folder = OutboundQueueFolder();
  const UniqueFd file(folder.empty() ? -1 : OpenArchiveFile(folder, entry.path, nullptr));
  if (!file.Valid()) return;
  auto message = std::make_unique<SmsMessageRecord>();
  LoadSMSMessage(file.Get(), message.get());
  const bool binaryAsLoaded = message->Binary != 0;
  ShowBinaryMessageAsText(message.get());
  std::string route;
  bool routeRead = false;
  WalkTemplate(page, from, to, TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@SENDER@@", message->Sender);
    ReplaceTokenHTMLEscaped(line, "@@RECIP@@", message->PhoneNumber);
    ReplaceTokenHTMLEscaped(line, "@@SUBMITUSER@@", message->SubmitUser);
    ReplaceTokenHTMLEscaped(line, "@@DATETIME@@", FormatListDateTime(entry.time));
    ReplaceTokenHTMLEscaped(line, "@@MESSAGEID@@", entry.path);
    if (line.find("@@ROUTEINFO@@") != std::string::npos) {
      if (message->RetryCount != 0) {
        const unsigned count = static_cast<unsigned>(message->RetryCount);
        EmitBrokenLine(w, line, "@@ROUTEINFO@@",
                       "Retry: " + std::to_string(count) + " attempt" + (count == 1 ? "" : "s"));
      }
      if (!routeRead) {
        SmsMessageRecord routed = *message;
        routed.Binary = binaryAsLoaded ? 1 : 0;
        route = RouteInfo(entry.path, routed);
        routeRead = true;
      }
      ReplaceTokenHTMLEscaped(line, "@@ROUTEINFO@@", route);
    }
    if (line.find("@@MSGTEXT@@") != std::string::npos) {
      if (message->Binary != 0 && message->UDH[0] != '\0') EmitBrokenLine(w, line, "@@MSGTEXT@@", message->UDH);
      ReplaceTokenHTMLEscaped(line, "@@MSGTEXT@@", message->Data);
    }
    w.EmitLine(line);
    return index + 1;
  });
}

}  // namespace

void ProcessMessageQueueRequest(const AdminRequest& request) {
  ForEachMessageToDelete(request, DeleteQueuedMessage);

  const std::string attachment = RequestValue(request.request, "MMSAttachment", kAttachmentPathLength + 1);
  if (!attachment.empty()) {
    char folder[kQuillonPathSize] = "";
    SendQueueAttachment(request, GetMMSInDirectory(folder) ? folder : "", attachment);
    return;
  }
  if (IsTrueSetting(RequestValue(request.request, "NoUpdate", 32))) {
    SendText(request, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK");
    return;
  }
  PageTemplate page;
  if (!LoadAdminTemplate("MSGQ.HTM", &page)) {
    SendText(request, kPageMissing);
    return;
  }

  MessageListing listing;
  ListOutboundQueueFiles(&listing);
  ListVASPQueueFiles(&listing);
  SortListing(&listing);
  const ListingPage shown = PageOfListing(listing, request);
  SendMessageListPage(request, page, listing, shown, kQueueUrl,
                      [&](size_t from, size_t to, const ListingEntry& entry, PageWriter& w) {
                        if (FindNoCase(entry.path.c_str(), ".MMS") != nullptr) {
                          EmitVaspRows(page, from, to, entry, w);
                        } else {
                          MessageQueuePageEmitSmsRows(page, from, to, entry, w);
                        }
                      });
}
