// Start-up, main loop and shutdown of the gateway program.
#pragma once

#include <string>

#include "foundation/state/stop_signals.h"

// The whole program; the result is the process exit status (0 after an orderly shutdown,
// 255 when start-up fails, 2 for arguments it does not understand).
int GatewayMain(int argc, char** argv);

// Start-up steps before the threads start (files, events, shared block, settings, modules,
// lists). Returns 0 to go on, else the exit status.
int StartGateway();
// Starts the threads of both groups, the connection seats and remembers the restart trigger.
int StartGatewayThreads();
// The once-a-second supervision loop; returns when the stop flag or byte 0 is set.
void RunMainLoop();
// Stops every thread and releases everything in order.
void ShutdownGateway();
