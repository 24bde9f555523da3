// The process's open-file limit and the asynchronous window under it: every submission in
// flight keeps its message file open and claimed, so a window must fit below the limit.
//
// Subtle: the window is capped against the soft limit as it stands when the link starts, with
// a reserve left for sockets, logs, events and the files of the other threads.
#pragma once

#include <cstdint>

// Raises the soft RLIMIT_NOFILE to the hard limit (at program start). Returns the soft limit
// in force afterwards (the old one when raising failed).
uint64_t RaiseOpenFileLimit();

// The largest window that fits below an open-file limit of openFileLimit descriptors (never
// below 1, so a link with a window stays asynchronous).
unsigned WindowCapForOpenFileLimit(uint64_t openFileLimit);

// The largest window the current soft limit allows (no limit when it cannot be read).
unsigned CurrentWindowCap();

// windowSize, or the cap of the current soft limit when that is smaller; a reduction writes
// the debug line "WindowSize %u reduced to %u by the open-file limit". 0 stays 0.
unsigned CapWindowByOpenFileLimit(unsigned windowSize);
