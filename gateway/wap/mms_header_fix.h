// Rewriting the header of a binary MMS file in place before it is handed to the relay: the
// message type, the recipients with their route types, and a Date when it has none.
//
// Subtle: the file is rewritten only when something changed, so a file that is already
// right keeps its modification time; and every recipient is written, however many there are
// (the block grows as needed).
#pragma once

#include <string>
#include <vector>

// The PDU file at path, which the caller alone holds. Each X-Mms-Message-Type field gets
// `messageType`; with recipients (not null) every To, Cc and Bcc field is replaced by one To
// field "<address>/TYPE=WAPP" (wapPush), "SMSP" (smsPush) or "PLMN", with ":" + suffix after a
// push type when the suffix is not empty, before Content-Type; a Date of the current time is
// inserted there when the header has none. A file that cannot be read, or holds no
// Content-Type field, is left alone.
void FixMMSHeader(const char* path, unsigned char messageType, const std::vector<std::string>* recipients,
                  bool wapPush, bool smsPush, const std::string& suffix);
