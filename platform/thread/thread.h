// Worker threads: detached pthreads with an explicit 4 MiB stack (workers keep 8 to 16 KiB
// buffers on their stacks and nest them), started with the stop signals blocked so that only
// the program's signal thread receives SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#pragma once

#include <signal.h>

// Starts function(argument) on a new detached thread; false when the thread cannot start.
bool BeginThread(void (*function)(void*), void* argument);

// Puts the calling thread steps nice levels below the process's main thread (at most 19, the
// lowest). Only that thread changes; calling it again leaves it where it is. False when the
// system refused.
bool LowerThreadPriority(int steps);

// The processors this process may run on (its affinity, e.g. under taskset or a container's
// cpuset), at least 1.
unsigned ProcessorsOfThisProcess();

// The stop signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
void StopSignalSet(sigset_t* set);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread (threads it starts
// inherit the mask). Called by main before any thread exists.
void BlockStopSignals();
