// The relay's ".RFC" mail files.
//
// Subtle: attachments are encoded in blocks of whole 80-character lines (60 bytes each), so
// the lines come out exactly as one encoding of the whole file would give them, without
// holding the file in memory.
#include "foundation/mime/relay_mail_file.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/generated_mail_headers.h"
#include "foundation/mime/mime.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kBase64LineBytes = 60;  // 80 characters of Base64
constexpr size_t kBase64BlockBytes = kBase64LineBytes * 1024;

}  // namespace

bool RelayMailFile::Create(std::string_view queue) {
  failed_ = false;
  return CreateUniqueQueueFile(&path_, ProgramDataDirectory() + std::string(queue) + "/", "RFC", &file_);
}

bool RelayMailFile::CreateNamed(std::string_view fileName) {
  failed_ = false;
  path_ = ProgramDataDirectory() + "ORLIXOUT/" + std::string(fileName);
  if (!CreateDirectoryPath(path_)) return false;
  return CreateAlwaysFile(path_, &file_) == FileStatus::kOk;
}

void RelayMailFile::Write(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (!file_.IsOpen() || !WriteFully(file_.Fd(), bytes.data(), bytes.size())) failed_ = true;
}

void RelayMailFile::Header(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  line += RemoveControlBytes(value);
  line += "\r\n";
  Write(line);
}

void RelayMailFile::Continuation(std::string_view value) {
  Write(" " + RemoveControlBytes(value) + "\r\n");
}

void RelayMailFile::GeneratedHeaders() {
  for (const MailHeaderLine& header : GeneratedMailHeaders()) Header(header.name, header.value);
}

void RelayMailFile::Text(std::string_view text) { Write(text); }

bool RelayMailFile::Base64OfFile(int source) {
  if (failed_ || !file_.IsOpen()) return false;
  std::vector<char> block(kBase64BlockBytes);
  size_t total = 0;
  for (;;) {
    // Fill the block whole: a short read in the middle would end a line early.
    size_t held = 0;
    while (held < block.size()) {
      const ssize_t n = read(source, block.data() + held, block.size() - held);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Nothing written yet: the caller may leave the file out. Later on, the mail is spoilt.
        if (total > 0) failed_ = true;
        return false;
      }
      if (n == 0) break;
      held += static_cast<size_t>(n);
    }
    if (held > 0 && !Base64EncodeToFile(block.data(), held, file_.Fd())) {
      failed_ = true;
      return false;
    }
    total += held;
    if (held < block.size()) break;
  }
  // A last line shorter than 80 characters has no line break of its own yet.
  if (total % kBase64LineBytes != 0) Write("\r\n");
  return !failed_;
}

bool RelayMailFile::Publish() {
  if (failed_ || !file_.IsOpen()) {
    file_.Abandon();
    return false;
  }
  return file_.Close() == FileStatus::kOk;
}
