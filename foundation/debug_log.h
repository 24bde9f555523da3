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
