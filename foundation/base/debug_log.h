// The gateway's debug log (SMSDEBUG.LOG), which loaded modules also call by name.
//
// Subtle: the log sits below the settings, so it never reads them: the settings push its
// switches in (SetDebugLogSwitches) each time a snapshot is published.
#pragma once

#include <cstdarg>

extern "C" {
// Appends "hh:mm:ss:mmm [thread] tag:  text" while "Debug" is on. Secrets are masked.
void WriteDebugLog(const char* tag, const char* text);
}

// The settings the log itself follows: "Debug", "DebugMaxSize" (megabytes, 0 = no size
// rotation) and "DebugConsole" (a copy of every line on standard output).
struct DebugLogSwitches {
  bool on = false;
  unsigned maxSizeMegabytes = 512;
  bool console = false;
  bool debug2 = false;  // "Debug2": the extra lines about threads and memory blocks
};
void SetDebugLogSwitches(const DebugLogSwitches& switches);
// The log's file name without extension: "SMSDEBUG" (the default) or "ORLIXDEBUG"; the
// backup is the same name with ".BAK". Set by main before the first line.
void SetDebugLogName(const char* baseName);
// The switches as last pushed in.
bool DebugLogOn();
bool DebugLog2On();

// printf-style convenience over WriteDebugLog; formats nothing when "Debug" is off.
void WriteDebugLogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool OpenDebugLogFile();
void CloseDebugLogFile();

// Registers the debug log as the platform layer's log. Called by main at start.
void InstallDebugLogHooks();
// Forgets the closed state and the remembered day, so the next line starts the log as a
// new run would (rotation included). For tests.
void ResetDebugLogForTest();
// For the crash handler only (async-signal-safe): writes a finished line with one write()
// when "Debug" was on, the log is open and its lock is free at once; false otherwise.
bool WriteDebugLogLineFromSignal(const char* line, unsigned length);
