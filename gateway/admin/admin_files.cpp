// "/ADMIN/<name>" beyond the pages: the programs of [AdminCommands] and the files of the
// WEBADMIN folder, and the content types they are served with.
//
// Subtle: a program runs with the request's CmdLine split into words (no shell) and is
// left running when it outlives its 60 seconds; the page then sends what it wrote so far.
// Names of static files are confined to the WEBADMIN folder (no "..", no absolute name, no
// link followed), whatever separators the request uses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/mime/content_types.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_pages.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kAdminFilesTag[] = "ProcessAdminRequest";
constexpr uint32_t kCommandWaitMs = 60000;
constexpr char kFileHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n";
constexpr char kStartHeavy[] = "<!@@StartBlockHeavy@@>";
constexpr char kEndHeavy[] = "<!@@EndBlockHeavy@@>";

// The pages' templates: each is filled in by its page at its own path (/ADMIN/STATUS for
// STATUS.HTM), never sent as a file with its place-holders and blocks unfilled.
constexpr std::string_view kAdminPageTemplates[] = {
    "ACTIVITY.HTM", "DELSMSUSER.HTM", "DELUSER.HTM",  "EVENTLOG.HTM", "INBOX.HTM",
    "INDEX.HTM",    "LOGFILES.HTM",   "MSGQ.HTM",     "NEWSMSUSER.HTM", "NEWUSER.HTM",
    "SMSUSERS.HTM", "STATUS.HTM",     "USERACTIVITY.HTM", "USERLOGFILES.HTM", "USERS.HTM",
};

bool IsAdminPageTemplate(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return false;  // a file of a sub-folder
  return std::any_of(std::begin(kAdminPageTemplates), std::end(kAdminPageTemplates),
                     [name](std::string_view page) { return EqualsNoCase(page, name); });
}

void SendNotFoundLine(const AdminRequest& request, const std::string& path) {
  WriteDebugLogF(kAdminFilesTag, "Not found:  %s", path.c_str());
  SendLine(request.socket, request.tls, "HTTP/1.0 404 Not Found\r\n");
}

// A temporary file of the private data folder, removed from the folder at once (the
// descriptor keeps it).
UniqueFd MakeTemporaryFile() {
  char folder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(folder);
  std::string pattern = std::string(folder) + "tmpXXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return UniqueFd();
  unlink(pattern.c_str());
  return UniqueFd(fd);
}

// The content type of a program's output from its first 1024 bytes.
const char* SniffContentType(int file) {
  char head[1025] = "";
  const ssize_t got = pread(file, head, 1024, 0);
  if (got > 0) head[got] = '\0';
  for (ssize_t i = 0; i < got; ++i) {
    if (head[i] == '\0') head[i] = ' ';
  }
  if (FindNoCase(head, "<html xmlns=") != nullptr) return "application/xhtml+xml";
  if (FindNoCase(head, "<html") != nullptr) return "text/html";
  if (FindNoCase(head, "<?xml") != nullptr) return "text/xml";
  return "text/plain";
}

// The program's path: an absolute path or one holding "/" as it is, else the program folder's.
std::string CommandPath(const std::string& program) {
  const std::string value = ToForwardSlashes(program);
  if (value.find('/') != std::string::npos) return value;
  char folder[kQuillonPathSize] = "";
  GetRealProgramDirectory(folder);
  return folder + value;
}

// Removes every start marker and the first end marker after each; the text between stays.
void RemoveHeavyBlockMarkers(std::string& body) {
  size_t at = 0;
  while ((at = body.find(kStartHeavy, at)) != std::string::npos) {
    body.erase(at, strlen(kStartHeavy));
    const size_t end = body.find(kEndHeavy, at);
    if (end != std::string::npos) body.erase(end, strlen(kEndHeavy));
  }
}

}  // namespace

std::string GetContentTypeForExtension(std::string_view value) {
  if (value.find('/') != std::string_view::npos) return std::string(value);
  std::string name = "x";
  if (value.empty() || value[0] != '.') name += '.';
  name += value;
  return ContentTypeForFile(name);
}

void ProcessAdminCommand(const AdminRequest& request, const std::string&, const std::string& program) {
  const std::string path = CommandPath(program);
  if (!IsRegularFile(path.c_str())) {
    SendNotFoundLine(request, path);
    return;
  }
  ProgramStart start;
  start.argv.push_back(path);
  std::string commandLine;
  GetRequestParameter(request.request, "CmdLine", &commandLine, 1023);
  for (const CommandWord& word : SplitCommandLine(commandLine)) start.argv.push_back(word.text);

  UniqueFd input;
  std::string stdinText;
  GetRequestParameter(request.request, "StdIn", &stdinText, static_cast<size_t>(request.requestLength) * 2);
  if (!stdinText.empty()) {
    input = MakeTemporaryFile();
    if (input.Valid()) {
      WriteFully(input.Get(), stdinText.data(), stdinText.size());
      lseek(input.Get(), 0, SEEK_SET);
      start.inputFd = input.Get();
    }
  }
  UniqueFd output = MakeTemporaryFile();
  if (!output.Valid()) {
    SendText(request, "HTTP/1.0 500 Internal Command Error 3\r\n");
    return;
  }
  start.outputFd = output.Get();
  const ProgramResult result = RunProgram(start, kCommandWaitMs);
  if (result.end == ProgramEnd::kNotStarted) {
    SendText(request, "HTTP/1.0 500 Internal Command Error 2\r\n");
    return;
  }
  struct stat status {};
  if (fstat(output.Get(), &status) != 0) {
    SendText(request, "HTTP/1.0 500 Internal Command Error 1\r\n");
    return;
  }
  std::string header = kFileHead;
  header.replace(header.find("%s"), 2, SniffContentType(output.Get()));
  header += "Content-Length: " + std::to_string(static_cast<unsigned>(status.st_size)) + "\r\n\r\n";
  WriteDebugLog(kAdminFilesTag, header.c_str());
  SendAFileWithReadRetry(request.socket, request.tls, output.Get(), header.c_str());
}

void ProcessAdminStaticFile(const AdminRequest& request, const char* afterFirstSegment) {
  std::string name;
  for (const char* c = afterFirstSegment; *c != '\0' && *c != ' ' && *c != '\t' && *c != '\r' && *c != '\n'; ++c) {
    name += *c;
  }
  const std::string folder = AdminTemplateFolder();
  WriteDebugLogF(kAdminFilesTag, "%s%s", folder.c_str(), name.c_str());
  const UniqueFd file(IsAdminPageTemplate(name) ? -1 : OpenArchiveFile(folder, name, nullptr));
  std::string body;
  if (!file.Valid() || !ReadWholeFileContents(file.Get(), &body)) {
    SendNotFoundLine(request, folder + name);
    return;
  }
  RemoveHeavyBlockMarkers(body);
  const size_t dot = name.rfind('.');
  const std::string type = dot == std::string::npos || name.find('/', dot) != std::string::npos
                               ? "application/octet-stream"
                               : GetContentTypeForExtension(name.substr(dot));
  std::string header = kFileHead;
  header.replace(header.find("%s"), 2, type);
  header += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  SendText(request, header);
  SendText(request, body);
}
