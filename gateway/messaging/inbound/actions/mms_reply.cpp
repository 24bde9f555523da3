// The "replyfile:" action: an MMS answer built from files (and an optional text), encoded by
// the MMS encoder and handed to the relay, which delivers it to the texter.
//
// Subtle: a reply file's name may come from the message (a place-holder in the keyword's
// "ReplyFile"), so a file is only taken when it lies, links followed, inside the private
// data folder (its "FILES" folder included) or the inbound archive, or when the keyword
// names it literally; anything else counts as missing, so no texter can have an arbitrary
// file of the machine sent to him. The work files are removed on every way out.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/server/request_params.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/relay/mms_encoder.h"
#include "gateway/messaging/inbound/relay/relay_loopback.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kMmsReplyTag = "RunReplyFileAction";
constexpr const char* kRelayTag = "ThreadProcessConnection";
constexpr size_t kMaxReplyFiles = 10;
constexpr unsigned char kWspMessageId = 0x8B;
constexpr std::string_view kReplyFilePrefix = "replyfile:";
constexpr std::string_view kReplyTextPrefix = "replytext:";

// What the action text asks for.
struct ReplyRequest {
  std::vector<std::string> names;  // as written, at most kMaxReplyFiles
  std::string text;                // line breaks restored
};

ReplyRequest ParseReplyAction(std::string_view action) {
  ReplyRequest request;
  bool haveText = false;
  while (!action.empty()) {
    const size_t joint = action.find("&&");
    const std::string_view part = action.substr(0, joint);
    action = joint == std::string_view::npos ? std::string_view() : action.substr(joint + 2);
    if (StartsWithNoCase(part, kReplyFilePrefix)) {
      if (request.names.size() < kMaxReplyFiles) request.names.emplace_back(part.substr(kReplyFilePrefix.size()));
    } else if (StartsWithNoCase(part, kReplyTextPrefix) && !haveText) {
      request.text = UnescapeLineBreaks(part.substr(kReplyTextPrefix.size()));
      haveText = true;
    }
  }
  return request;
}

// The name inside a folder: a plain name looked up exactly, then in other letter case; a
// name with folders in it as it stands (the containment test judges it).
std::string InFolder(const std::string& folder, const std::string& name) {
  if (name.find('/') == std::string::npos) return ResolveNameInFolder(folder, name);
  return name.front() == '/' ? "" : folder + name;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file a reply names, or "" when it is in none of the places, or only where a texter
// must not reach.
std::string FindReplyFile(const std::string& written, const std::vector<std::string>& literalFiles) {
  const std::string name = ToForwardSlashes(written);
  if (name.empty()) return "";
  bool literal = false;
  for (const std::string& each : literalFiles) literal = literal || each == written;
  const std::string privateFolder = PrivateDataDirectory();
  char archive[kQuillonPathSize];
  const bool haveArchive = GetSMSInArchiveDirectory(archive);
  const std::string candidates[] = {name, InFolder(privateFolder + "FILES/", name), InFolder(privateFolder, name)};
  for (const std::string& path : candidates) {
    if (!IsFile(path)) continue;
    if (literal || ResolvedPathInside(path, privateFolder) || (haveArchive && ResolvedPathInside(path, archive))) {
      return path;
    }
    WriteDebugLogF(kMmsReplyTag, "Reply file %s lies outside the reply folders", EscapeLineValue(path).c_str());
  }
  return "";
}

// The header file, the part folder and the encoder's output: removed when the action ends.
struct MmsWorkFiles {
  std::string header;
  std::string partFolder;  // ends with "/"
  ~MmsWorkFiles() {
    if (!header.empty()) {
      unlink(MmsEncoderOutputPath(header).c_str());
      unlink(header.c_str());
    }
    if (!partFolder.empty()) DeleteDirectoryTree(partFolder.c_str());
  }
};

// Copies the file into the part folder under name, published complete.
bool CopyIntoPart(const std::string& source, const std::string& target) {
  SharedFile from;
  SharedFile to;
  if (OpenForReading(source, &from) != FileStatus::kOk || CreateAlwaysFile(target, &to) != FileStatus::kOk) {
    return false;
  }
  if (!CopyFileContents(from.Fd(), to.Fd())) {
    to.Abandon();
    return false;
  }
  return to.Close() == FileStatus::kOk;
}

bool WriteTextPart(const std::string& target, const std::string& text) {
  SharedFile to;
  if (CreateAlwaysFile(target, &to) != FileStatus::kOk) return false;
  if (!WriteFully(to.Fd(), text.data(), text.size())) {
    to.Abandon();
    return false;
  }
  return to.Close() == FileStatus::kOk;
}

// The header lines in the encoder's text form; the parts are copied into the part folder
// (named partName inside TEMP) as they are listed.
std::string BuildMmsHeader(const ReplyRequest& request, const std::vector<std::string>& files,
                           const SmsMessageRecord& record, const MmsWorkFiles& work, const std::string& partName) {
  std::string header = "X-MMS-Message-Type: m-send-req\r\nX-MMS-MMS-Version: Auto\r\n";
  header += "To: " + RemoveControlBytes(record.Sender) + "/TYPE=PLMN\r\n";
  if (record.PhoneNumber[0] != '\0') header += "From: " + RemoveControlBytes(record.PhoneNumber) + "/TYPE=PLMN\r\n";
  std::string parts;
  for (const std::string& file : files) {
    const std::string name = RemoveControlBytes(GetFileNameFromPath(file));
    if (!IsSafeNameComponent(name) || !CopyIntoPart(file, work.partFolder + name)) {
      WriteDebugLogF(kMmsReplyTag, "Unable to copy reply file %s", EscapeLineValue(file).c_str());
      continue;
    }
    std::string type = ContentTypeForFile(name);
    if (EqualsNoCase(type, "text/plain")) type += ";charset=utf-8";
    parts += "X-SarvoMMS-Content-Location: " + partName + "/" + name + ";" + type + "\r\n";
  }
  if (!parts.empty()) {
    header += "Subject: \r\n";
  } else {
    header += "Subject: Missing File - " + RemoveControlBytes(request.names.empty() ? "" : request.names[0]) + "\r\n";
  }
  header += parts;
  if (!request.text.empty()) {
    if (WriteTextPart(work.partFolder + "text.txt", request.text)) {
      header += "X-SarvoMMS-Content-Location: " + partName + "/text.txt;text/plain;charset=utf-8\r\n";
    } else {
      WriteDebugLog(kMmsReplyTag, "Unable to write the reply text part");
    }
  }
  return header;
}

// The relay's answer, as the debug log tells it; the message counts as done whatever it is.
void LogRelayAnswer(const RelayLoopbackAnswer& answer) {
  using Outcome = RelayLoopbackAnswer::Outcome;
  switch (answer.outcome) {
    case Outcome::kNotSent:
      return;
    case Outcome::kNoAnswer:
      WriteDebugLog(kRelayTag, "Invalid response from ORLIX");
      return;
    case Outcome::kErrorStatus:
      WriteDebugLogF(kRelayTag, "Error code %u from ORLIX", answer.status);
      return;
    case Outcome::kNoBody:
      WriteDebugLog(kRelayTag, "Incomplete response from ORLIX");
      WriteDebugLog(kRelayTag, EscapeLineValue(answer.answer).c_str());
      return;
    case Outcome::kAnswered:
      break;
  }
  WriteDebugLog(kRelayTag, "Checking Message-ID MMS header");
  const std::string_view body = answer.Body();
  unsigned char field[256];
  size_t length = 0;
  if (!FindWSPHeaderField(reinterpret_cast<const unsigned char*>(body.data()), body.size(), kWspMessageId, field,
                          length, sizeof field)) {
    WriteDebugLog(kRelayTag, "MMS Submission Failure");
    return;
  }
  // A text value: an optional quote octet, the text, its zero octet.
  std::string_view value(reinterpret_cast<const char*>(field) + 1, length - 1);
  if (!value.empty() && static_cast<unsigned char>(value.front()) == 0x7F) value.remove_prefix(1);
  if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  WriteDebugLogF(kRelayTag, "MMS Message-ID:  %s", EscapeLineValue(value).c_str());
}

}  // namespace

bool RunReplyFileAction(std::string_view action, const SmsMessageRecord& record,
                        const std::vector<std::string>& literalFiles) {
  const ReplyRequest request = ParseReplyAction(action);
  std::vector<std::string> files;
  for (const std::string& name : request.names) {
    std::string path = FindReplyFile(name, literalFiles);
    if (path.empty()) {
      WriteDebugLogF(kMmsReplyTag, "Reply file %s not found", EscapeLineValue(name).c_str());
      continue;
    }
    files.push_back(std::move(path));
  }

  const std::string tempFolder = PrivateDataDirectory() + "TEMP/";
  CreateDirectoryPath(tempFolder);
  char headerName[kQuillonPathSize];
  SharedFile headerFile;
  if (!CreateUniqueTempFile(headerName, tempFolder.c_str(), "hdr", &headerFile)) return true;
  MmsWorkFiles work;
  std::string partPath(headerName);
  partPath.resize(partPath.size() - std::string_view(".hdr").size());
  if (mkdir(partPath.c_str(), 0700) != 0) {
    WriteDebugLogF(kMmsReplyTag, "Unable to create %s (error %d)", partPath.c_str(), errno);
    return true;
  }
  work.partFolder = partPath + "/";
  const std::string header = BuildMmsHeader(request, files, record, work, GetFileNameFromPath(partPath));
  if (!WriteFully(headerFile.Fd(), header.data(), header.size()) || headerFile.Close() != FileStatus::kOk) {
    WriteDebugLogF(kMmsReplyTag, "Unable to write %s", headerName);
    headerFile.Abandon();
    return true;
  }
  work.header = headerName;

  if (!RunMmsEncoder(work.header)) return true;
  const std::string output = MmsEncoderOutputPath(work.header);
  std::string mms;
  SharedFile encoded;
  if (OpenForReading(output, &encoded) != FileStatus::kOk || !ReadWholeFileContents(encoded.Fd(), &mms)) {
    WriteDebugLogF(kMmsReplyTag, "No MMS from the encoder for %s", EscapeLineValue(work.header).c_str());
    return true;
  }
  LogRelayAnswer(RelayLoopbackRequest(mms));
  return true;
}
