// Gateway start-up: the steps before the threads, then the threads in their fixed order.
#pragma once

// Start-up steps before the threads start (files, events, shared block, settings, modules,
// lists). Returns 0 to go on, else the exit status.
int StartGateway();
// Starts the threads of both groups, the connection seats and remembers the restart trigger.
int StartGatewayThreads();
