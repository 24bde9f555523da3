// The one writer of gateway message files: builds the "Key=value\r\n" text and publishes it.
// Every writer of "[SMS]" / "[SMS-IN]" files (inbound entry, bulk expansion, URL submission,
// SMPP intake, 2-way replies, the relay) goes through it.
//
// Subtle: the reader ends a line at any byte below 0x20, so a peer's value holding CR, LF or
// a TAB would start a forged key line ("SMSCRoute=", "RouteToLocalUser="). Every value, and
// "Data=" too, is therefore written with CR and LF as the two characters "\r" and "\n" (the
// format's own escape) and every other byte below 0x20 as a blank. Only raw text that the
// caller vouches for (a bulk template that is itself a published message file) bypasses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/files.h"

// The escaping rule of every value: CR → "\r", LF → "\n", other bytes below 0x20 → " ".
std::string EscapeMessageFileValue(std::string_view value);
void AppendEscapedMessageFileValue(std::string* out, std::string_view value);

// The text of one message file, built line by line.
class MessageFileText {
 public:
  // "[name]\r\n", e.g. AddSection("SMS") or AddSection("SMS-IN").
  void AddSection(std::string_view name);
  // "key=value\r\n" with the value escaped (see above). The key is the caller's constant;
  // a control byte in it is written as a blank all the same.
  void AddKey(std::string_view key, std::string_view value);
  // "key=<decimal>\r\n" and "key=<upper-case hex, no leading zeros>\r\n" ("pid=%X").
  void AddKeyNumber(std::string_view key, uint32_t value);
  void AddKeyHex(std::string_view key, uint32_t value);
  // The line as given plus "\r\n". For lines made only of the caller's constants and numbers.
  void AddRawLine(std::string_view line);
  // Text appended exactly as given (no line end added): a template that is itself a message
  // file written by this writer, or text already built by MessageFileText.
  void AddRawText(std::string_view text);

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// Writes the whole text into the pending file (from CreateNewFile, CreateAlwaysFile,
// CreateUniqueQueueFile, CreateSARSegmentFile, ...) and publishes it with Close(). True when
// the file is complete under its name. On failure the temporary is abandoned, so no partial
// file ever appears, and errno tells why (EEXIST when a "create new" name was taken meanwhile).
bool WriteMessageFile(SharedFile& file, const MessageFileText& text);
bool WriteMessageFile(SharedFile& file, std::string_view text);

// Creates path ("create new" when replace is false, else replacing at publication) and writes
// the text as above. The folder must exist. Returns kOk, or the status of the failed step
// (kError with errno for a failed write).
FileStatus PublishMessageFile(const std::string& path, const MessageFileText& text,
                              bool replace);
