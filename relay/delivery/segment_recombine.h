// Joining the SMS segments that the gateway leaves in a mail-collecting account's mailbox
// folder: new ".REQ" files with a concatenation element are renamed into segment files
// ("SAR-<sender>-<ref>-<count>-<number>.req", the gateway's own form), and a complete group
// becomes one joined ".req" file. A joined MMS notification received on a modem goes back to
// the gateway's inbound folder as an ".in" file.
//
// Subtle: the sender part of a segment name may itself hold "-", so a name is read from its
// right end (number, count, reference), never up to the first "-".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class RecombineMode {
  kMmsNotification = 0,  // the service thread: only joined WAP push MMS notifications
  kFull = 1,             // the POP3 login: every complete group
};

// The folder ends with "/"; then every sub-folder not starting with ".", recursively.
void RecombineSARMessagesInTree(const std::string& folder, RecombineMode mode);
void RecombineSARMessages(const std::string& folder, RecombineMode mode);

bool RelayIsDCSDefaultAlphabet(unsigned dcs);
bool IsDCSUCS2(unsigned dcs);
// Groups of up to four hex digits, one UCS-2 unit each (at most 8191), as UTF-8; stops at
// the first non-hex digit or a unit of 0. Surrogates are written as they stand.
std::string RelayHexUCS2ToUTF8(const char* hex);
// Writes the text as one line value: CR and LF as "\r" and "\n", other control bytes blank.
bool WriteEscapedLineToFile(int file, const std::string& text);
