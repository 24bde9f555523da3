// The "mailto:" action: a received text (or a delivery receipt) becomes an e-mail in the
// relay's outbound mail folder, addressed by the action text and its query.
//
// Subtle: the query values are %-decoded, so a texter can put a line break into any of them;
// the mail file writer removes every control byte from header values, which is what keeps a
// "subject=%0D%0ABcc:..." from adding a recipient. The query is read as a form body rather
// than a request line, so a blank written in a keyword's value does not end it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/server/request_params.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/relay_mail_file.h"
#include "gateway/messaging/inbound/relay/mail_relay_settings.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kTwoWayMailTag = "RunMailToAction";
constexpr size_t kMaxMailText = 8191;
constexpr size_t kMaxStatusWord = 50;

// The query of the action, readable by the request-parameter getters.
class MailQuery {
 public:
  explicit MailQuery(std::string_view query) : request_("\r\n\r\n") { request_.append(query); }
  // The decoded value; found (may be null) tells an empty value from an absent one.
  std::string Value(const char* name, bool* found = nullptr) {
    std::string value;
    const bool present = GetRequestParameter(request_.data(), name, &value);
    if (found != nullptr) *found = present;
    return value;
  }

 private:
  std::string request_;
};

// One header of addresses: the first line "Name: address", each later address on a line of
// its own that starts with a blank; an address ended by a comma keeps it.
void WriteAddressHeader(RelayMailFile& mail, std::string_view name, std::string_view list,
                        std::string_view enders) {
  bool first = true;
  while (!list.empty()) {
    const size_t end = list.find_first_of(enders);
    std::string line(list.substr(0, end));
    if (end != std::string_view::npos && list[end] == ',') line += ',';
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (first) {
      mail.Header(name, line);
    } else {
      mail.Continuation(line);
    }
    first = false;
  }
}

// For a status report text ("id:... stat:WORD ..."): the heading that tells the mail's reader
// what happened, else "".
std::string StatusReportHeading(std::string_view data, const std::string& sender) {
  if (!data.starts_with("id:")) return "";
  const size_t stat = data.find("stat:");
  if (stat == std::string_view::npos) return "";
  std::string_view word = data.substr(stat + 5);
  while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
  size_t length = 0;
  while (length < word.size() && length < kMaxStatusWord && static_cast<unsigned char>(word[length]) > 0x20 &&
         word[length] != 0x7F) {
    ++length;
  }
  word = word.substr(0, length);
  if (word.starts_with("DEL")) return "DELIVERED.\r\n\r\nMessage delivered to " + sender;
  if (word.starts_with("ENROUTE")) return "SENT.\r\n\r\nMessage sent to " + sender;
  return "ERROR.\r\n\r\nMessage NOT delivered to " + sender;
}

std::string MimeBoundary() {
  char boundary[64];
  std::snprintf(boundary, sizeof boundary, "---mImE-bOUNdarY-------%08x.%08x",
                static_cast<unsigned>(CurrentPosixTime()), static_cast<unsigned>(timeGetTime()));
  return boundary;
}

// One attachment part for each of the message's files found readable in the inbound
// archive; a name that leads out of the archive is left out.
void WriteAttachments(RelayMailFile& mail, const SmsMessageRecord& record, const std::string& boundary) {
  char archive[kQuillonPathSize];
  if (!GetSMSInArchiveDirectory(archive)) return;
  for (size_t i = 0; i < kSmsAttachFileCount && record.AttachFile[i][0] != '\0'; ++i) {
    const std::string path = archive + ToForwardSlashes(record.AttachFile[i]);
    SharedFile file;
    if (!ResolvedPathInside(path, archive) || OpenForReading(path, &file) != FileStatus::kOk) {
      WriteDebugLogF(kTwoWayMailTag, "Attachment %s not found", EscapeLineValue(record.AttachFile[i]).c_str());
      continue;
    }
    const std::string name = RemoveControlBytes(GetFileNameFromPath(path));
    std::string head = "--" + boundary + "\r\n";
    head += "Content-Type: " + ContentTypeForFile(name) + "; name=\"" + name + "\"\r\n";
    head += "Content-disposition: attachment; filename=\"" + name + "\"\r\n";
    head += "Content-Transfer-Encoding: base64\r\n\r\n";
    mail.Text(head);
    if (!mail.Base64OfFile(file.Fd())) {
      WriteDebugLogF(kTwoWayMailTag, "Unable to read attachment %s", EscapeLineValue(path).c_str());
    }
  }
}

constexpr const char* kPlainTextType = "Content-Type: text/plain; charset=\"utf-8\"\r\n";

}  // namespace

bool RunMailToAction(std::string_view mailto, const SmsMessageRecord& record, bool shortForm,
                     const std::string& replyRoute, const std::string& replySmppOptions) {
  if (mailto.find('@') == std::string_view::npos) {
    const std::string answer = "Invalid e-mail recipient: " + std::string(mailto) +
                               ".  Please specify a valid e-mail address to start the text of your message.";
    BuildSMSReply(record.Sender, record.PhoneNumber, answer, replyRoute, replySmppOptions);
    if (record.RouteName[0] != '\0') SetEventForInterface("SMSOut", record.RouteName);
    return true;
  }

  RelayMailFile mail;
  if (!mail.Create()) {
    WriteDebugLogF(kTwoWayMailTag, "Unable to create a mail file in %sORLIXOUT/", ProgramDataDirectory().c_str());
    return false;
  }

  const size_t queryStart = mailto.find('?');
  const std::string_view addresses = mailto.substr(0, queryStart);
  MailQuery query(queryStart == std::string_view::npos ? std::string_view() : mailto.substr(queryStart + 1));

  std::string text = record.Data;
  if (!shortForm) {
    const std::string heading = StatusReportHeading(record.Data, record.Sender);
    if (!heading.empty()) text = heading + "\r\n\r\n" + text;
  }
  if (text.size() > kMaxMailText) text.resize(kMaxMailText);

  const std::string_view sender(record.Sender);
  mail.Header("From", std::string(sender.substr(0, sender.find('@'))) + "@" +
                          ReadGatewaySetting(kSmsDomainNameSetting).text);
  WriteAddressHeader(mail, "To", addresses, ",?");
  WriteAddressHeader(mail, "To", query.Value("to"), ",&");
  WriteAddressHeader(mail, "Cc", query.Value("cc"), ",&");
  WriteAddressHeader(mail, "Bcc", query.Value("bcc"), ",&");
  // Date, Message-ID and MIME-Version in both forms: a mail without them is refused or
  // mis-threaded by strict servers and readers.
  mail.GeneratedHeaders();
  mail.Header("Subject", query.Value("subject"));
  bool hasReplyTo = false;
  const std::string inReplyTo = query.Value("inreplyto", &hasReplyTo);
  if (hasReplyTo) {
    mail.Header("In-Reply-To", inReplyTo);
    const std::string references = query.Value("references");
    if (!references.empty()) {
      mail.Header("References", references);
      mail.Continuation(inReplyTo);
    } else {
      mail.Header("References", inReplyTo);
    }
  }
  bool hasBody = false;
  std::string body = query.Value("body", &hasBody);
  if (!hasBody) body = text;

  if (!shortForm && record.AttachFile[0][0] != '\0') {
    const std::string boundary = MimeBoundary();
    mail.Header("Content-Type", "multipart/mixed; boundary=\"" + boundary + "\"");
    mail.Text("\r\nThis is the preamble of a MIME multipart message.\r\n\r\n");
    mail.Text("--" + boundary + "\r\n" + kPlainTextType + "\r\n" + body + "\r\n");
    WriteAttachments(mail, record, boundary);
    mail.Text("--" + boundary + "--\r\n");
  } else {
    mail.Text(std::string(kPlainTextType) + "\r\n" + body);
  }

  if (!mail.Publish()) {
    WriteDebugLogF(kTwoWayMailTag, "Unable to store mail file %s", mail.Path().c_str());
    return false;
  }
  WriteDebugLogF(kTwoWayMailTag, "Mail queued as %s", mail.Path().c_str());
  return true;
}
