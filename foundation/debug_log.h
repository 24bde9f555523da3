// The gateway's debug log (SMSDEBUG.LOG) and the two names loaded modules call back.
#pragma once

#include <cstdarg>

extern "C" {
// Appends "hh:mm:ss:mmm [thread] tag:  text" while "Debug" is on. Secrets are masked.
void WriteDebugLog(const char* tag, const char* text);
// Non-zero once shutdown has begun.
int GetShutdownFlag(void);
}

// printf-style convenience over WriteDebugLog; formats nothing when "Debug" is off.
void WriteDebugLogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool OpenDebugLogFile();
void CloseDebugLogFile();
// Sets the stop flag (and wakes long sleeps).
void SetShutdownFlag();

// Registers the debug log as the platform layer's log and the stop flag (or byte 0 of the
// shared block) as the stop check of long sleeps. Called by main at start.
void InstallDebugLogHooks();
// Forgets the closed state and the remembered day, so the next line starts the log as a
// new run would (rotation included). For tests.
void ResetDebugLogForTest();
// For the crash handler only (async-signal-safe): writes a finished line with one write()
// when "Debug" was on, the log is open and its lock is free at once; false otherwise.
bool WriteDebugLogLineFromSignal(const char* line, unsigned length);
