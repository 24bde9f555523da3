// "/SMSAttachFile/NAME": archive files served without a login, confined to the archive
// folder.
//
// Subtle: removing "../" sequences from a name is not enough ("..../\" collapses into a new
// "..\"), so the name is never cleaned: it is split at '/' and '\', refused whole when any
// component is not a plain name, and opened component by component with openat and
// O_NOFOLLOW, so neither ".." nor a symbolic link can lead out of the folder.
#include "gateway/web/attach_file.h"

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
#include "foundation/http/http_wire.h"
#include "foundation/files/spool_directories.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The components of name, or false when one is not a plain name.
bool SplitPlainName(std::string_view name, std::vector<std::string>* components) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  std::string current;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (current.empty() || current == "." || current == "..") return false;
      components->push_back(current);
      current.clear();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0 || IsControl(c)) return false;
    current += name[i];
  }
  return true;
}

// The entry of the open folder whose name equals wanted without regard to letter case.
bool FindNameNoCase(int folder, const std::string& wanted, std::string* found) {
  const int copy = dup(folder);
  if (copy < 0) return false;
  DIR* listing = fdopendir(copy);
  if (listing == nullptr) {
    close(copy);
    return false;
  }
  rewinddir(listing);
  bool matched = false;
  while (const dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, wanted.c_str()) == 0) {
      *found = entry->d_name;
      matched = true;
      break;
    }
  }
  closedir(listing);
  return matched;
}

// openat without following a link, the exact name first, then the name in other letter case.
int OpenComponent(int folder, const std::string& name, int flags, std::string* actualName) {
  int fd = openat(folder, name.c_str(), flags);
  if (fd >= 0) {
    *actualName = name;
    return fd;
  }
  std::string other;
  if (errno != ENOENT || !FindNameNoCase(folder, name, &other)) return -1;
  fd = openat(folder, other.c_str(), flags);
  if (fd >= 0) *actualName = other;
  return fd;
}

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
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  return decoded;
}

int OpenArchiveFile(const std::string& folder, std::string_view name, std::string* fileName) {
  std::vector<std::string> components;
  if (!SplitPlainName(name, &components)) return -1;

  int current = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return -1;
  std::string actual;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const int next = OpenComponent(current, components[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, &actual);
    close(current);
    if (next < 0) return -1;
    current = next;
  }
  // Non-blocking so that a FIFO never holds the connection; refused below anyway.
  const int file = OpenComponent(current, components.back(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, &actual);
  close(current);
  if (file < 0) return -1;
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file);
    return -1;
  }
  const int flags = fcntl(file, F_GETFL);
  if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
  if (fileName != nullptr) *fileName = actual;
  return file;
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
