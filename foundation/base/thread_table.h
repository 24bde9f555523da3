// The gateway's thread table (4096 numbered slots with a description each) and the
// running-worker count that main waits on at shutdown. The frame every worker runs in, which
// fills both, is ThreadFrame (thread_frame.h).
//
// Subtle: a thread's own slot number is cached thread-locally, so GetThreadNumber (called
// for every debug line, and from the crash handler) never scans the table; the cache is
// checked against the slot so a cleared table is never reported as still owned.
#pragma once

constexpr unsigned kThreadTableSize = 4096;
constexpr unsigned kThreadDescriptionMax = 99;

// Takes the first free slot for the calling thread; its number (1..4096), 0 when full.
unsigned AssignThreadNumber(const char* description);
// The calling thread's slot number, 0 when it has none. Async-signal-safe.
unsigned GetThreadNumber();
// Frees the calling thread's slot; its number, 0 when it had none.
unsigned ReleaseThreadNumber();
// The description in slot number ("" for 0, a free or unknown slot). Async-signal-safe.
const char* GetThreadDescription(unsigned number);
// Empties every slot and the running-worker count (main, before the first thread).
void ClearThreadTable();

void IncrementThreadCount();
void DecrementThreadCount();  // never below zero
int GetRunningWorkerCount();
