// The one writer of message files: key lines with every value kept on its line, and the
// publication of the finished text.
//
// Subtle: the file becomes visible only at Close() (rename of the held temporary), so a
// failed write is abandoned and no reader ever loads half a message.
#include "gateway/messaging/message_writer.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>

#include "foundation/file_retry.h"

void AppendEscapedMessageFileValue(std::string* out, std::string_view value) {
  out->reserve(out->size() + value.size());
  for (const char c : value) {
    if (c == '\r') {
      out->append("\\r");
    } else if (c == '\n') {
      out->append("\\n");
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
}

std::string EscapeMessageFileValue(std::string_view value) {
  std::string out;
  AppendEscapedMessageFileValue(&out, value);
  return out;
}

namespace {

// Keys are the callers' constants; a control byte would still end the line on reading.
void AppendKeyName(std::string* out, std::string_view key) {
  for (const char c : key) out->push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
}

}  // namespace

void MessageFileText::AddSection(std::string_view name) {
  text_.push_back('[');
  AppendKeyName(&text_, name);
  text_.append("]\r\n");
}

void MessageFileText::AddKey(std::string_view key, std::string_view value) {
  AppendKeyName(&text_, key);
  text_.push_back('=');
  AppendEscapedMessageFileValue(&text_, value);
  text_.append("\r\n");
}

void MessageFileText::AddKeyNumber(std::string_view key, uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%u", static_cast<unsigned>(value));
  AddKey(key, digits);
}

void MessageFileText::AddKeyHex(std::string_view key, uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%X", static_cast<unsigned>(value));
  AddKey(key, digits);
}

void MessageFileText::AddRawLine(std::string_view line) {
  text_.append(line);
  text_.append("\r\n");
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
