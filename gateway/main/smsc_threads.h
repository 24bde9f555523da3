// Starting connection seat threads from the [TOLLAN] "Modem%u" list.
#pragma once

#include <functional>
#include <string>

// "<private data>/STATS/ROUTE-<n>-<t>.LCK" (STATS created when missing).
std::string GetRouteLockFileName(unsigned connection, unsigned thread);

// Starts a thread for every configured seat that has none. At start-up the walk covers
// Modem1 to Modem201 across gaps, in the periodic pass it ends at the first gap.
void StartSMSCThreads(bool startup);

// The same with the thread start given (tests record instead of starting). The starter gets
// the GWmalloc argument text and returns false when no thread could be started (the text is
// then freed here).
using SeatThreadStarter = std::function<bool(void* argument)>;
void StartSMSCThreadsWith(bool startup, const SeatThreadStarter& start);

// The seat count of a connection section: the larger of "TransmitterCount" and
// "ReceiverCount", else "ThreadCount"; never below 1.
unsigned ReadSeatCount(const char* section);
