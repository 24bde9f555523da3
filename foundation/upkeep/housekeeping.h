// Retention of logs and data, stale queue locks, the tracking database check and the
// queue-size alert thread.
#pragma once

#include <string>

#include "platform/clock/clock.h"

// Hourly: dated activity logs older than "LogRetainDays" (in the log folder and in every
// account folder).
void CleanLogDirectories();
// Deletes "SMS*.LOG" files of the folder (not its sub-folders) named SMS-, SMSIN-, SMSOUT- or
// SMSWEB- + YYYYMMDD whose day lies more than days back.
void DeleteOldLogFiles(const std::string& folder, unsigned days);
// Deletes files matching mask (null or empty: all) whose last write is before limit (UTC),
// sub-folders first; without a mask (or "*", "*.*") the emptied folder itself is removed.
// Only regular files; links are never followed; held files are skipped.
void DeleteFilesOlderThan(const std::string& folder, const char* mask, FileTime limit);
// Sets g_Gateway.relayNotifiesOverIP when [IPNotify] of ORLIX.INI has entries (the relay
// then sends its MMS notifications over IP).
void NoteRelayNotifiesOverIp();
// Hourly data retention (tracking data, error copies, stale locks and temporaries, received
// attachments).
void CleanDataDirectories();
// Whether the lock file at path is no longer needed by what it guards (a segment group with
// no segment left).
using QueueLockDone = bool (*)(const std::string& path);
// Every minute, in the outbound queue folder and its folders, what nobody holds: "*.LCK"
// older than 5 minutes or that lockDone says are done, and publication temporaries a minute
// old; atStart (the first round after a start), temporaries of any age, so nothing a killed
// writer left waits for the minute.
void CleanStaleQueueLocks(bool atStart = false, QueueLockDone lockDone = nullptr);
// "MessageIDTrackingDir", else <program data>/SMPPData/ (created); ends with "/".
std::string GetMessageIdTrackingDir();
// todayOnly: only today's databases (at start); else all of them.
void CheckDatabaseIntegrity(bool todayOnly);
// At start: an event-log warning when the data folder lies on a network share (which other
// machines may share) and no "MessageIDPrefix" keeps this machine's files apart. True when
// it warned.
bool WarnWhenSharedDataHasNoPrefix();
// Renames a damaged SQLite database aside as path + "YYYYMMDDhhmmss.damaged" (local time; the
// copy is kept) and rebuilds it at its path from the sqlite3 shell's dump (path + ".tmp",
// deleted after the load). False when no sqlite3 shell was found (the copy stays aside).
bool RebuildDatabase(const std::string& path);

// The queue-size watcher (and the periodic unique-id save).
void ThreadScanAlerts(void* argument);
// One counting and alerting round of the watcher (tests drive it directly).
void ScanQueueAlertsOnce();

// Where queue-size alerts go: ReportEventToEMail unless a test records them.
using AlertSink = void (*)(int kind, const char* text);
void SetQueueAlertSinkForTest(AlertSink sink);
void ResetQueueAlertsForTest();
