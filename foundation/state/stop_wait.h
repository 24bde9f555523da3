// The wait of a worker whose work has not been built yet: it holds its place in the thread
// table and the running-worker count until the stop flag is set.
#pragma once

// Returns once the stop flag is set, looking every second.
void WaitForShutdownFlag();
