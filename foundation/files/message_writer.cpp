// The one writer of message files: key lines with every value kept on its line, and the
// publication of the finished text.
//
// Subtle: the file becomes visible only at Close() (rename of the held temporary), so a
// failed write is abandoned and no reader ever loads half a message.
#include "foundation/files/message_writer.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>

#include "foundation/files/file_retry.h"
#include "foundation/base/line_escaping.h"

namespace {

// A name the reader would take for one key of its own: no separator, no "=", not a section.
bool IsPlainKeyName(std::string_view name) {
  if (name.empty() || name.front() == '[') return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '=') return false;
  }
  return true;
}

}  // namespace

void MessageFileText::AddSection(MessageSection section) {
  text_.push_back('[');
  text_.append(MessageSectionName(section));
  text_.append("]\r\n");
}

void MessageFileText::AddKey(MessageKey key, std::string_view value) {
  text_.append(key.Name());
  text_.push_back('=');
  AppendEscapedLineValue(&text_, value);
  text_.append("\r\n");
}

void MessageFileText::AddKeyNumber(MessageKey key, uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%u", static_cast<unsigned>(value));
  AddKey(key, digits);
}

void MessageFileText::AddKeyHex(MessageKey key, uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%X", static_cast<unsigned>(value));
  AddKey(key, digits);
}

void MessageFileText::AddKeyHexByte(MessageKey key, uint8_t value) {
  char digits[4];
  std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned>(value));
  AddKey(key, digits);
}

bool MessageFileText::AddRequestKey(std::string_view name, std::string_view value) {
  if (!IsPlainKeyName(name)) return false;
  // Only the message section's keys count: the line lands there, and a name that starts
  // another section is refused above.
  const MessageKeyDeclaration* declared = FindMessageKey(name);
  if (declared != nullptr && declared->section == MessageSection::kSms &&
      !declared->outsideMaySet) {
    return false;
  }
  text_.append(name);
  text_.push_back('=');
  AppendEscapedLineValue(&text_, value);
  text_.append("\r\n");
  return true;
}

void MessageFileText::AddRawText(std::string_view text) { text_.append(text); }

bool WriteMessageFile(SharedFile& file, std::string_view text) {
  if (!file.IsOpen()) {
    errno = EBADF;
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    // WriteFileWithRetry takes an unsigned count; a message file never comes near it.
    const size_t chunk = std::min<size_t>(text.size() - written, 1u << 30);
    if (!WriteFileWithRetry(file.Fd(), text.data() + written, static_cast<unsigned>(chunk),
                            nullptr)) {
      file.Abandon();  // keeps errno
      return false;
    }
    written += chunk;
  }
  file.SetWrittenLength(written);
  const FileStatus status = file.Close();
  if (status == FileStatus::kOk) return true;
  if (status == FileStatus::kExists) errno = EEXIST;
  return false;
}

bool WriteMessageFile(SharedFile& file, const MessageFileText& text) {
  return WriteMessageFile(file, std::string_view(text.Text()));
}

FileStatus PublishMessageFile(const std::string& path, const MessageFileText& text,
                              bool replace) {
  SharedFile file;
  const FileStatus created = replace ? CreateAlwaysFile(path, &file) : CreateNewFile(path, &file);
  if (created != FileStatus::kOk) return created;
  if (WriteMessageFile(file, text)) return FileStatus::kOk;
  return errno == EEXIST ? FileStatus::kExists : FileStatus::kError;
}
