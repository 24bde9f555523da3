// Helpers shared by the real peers that tests start (nginx, tinyproxy): readiness by a
// loopback connect, and an orderly stop that never leaves the process behind.
#pragma once

#include "tests/support/child_process.h"

// True when something accepts TCP connections on 127.0.0.1:port.
bool LoopbackPortAccepts(unsigned short port);
// SIGTERM, up to 5 s for an orderly end, then SIGKILL; waits for the process either way.
void StopPeerProcess(ChildProcess* process);
