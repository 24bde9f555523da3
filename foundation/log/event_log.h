// The gateway's event log: EVENTLOG.LOG in the log folder (both programs append to it) and
// the same text to syslog, the once-a-day reports and the hand-over to the alert mail.
//
// Subtle: CR and LF inside a text are written as the two characters \r and \n and every other
// control byte as a blank, so one event is always one line, whatever the text holds.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/log/repeat_limit.h"

// Event kinds; the numbers are the design's event types.
enum EventKind { kEventInformation = 0, kEventError = 1, kEventWarning = 2 };

constexpr const char* kGatewayEventSource = "SarvoSMS";

// Unless [TOLLAN] "DisableEventLog" is true, appends the event under the source "SarvoSMS"
// to EVENTLOG.LOG and syslog; then hands it to ReportEventToEMail. A failed event-log
// write is logged and the mail is still sent, so the operator learns of it one way.
void ReportEvent(int kind, const char* text);
// Reports a condition at most once a (local) day, remembered by the flag file (a plain
// name) in the private data folder: a flag written on an earlier day is deleted; a flag
// from today ends the report; otherwise the flag is created first, then ReportEvent.
void ReportEventOncePerDay(const char* flagFileName, int kind, const char* text);
// The same with the flag "QUOTA.ERR" in the account's folder of the users folder (created
// when missing) and kind 2 (warning).
void ReportUserQuotaExceeded(const char* account, const char* text);
// One condition's reports, at most one per interval (foundation/log/repeat_limit.h): a fault
// that repeats many times a second (a full disk, no descriptors left) writes one line a
// minute instead of flooding the log.
using EventRateLimit = RepeatLimit;
// ReportEvent, unless the limit has already let a report through within its interval; the
// report says how many were held back before it.
void ReportEventRateLimited(EventRateLimit& limit, int kind, const char* text);
// Sends the event as alert mail to [TOLLAN] "AlertEMailRecip" (foundation/alert_mail.cpp).
void ReportEventToEMail(int kind, const char* text);
// The same for another program: its name and version (kRelayBanner) as the X-Mailer.
void ReportEventToEMailFrom(const char* program, int kind, const char* text);
// ReportEvent and ReportEventOncePerDay for another program (its alert mail's X-Mailer).
void ReportEventFrom(const char* program, int kind, const char* text);
void ReportEventOncePerDayFrom(const char* program, const char* flagFileName, int kind, const char* text);
// The same with a flag at a full path (its folders are created).
void ReportEventOncePerDayAtPath(const char* program, const std::string& flagPath, int kind, const char* text);

// One event line under any source (the relay reports under its own); false when the file
// could not be written. Ignores "DisableEventLog".
bool WriteEventLogEntry(const char* source, int kind, const char* text);
// The warnings and errors this process wrote to the event log since it started (or since the
// last reset): each program's start line says how many, so a start with mistakes never looks
// like a clean one.
struct WrittenEventCounts {
  unsigned warnings = 0;
  unsigned errors = 0;
};
WrittenEventCounts EventsWrittenSinceStart();
// "" when there were none, else e.g. "2 warnings in the event log." or "1 error and
// 3 warnings in the event log."
std::string WrittenEventsNote();
void ResetWrittenEventCounts();

// Empties EVENTLOG.LOG under the same lock the writers take.
void ClearEventLog();
// Tests that write many events turn the syslog copy off so they do not flood the system log.
void SetEventSyslogForTest(bool enabled);
