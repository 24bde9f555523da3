// "/SMSAttachFile/NAME": archive files served without a login, confined to the archive
// folder.
//
// Subtle: the name comes from the network; OpenArchiveFile (platform/files) keeps it inside
// the folder.
#include "gateway/web/media/attach_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/mime/content_types.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Control bytes of a name shown as '?', so a request cannot write lines of its own.
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (IsControl(static_cast<unsigned char>(c))) c = '?';
  }
  return shown;
}

}  // namespace

std::string DecodeAttachFileName(const char* uriAfterPrefix) {
  std::string raw;
  for (const char* c = uriAfterPrefix; *c != '\0' && raw.size() < kAttachNameLength; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte == 0x7F) break;
    raw += *c;
  }
  const size_t query = raw.find('?');
  if (query != std::string::npos) raw.resize(query);

  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexDigitOrNone(raw[i + 1]) >= 0 && HexDigitOrNone(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigitOrNone(raw[i + 1]) * 16 + HexDigitOrNone(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  return decoded;
}

void ProcessAttachFileRequest(const WebConnection& connection, UrlSubmission& submission,
                              const char* uriAfterPrefix) {
  char folder[kQuillonPathSize] = "";
  const std::string name = DecodeAttachFileName(uriAfterPrefix);
  if (!GetSMSInArchiveDirectory(folder)) {
    SendNotFound(connection, submission);
    return;
  }
  WriteDebugLogF(kTag, "%s", Printable(std::string(folder) + name).c_str());

  std::string fileName;
  const int file = OpenArchiveFile(folder, name, &fileName);
  if (file < 0) {
    SendNotFound(connection, submission);
    return;
  }
  struct stat status {};
  fstat(file, &status);
  char contentType[kContentTypeSize] = "";
  GetContentTypeForFile(fileName.c_str(), contentType);
  if (contentType[0] == '\0') snprintf(contentType, sizeof(contentType), "application/octet-stream");

  char header[kContentTypeSize + 200];
  snprintf(header, sizeof(header), "%s 200 OK\r\n%sContent-Type: %s\r\nContent-Length: %llu\r\n\r\n",
           ResponseProtocol(submission), ConnectionLine(submission), contentType,
           static_cast<unsigned long long>(status.st_size));
  submission.handled = true;
  SendAFileWithReadRetry(connection.socket, connection.tls, file, header);
  close(file);
}
