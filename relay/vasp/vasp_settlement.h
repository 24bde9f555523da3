// What becomes of a VASP queue entry after its batches, and of the route's health: waiting
// recipients retried later or given up with a non-delivery report, the kept-alive
// connection dropped after an error, the back-off after failures to reach the peer, the
// route's error marker, and the route-in-error and recovery events.
//
// Subtle: a refusal (SendErrorCount) is the entry's fault and grows its [RetryInfo]; a
// failure to reach the peer (ConnectErrorCount) is the route's and makes the whole worker
// wait, holding the entry it failed on, so the entry is not charged an attempt for it.
#pragma once

#include <string>

#include "relay/vasp/vasp_worker_state.h"

// The reason a message too big for the route is given up with.
inline constexpr char kVaspTooBigText[] = "Message size limit exceeded - Unable to deliver message";

// Settles an entry in which this route had recipients, after its batches: the waiting
// recipients, then the error settlement and the route state (SettleVaspRouteErrors).
void SettleVaspEntry(VaspWorkerState& worker, VaspQueuedFile& entry);

// The error settlement and the route state alone (also for an entry whose message or
// recipients could not be read): keep-alive closed after an error, back-off wait or
// [RetryInfo] update, route error marker, route error and recovery events.
void SettleVaspRouteErrors(VaspWorkerState& worker, VaspQueuedFile& entry);

// Closes the kept-alive connection (TLS session first) and logs the text when it was open.
void CloseVaspKeepAlive(VaspWorkerState& worker, const char* logText);

// The recipients of entry.recipientList whose [Recipients] line is still in the text.
std::vector<size_t> WaitingVaspRecipients(const VaspQueuedFile& entry);

// Seam of the modem reset that every fifth consecutive connection error asks for on a route
// with a UseModem name (none until the relay drives modems).
using VaspModemResetFunction = void (*)(const std::string& modemName);
void InstallVaspModemReset(VaspModemResetFunction reset);
