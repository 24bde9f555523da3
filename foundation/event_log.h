// The gateway's event log: EVENTLOG.LOG in the log folder (both programs append to it) and
// the same text to syslog, plus the two alert paths that a later change fills in.
//
// Subtle: CR and LF inside a text are written as the two characters \r and \n, so one event
// is always one line, whatever the text holds.
#pragma once

// Event kinds; the numbers are the design's event types.
enum EventKind { kEventInformation = 0, kEventError = 1, kEventWarning = 2 };

constexpr const char* kGatewayEventSource = "SarvoSMS";

// Unless [TOLLAN] "DisableEventLog" is true, appends the event under the source "SarvoSMS"
// to EVENTLOG.LOG and syslog; then hands it to ReportEventToEMail. A failed event-log
// write ends the report (no mail for that event).
void ReportEvent(int kind, const char* text);
// Reports a condition at most once a day, remembered by a flag file in the private data
// folder. For now: the same as ReportEvent (the daily flag file comes with the alerts).
void ReportEventOncePerDay(const char* flagFileName, int kind, const char* text);
// Sends the event as alert mail. For now: a debug line only.
void ReportEventToEMail(int kind, const char* text);

// One event line under any source (the relay reports under its own); false when the file
// could not be written. Ignores "DisableEventLog".
bool WriteEventLogEntry(const char* source, int kind, const char* text);
// Empties EVENTLOG.LOG under the same lock the writers take.
void ClearEventLog();
// Tests that write many events turn the syslog copy off so they do not flood the system log.
void SetEventSyslogForTest(bool enabled);
