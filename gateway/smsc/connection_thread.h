// The thread of one connection seat (connection n, thread t).
#pragma once

// argument: a GWmalloc text "<seat lock file>,<n>,<t>" that the thread owns and frees, or
// null for the SDK link connection.
void ThreadProcessModem(void* argument);
