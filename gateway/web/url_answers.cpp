// The answers every stage of the URL interface shares: the protocol and connection lines,
// the error page and the empty 404, and the request record's own clean-up.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/http/wire/http_wire.h"
#include "foundation/base/memory.h"
#include "foundation/text/templates.h"
#include "gateway/web/url_submission.h"

const char kNoCacheLines[] = "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n";

RequestUploads::~RequestUploads() {
  for (const std::string& path : paths) unlink(path.c_str());
}

UrlSubmission::~UrlSubmission() {
  if (request != nullptr) GWfree(request);
  StringListFree(&recipients);
  StringListFree(&recipientRoutes);
  StringListFree(&recipientCharges);
  StringListFree(&recipientUserData);
  StringListFree(&submitInfo);
}

void UrlSubmission::ReplaceRequest(char* buffer, unsigned length) {
  if (buffer == request) return;
  if (request != nullptr) GWfree(request);
  request = buffer;
  requestLength = length;
  parameters_.reset();
}

const RequestParameterTable& UrlSubmission::Parameters() {
  if (!parameters_) parameters_ = ParseRequestParameters(request);
  return *parameters_;
}

const char* ResponseProtocol(const UrlSubmission& submission) {
  return submission.http11 ? "HTTP/1.1" : "HTTP/1.0";
}

const char* ConnectionLine(const UrlSubmission& submission) {
  return submission.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
}

namespace {

bool SendErrorPage(const WebConnection& connection, UrlSubmission& submission, const char* status,
                   std::string_view title, std::string_view headingPrefix, std::string_view heading,
                   std::string_view detail) {
  std::string body = "<HTML><HEAD><TITLE>\r\n";
  body += HTMLEscapeValue(title);
  body += "\r\n</TITLE></HEAD><BODY><H1>\r\n";
  body += headingPrefix;
  body += HTMLEscapeValue(heading);
  body += "\r\n</H1>\r\n";
  body += HTMLEscapeValue(detail);
  body += "\r\n</BODY></HTML>\r\n";
  char header[400];
  const int headerLength =
      snprintf(header, sizeof(header), "%s %s\r\n%sContent-Type: text/html\r\n%sContent-Length: %u\r\n\r\n",
               ResponseProtocol(submission), submission.isBrowser ? "200 OK" : status,
               ConnectionLine(submission), kNoCacheLines, static_cast<unsigned>(body.size()));
  submission.handled = true;
  return SendDataWithHeader(connection.socket, connection.tls, header, static_cast<unsigned>(headerLength),
                            body.data(), static_cast<unsigned>(body.size()));
}

}  // namespace

bool UrlErrorPage(const WebConnection& connection, UrlSubmission& submission, const char* status,
                  std::string_view title, std::string_view heading, std::string_view detail) {
  return SendErrorPage(connection, submission, status, title, "Error:  ", heading, detail);
}

bool UrlErrorPageWithoutPrefix(const WebConnection& connection, UrlSubmission& submission, const char* status,
                               std::string_view title, std::string_view heading, std::string_view detail) {
  return SendErrorPage(connection, submission, status, title, "", heading, detail);
}

bool SendNotFound(const WebConnection& connection, UrlSubmission& submission) {
  char header[200];
  const int length = snprintf(header, sizeof(header), "%s 404 Not Found\r\n%sContent-Length: 0\r\n\r\n",
                              ResponseProtocol(submission), ConnectionLine(submission));
  submission.handled = true;
  return SendData(connection.socket, connection.tls, header, static_cast<unsigned>(length));
}
