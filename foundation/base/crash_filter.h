// The crash filter: a fault in any thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, so an
// uncaught exception too) appends a report to <private data>/EXCEPT.LOG the first time and
// always ends the process at once with code 45233 (status 177), without any cleanup.
//
// Subtle: the handler runs on the faulting thread's alternate stack and uses only
// async-signal-safe calls, so everything it needs (the file path, the time zone offset) is
// prepared by InstallCrashHandlers.
#pragma once

#include <signal.h>

constexpr int kCrashExitCode = 45233;

// Installs the handlers (once per process) and refreshes the cached time zone offset and
// EXCEPT.LOG path. Called by main at start and by every ThreadFrame.
void InstallCrashHandlers();

// The signal handler itself: report once, then _exit(45233).
void UnhandledExceptionFilter(int signal, siginfo_t* info, void* context);

// The handler's report step without the exit: writes the report and the debug line the
// first time in the process's life and returns true; later calls write nothing.
bool WriteCrashReport();

// Re-reads the private data folder for EXCEPT.LOG and forgets that a report was written.
// For tests that change SARVO_DATA_DIR.
void ResetCrashHandlerForTest();
