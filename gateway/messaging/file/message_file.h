// Reading gateway message files: the whole-file loader into SmsMessageRecord, the 14-digit
// time stamps of the retry section, and the line helpers that writers of the raw text share.
//
// Subtle: a line ends at the first byte below 0x20 (not only at CR LF) and the next line
// starts after any run of blanks and control bytes. That is why writers never put a control
// byte inside a value, and why a section such as "[ErrorDetail]" counts only where this
// reader would see a line start (IsAtMessageLineStart), never inside a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "foundation/files/message_keys.h"
#include "platform/clock/clock.h"

// Fills the record from the message file open on fd, which the caller opened (usually
// claimed) and keeps and closes. The whole file is read from its start whatever the file
// position; the position is left at the end of what was read. The record is zeroed
// first. A file that cannot be sized or read gives PhoneNumber "ERROR" and SMSCRoute
// "ErrorLoadMessage" (with a debug line); a file without "[SMS]" / "[SMS-IN]", or whose
// first byte after leading blanks is 0x1A, gives an empty record.
void LoadSMSMessage(int fd, SmsMessageRecord* record);

// Reads "YYYYMMDDhhmmss" into the record (day of week and milliseconds 0). Text shorter than
// 14 characters, or with a non-digit among them, gives 1 January 2000 00:00:00. Null text
// counts as empty. No range check on the digits.
void ParseTimestamp14(const char* text, LocalTime* time);

// Ends the line in place at the first CR, LF or terminating zero, stores the byte found there
// in *saved and returns its position, so the caller can restore it and go on.
char* SplitLineAtCRLF(char* text, char* saved);

// ---- Raw text, for the writers that change a file in place -----------------------------
// Reads the whole file from offset 0 (the file position is left unchanged). False with errno
// set when it cannot be read.
bool ReadMessageFileText(int fd, std::string* text);
// True when position pos of text starts a line as LoadSMSMessage sees lines: the start of the
// text, or after a run of bytes up to 0x20 holding at least one byte below 0x20.
bool IsAtMessageLineStart(std::string_view text, size_t pos);
// Position of the first line (in the sense above) that begins with prefix, ASCII case
// ignored; std::string_view::npos when there is none.
size_t FindMessageLineStart(std::string_view text, std::string_view prefix, size_t from = 0);
// The same for the line of a section ("[ErrorDetail]") and of a key ("SMSCRoute=").
size_t FindMessageSectionLine(std::string_view text, MessageSection section, size_t from = 0);
size_t FindMessageKeyLine(std::string_view text, MessageKey key, size_t from = 0);

// The key lines of a message file as LoadSMSMessage splits them, each with the section it is
// in: for the checks of which keys a written file holds.
struct MessageFileLine {
  std::string section;  // "SMS", "SMS-IN", "ErrorDetail", ...; "" before the first section
  std::string key;      // up to the first "="; the whole line when it has none
  std::string value;    // as written (not unescaped)
};
std::vector<MessageFileLine> SplitMessageFileLines(std::string_view text);
