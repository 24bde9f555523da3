// The one writer of gateway message files: builds the "Key=value\r\n" text and publishes it.
// Every writer of "[SMS]" / "[SMS-IN]" files (inbound entry, bulk expansion, URL submission,
// SMPP intake, 2-way replies, receipts, the retry section, re-routing) and of the MMS
// notification queue goes through it, with the keys that message_keys.h declares.
//
// Subtle: the reader ends a line at any byte below 0x20, so a peer's value holding CR, LF or
// a TAB would start a forged key line ("SMSCRoute=", "SubmitUser="). Every value, and "Data="
// too, is therefore written with CR and LF as the two characters "\r" and "\n" (the format's
// own escape, which the reader restores in "Data=") and every other byte below 0x20, and
// 0x7F, as a blank. Only raw text that the caller vouches for (text this writer built, or a
// bulk template that is itself a published message file) bypasses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/files/message_keys.h"
#include "platform/files/files.h"

// The text of one message file, built line by line.
class MessageFileText {
 public:
  // "[SMS]\r\n", "[SMS-IN]\r\n", ...
  void AddSection(MessageSection section);
  // "key=value\r\n" with the value escaped (see above).
  void AddKey(MessageKey key, std::string_view value);
  // "key=<decimal>\r\n", "key=<upper-case hex, no leading zeros>\r\n" ("pid=%X") and
  // "key=<two upper-case hex digits>\r\n" ("pid=%02X").
  void AddKeyNumber(MessageKey key, uint32_t value);
  void AddKeyHex(MessageKey key, uint32_t value);
  void AddKeyHexByte(MessageKey key, uint8_t value);
  // A key that the gateway's administrator named for requests ("ExtraHttpArgList"), with
  // the request's value, escaped. Refused (false, nothing added) when the name is empty,
  // holds a byte up to 0x20, "=" or 0x7F, starts with "[", or is a key of the message
  // section that outside input may not set.
  bool AddRequestKey(std::string_view name, std::string_view value);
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
