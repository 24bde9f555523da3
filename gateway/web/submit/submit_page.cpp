// The answer page after a submission: the operator's SUBMITOK.HTM template, or the built-in
// page, with the link back and one line per queued file.
//
// Subtle: the link and the file lines come from the request (ContinueURL, recipients), so
// they are always inserted HTML-escaped, in the template as in the built-in page.
#include <cstdio>
#include <string>

#include "foundation/files/file_helpers.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/string_list.h"
#include "foundation/text/templates.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/files/files.h"
#include "platform/files/watched_names.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kContinueToken[] = "@@ContinueURL@@";
constexpr char kSubmitInfoToken[] = "@@SubmitInfo@@";
constexpr size_t kTemplateLineSize = 2048;  // lines up to 2047 characters

bool HasToken(const std::string& line, const char* token) {
  std::string replaced = line;
  ReplaceTokenHTMLEscaped(replaced, token, "");
  return replaced != line;
}

// The template's lines with the tokens filled in; false when there is no template.
bool BuildPageFromTemplate(const UrlSubmission& submission, const std::string& link,
                           std::string* body) {
  const std::string path = ResolveNameInWatchedFolder(ProgramFilesFolder(ProgramFiles::kPageTemplates), "SUBMITOK.HTM");
  if (path.empty()) return false;
  SharedFile file;
  if (OpenForReading(path, &file) != FileStatus::kOk) return false;
  StringList* info = submission.submitInfo;
  const int entries = StringListCount(info);
  char buffer[kTemplateLineSize];
  while (ReadFileLine(file.Fd(), buffer, sizeof(buffer))) {
    std::string line = buffer;
    if (HasToken(line, kSubmitInfoToken)) {
      for (int i = 0; i < entries; ++i) {
        std::string copy = line;
        ReplaceTokenHTMLEscaped(copy, kSubmitInfoToken, StringListGet(info, i));
        *body += copy;
        *body += "\r\n";
      }
      continue;
    }
    ReplaceTokenHTMLEscaped(line, kContinueToken, link);
    *body += line;
    *body += "\r\n";
  }
  return true;
}

std::string BuildBuiltInPage(const UrlSubmission& submission, const std::string& link) {
  std::string body =
      "<HTML>\r\n<HEAD><TITLE>Message Submitted</TITLE></HEAD>\r\n<BODY>\r\n"
      "<p>Message Submitted<p>\r\n";
  std::string anchor = "<a href=\"@@ContinueURL@@\">Continue</a>\r\n";
  ReplaceTokenHTMLEscaped(anchor, kContinueToken, link);
  body += anchor;
  StringList* info = submission.submitInfo;
  const int entries = StringListCount(info);
  for (int i = 0; i < entries; ++i) {
    body += HTMLEscapeValue(StringListGet(info, i));
    body += "\r\n";
  }
  body += "<p>\r\n</BODY></HTML>\r\n";
  return body;
}

}  // namespace

bool SendSubmitOkPage(const WebConnection& connection, UrlSubmission& submission) {
  const std::string link =
      submission.continueUrl.empty() ? std::string(kDefaultContinueUrl) : submission.continueUrl;
  std::string body;
  if (!BuildPageFromTemplate(submission, link, &body)) body = BuildBuiltInPage(submission, link);

  char header[400];
  const int headerLength =
      std::snprintf(header, sizeof(header),
                    "%s 200 OK\r\n%sContent-Type: text/html\r\n%sContent-Length: %u\r\n\r\n",
                    ResponseProtocol(submission), ConnectionLine(submission), kNoCacheLines,
                    static_cast<unsigned>(body.size()));
  submission.handled = true;
  return SendDataWithHeader(connection.socket, connection.tls, header,
                            static_cast<unsigned>(headerLength), body.data(),
                            static_cast<unsigned>(body.size()));
}
