// The gateway's reception of MMS and its 2-way MMS thread.
#pragma once

// argument: the connection name, or null for the thread main starts.
void ThreadProcessInboundMMS(void* argument);
void ThreadProcess2WayMMS(void* argument);
