// The summaries of received MMS in the users' mailboxes (see inbox_summary.h).
#include "gateway/admin/inbox_summary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/message_splitter.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kInboxSummaryTag[] = "ProcessInboxRequest";
constexpr size_t kMaxBoundaryLength = 149;
constexpr const char* kCopiedHeaders[] = {"From:", "To:", "Cc:", "Date:", "Message-ID:", "Subject:", "X-Mms-"};

bool IsCopiedHeader(std::string_view line) {
  for (const char* name : kCopiedHeaders) {
    if (StartsWithNoCase(line, name)) return true;
  }
  return false;
}

// Control bytes of a received header (other than tab) become "?": the summary holds one
// header per line.
std::string WithoutControlBytes(std::string_view line) {
  std::string text(line);
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) c = '?';
  }
  return text;
}

// "From: <address>@<relay domain>" loses the "@<relay domain>".
std::string WithoutRelayDomain(const std::string& line, const std::string& relayDomain) {
  if (!StartsWithNoCase(line, "From:") || relayDomain.empty()) return line;
  const size_t at = line.find('@');
  if (at == std::string::npos || !EqualsNoCase(std::string_view(line).substr(at + 1), relayDomain)) return line;
  return line.substr(0, at);
}

// The "boundary" parameter of a Content-Type text, "" when there is none.
std::string BoundaryParameter(std::string_view text) {
  const std::string copy(text);
  const char* found = FindNoCase(copy.c_str(), "boundary");
  if (found == nullptr) return "";
  size_t at = static_cast<size_t>(found - copy.c_str()) + 8;
  while (at < copy.size() && copy[at] == ' ') ++at;
  if (at >= copy.size() || copy[at] != '=') return "";
  ++at;
  while (at < copy.size() && copy[at] == ' ') ++at;
  const bool quoted = at < copy.size() && copy[at] == '"';
  if (quoted) ++at;
  std::string value;
  for (; at < copy.size() && value.size() < kMaxBoundaryLength; ++at) {
    const unsigned char c = static_cast<unsigned char>(copy[at]);
    if (c == '"') break;
    if (!quoted && (c <= ' ' || c == ';' || c == 0x7F)) break;
    value += static_cast<char>(c);
  }
  return value;
}

bool WriteLine(int file, const std::string& line) {
  const std::string text = line + "\r\n";
  return WriteFully(file, text.data(), text.size());
}

// The body as one text part: NAME.DEC/<8 hex digits>.TXT.
bool StoreBodyAsText(int source, const std::string& mailbox, const std::string& partFolder, int summary) {
  const std::string folder = mailbox + partFolder + "/";
  if (mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) return false;
  char name[kQuillonPathSize] = "";
  SharedFile part;
  if (!CreateUniqueTempFile(name, folder.c_str(), "TXT", &part)) return false;
  char line[kMaxFileLineLength + 1];
  while (ReadFileLine(source, line, sizeof line)) {
    if (!WriteLine(part.Fd(), line)) {
      part.Abandon();
      return false;
    }
  }
  if (part.Close() != FileStatus::kOk) return false;
  const char* slash = strrchr(name, '/');
  const std::string fileName = slash != nullptr ? slash + 1 : name;
  return WriteLine(summary, "X-SarvoMMS-Content-Location: " + partFolder + "/" + fileName + ";text/plain");
}

// The name without its last extension ("sub/ABC.RFC" -> "sub/ABC").
std::string InboxSummaryWithoutExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

}  // namespace


SummaryState EnsureMessageSummary(const std::string& mailbox, const std::string& rfcPath,
                                  const std::string& relayDomain) {
  const std::string base = InboxSummaryWithoutExtension(rfcPath);
  const std::string summaryPath = base + ".HDR";
  if (PathExists(summaryPath)) return SummaryState::kReady;
  SharedFile message;
  if (OpenForReading(rfcPath, &message) != FileStatus::kOk) return SummaryState::kFailed;
  SharedFile summary;
  const FileStatus created = CreateNewFile(summaryPath, &summary);
  if (created == FileStatus::kExists) return PathExists(summaryPath) ? SummaryState::kReady : SummaryState::kBeingBuilt;
  if (created != FileStatus::kOk) return SummaryState::kFailed;

  // A part folder without its summary is what a build that stopped half-way left.
  const std::string partPath = base + ".DEC";
  if (IsDirectory(partPath)) DeleteDirectoryTree(partPath.c_str());

  std::string boundary;
  bool inContentType = false;
  char line[kMaxFileLineLength + 1];
  while (ReadFileLine(message.Fd(), line, sizeof line) && line[0] != '\0') {
    const std::string_view text(line);
    if (text[0] == ' ' || text[0] == '\t') {
      if (inContentType && boundary.empty()) boundary = BoundaryParameter(text);
      continue;
    }
    inContentType = StartsWithNoCase(text, "Content-Type:");
    if (inContentType && boundary.empty()) boundary = BoundaryParameter(text);
    if (IsCopiedHeader(text) && !WriteLine(summary.Fd(), WithoutRelayDomain(WithoutControlBytes(text), relayDomain))) {
      summary.Abandon();
      return SummaryState::kFailed;
    }
  }
  const std::string partFolder = partPath.substr(mailbox.size());
  if (!boundary.empty()) {
    ParseAttachmentsFromInboundMessage(message.Fd(), "--" + boundary, mailbox, partFolder, summary.Fd());
  } else if (!StoreBodyAsText(message.Fd(), mailbox, partFolder, summary.Fd())) {
    WriteDebugLogF(kInboxSummaryTag, "Could not store the body of %s", rfcPath.c_str());
  }
  const FileStatus published = summary.Close();
  if (published == FileStatus::kOk) return SummaryState::kReady;
  return PathExists(summaryPath) ? SummaryState::kReady : SummaryState::kFailed;
}

void CleanUserMMSQDirectory(const std::string& mailbox) {
  if (mailbox.empty()) return;
  std::vector<std::string> folders = {mailbox};
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    std::vector<FolderEntry> entries;
    if (!FindFiles(folder + "*", &entries)) continue;
    for (const FolderEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const bool summary = !entry.isDirectory && MatchFileName("*.HDR", entry.name);
      const bool parts = entry.isDirectory && MatchFileName("*.DEC", entry.name);
      if (!summary && !parts) {
        if (entry.isDirectory && i == 0) folders.push_back(folder + entry.name + "/");
        continue;
      }
      const std::string rfc = InboxSummaryWithoutExtension(entry.name) + ".RFC";
      if (!ResolveNameInFolder(folder, rfc).empty()) continue;
      const std::string path = folder + entry.name;
      if (summary) {
        unlink(path.c_str());
      } else {
        DeleteDirectoryTree(path.c_str());
      }
      WriteDebugLogF(kInboxSummaryTag, "Removed %s of a deleted message", path.c_str());
    }
  }
}
