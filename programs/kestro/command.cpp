// The command line and the files.
//
// Subtle: the header file names the part files, and its text may come from a request, so
// parts are read only at or below the header file's folder: a reference with ".." or an
// absolute path is refused, and no symbolic link is followed (OpenArchiveFile). The output
// is written under a temporary name and renamed into place (SharedFile), so the callers,
// which judge by the output file alone, never find half an MMS.
#include "programs/kestro/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "platform/files/files.h"
#include "programs/kestro/mms_encoder.h"
#include "programs/kestro/text_form.h"

namespace kestro {

namespace {

constexpr const char* kUsage = "usage: kestro [-q] <header file>\n";

std::string Quoted(const std::string& text) { return "\"" + EscapeLineValue(text) + "\""; }

// The whole of an open regular file of at most `limit` bytes; *tooLarge (may be null) tells
// a file beyond the limit from one that could not be read.
bool ReadBounded(int fd, size_t limit, std::string* bytes, std::string* error, bool* tooLarge = nullptr) {
  if (tooLarge != nullptr) *tooLarge = false;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) > limit) {
    *error = "larger than " + std::to_string(limit) + " bytes";
    if (tooLarge != nullptr) *tooLarge = true;
    return false;
  }
  if (!ReadWholeFileContents(fd, bytes)) {
    *error = std::strerror(errno);
    return false;
  }
  if (bytes->size() > limit) {
    *error = "larger than " + std::to_string(limit) + " bytes";
    if (tooLarge != nullptr) *tooLarge = true;
    return false;
  }
  return true;
}

bool ReadHeaderFile(const std::string& path, std::string* text, std::string* error) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) {
    *error = "cannot open the header file " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  std::string reason;
  if (!ReadBounded(file.Get(), kMaxHeaderFileBytes, text, &reason)) {
    *error = "cannot read the header file " + Quoted(path) + ": " + reason;
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The part files the text form names, read; missing or refused ones are left out with a
// warning. False only when the message grows beyond kMaxMessageBytes.
bool LoadParts(const TextForm& form, const std::string& folder, std::vector<PartData>* parts, std::string* message) {
  size_t total = 0;
  for (const TextPart& part : form.parts) {
    if (!IsSafePartReference(part.reference)) {
      *message += "kestro: part " + Quoted(part.reference) +
                  " refused: it must lie at or below the header file's folder\n";
      continue;
    }
    std::string actualName;
    const UniqueFd file(OpenArchiveFile(folder, part.reference, &actualName));
    if (!file.Valid()) {
      *message += "kestro: part file " + Quoted(part.reference) + " is missing or not a regular file, left out\n";
      continue;
    }
    PartData data;
    std::string reason;
    bool tooLarge = false;
    if (!ReadBounded(file.Get(), kMaxMessageBytes - total, &data.bytes, &reason, &tooLarge)) {
      *message += "kestro: cannot read part file " + Quoted(part.reference) + ": " + reason + "\n";
      if (tooLarge) return false;
      continue;
    }
    total += data.bytes.size();
    data.fileName = actualName.empty() ? std::string(PartFileName(part.reference)) : actualName;
    data.contentType = part.contentType;
    data.charset = part.charset;
    data.parameters = part.parameters;
    data.contentId = part.contentId;
    data.extraHeaders = part.extraHeaders;
    parts->push_back(std::move(data));
  }
  return true;
}

bool WriteOutput(const std::string& path, const std::string& bytes, std::string* error) {
  SharedFile file;
  if (CreateAlwaysFile(path, &file) != FileStatus::kOk) {
    *error = "cannot create the output " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!WriteFully(file.Fd(), bytes.data(), bytes.size())) {
    *error = "cannot write the output " + Quoted(path) + ": " + std::strerror(errno);
    file.Abandon();
    return false;
  }
  if (file.Close() != FileStatus::kOk) {
    *error = "cannot publish the output " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::string OutputPathFor(const std::string& headerPath) {
  const size_t slash = headerPath.rfind('/');
  const size_t dot = headerPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? headerPath.substr(0, dot) : headerPath) + ".MMS";
}

int RunKestro(const std::vector<std::string>& arguments, std::string* message) {
  message->clear();
  if (arguments.empty()) {
    *message = kUsage;
    return kExitUsage;
  }
  // Options come from a setting and go before the header file, which is always last.
  bool quiet = false;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "-q" || option == "--quiet") {
      quiet = true;
    } else {
      *message += "kestro: option " + Quoted(option) + " unknown, ignored\n";
    }
  }
  const std::string& headerPath = arguments.back();
  if (headerPath == "-h" || headerPath == "--help") {
    *message = kUsage;
    return kExitUsage;
  }
  const std::string outputPath = OutputPathFor(headerPath);
  if (outputPath == headerPath) {
    *message += "kestro: the header file " + Quoted(headerPath) + " already has the output's name\n";
    return kExitFailed;
  }
  // An output left from an earlier run must not pass for this run's result.
  unlink(outputPath.c_str());
  std::string text;
  std::string error;
  if (!ReadHeaderFile(headerPath, &text, &error)) {
    *message += "kestro: " + error + "\n";
    return kExitFailed;
  }
  const TextForm form = ReadTextForm(text);
  if (form.headers.empty() && form.parts.empty()) {
    // An empty form is a writer's failure, not a message: no MMS is better than a blank one.
    *message += "kestro: the header file " + Quoted(headerPath) + " holds no header or part lines\n";
    return kExitFailed;
  }
  std::vector<PartData> parts;
  std::string warnings;
  if (!LoadParts(form, FolderOf(headerPath), &parts, &warnings)) {
    *message += warnings + "kestro: the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes\n";
    return kExitFailed;
  }
  const EncodedMms encoded = EncodeMms(form.headers, std::move(parts));
  for (const std::string& warning : encoded.warnings) warnings += "kestro: " + warning + "\n";
  if (!WriteOutput(outputPath, encoded.pdu, &error)) {
    *message += warnings + "kestro: " + error + "\n";
    return kExitFailed;
  }
  if (!quiet) *message += warnings;
  return kExitEncoded;
}

}  // namespace kestro
