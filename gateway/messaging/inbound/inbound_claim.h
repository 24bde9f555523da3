// Steps the inbound workers and the receipt threads share on a file of the inbound folder:
// claiming and loading it, deleting it, and the local user's copy.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "foundation/records/sms_message_record.h"
#include "platform/files/files.h"

// A file of the inbound folder, claimed and loaded.
struct ClaimedInboundFile {
  std::string path;  // the full path
  SharedFile claim;
  struct stat times {};  // taken before reading moved the access time
  std::unique_ptr<SmsMessageRecord> record;
};
// Claims the file (relativePath as the queue scan gives it) inside the inbound files lock
// and loads it. False when it is held by another thread, gone, or unreadable (then left for
// a later scan).
bool ClaimInboundFile(const std::string& relativePath, ClaimedInboundFile* out);
// Truncates and deletes the claimed file inside the inbound files lock, then lets it go.
void DeleteClaimedFile(SharedFile* claim, const std::string& path);
// The local user's copy and, with "DuplicateUserMessagesFor2Way" and a record that is not
// itself a duplicate, a copy for the 2-way rules (debug line duplicateLine and the user).
// False when the user's copy could not be written.
bool DeliverInboundToLocalUser(const SmsMessageRecord& record, const std::string& user,
                               const std::string& relativePath, const char* duplicateLine);
