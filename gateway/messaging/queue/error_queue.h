// Services around a failed send: the connection's send-rate limit, the error-queue copy,
// moving a queued file to another route, and the link status files ("<connection>.ERR" in
// the private data folder) that also tell a backup connection when its route is down.
//
// Subtle: a queued file is claimed by its caller and rewritten in place (never renamed
// over); the retry section and the route line are recognised only at the start of a line, so
// a message text that contains "[ErrorDetail]" or "SMSCRoute=" survives a re-routing.
#pragma once

#include "foundation/files/link_status.h"

#include <string>

// Minimum milliseconds between two messages of the connection from its "SMSCSendLimit"
// ("N" or "N/S": N messages per S seconds); 0 for no limit.
unsigned GetSMSCSendLimit(const char* connection);
// The same rule on a settings text (null or empty: 0).
unsigned ParseSMSCSendLimit(const char* text);

// True when [TOLLAN] "ErrorQRetainDays" turns the error queue off (text beginning with "0"
// whose value is 0).
bool IsErrorQueueDisabled();
// The error-queue name of a queue file: its extension replaced by ".ERR" (appended when the
// name has none).
std::string BuildErrorQueuePath(const std::string& path);
// Copies the whole content of the open queue file (fd) into its error-queue copy, published
// replacing an older copy, and puts the file position back. Nothing when the error queue is
// off; a copy that cannot be written is skipped.
void MoveToErrorQ(int file, const char* path);

// Rewrites the claimed queue file (fd) for the new route: retry section dropped, the
// "SMSCRoute=" line replaced, creation time set to now. When the file lies in a route folder
// ("RT_-_<old>_-_") its content is also published into the new route's folder (the old file
// is then emptied) and *newPath receives that path; otherwise *newPath is empty. False when
// the file could not be read or written.
bool ReRouteQueuedFile(int file, const char* path, const char* route, std::string* newPath);

// True when the named connection, or every examined non-backup connection of the named
// route, has a non-empty link status file.
bool IsRouteDown(const char* name);
// True when a [TOLLAN] "Modem%u" value equals the name (ASCII case ignored).
bool IsConnectionConfigured(const char* name);
