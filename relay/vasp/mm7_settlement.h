// The settlement of a batch as the MM7 exchange does it, for the branches whose outcomes are
// the same (delivered, refused for good with non-delivery reports) though their requests and
// answers are not MM7.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "relay/vasp/mm7_exchange.h"

// Every recipient delivered: its "MMSOUT" line with "OK" and the size, its line struck off the
// entry, the MMSOut accounting event; then quota, statistics and the route's sent counter by
// the batch size; sendErrorCount 0 and lastErrorText emptied. ProcessedCount is the caller's.
void SettleMM7BatchDelivered(const MM7ExchangeRoute& route, size_t size, MM7ExchangeBatch* batch,
                             MM7WorkerState* worker);

// Every recipient refused for good: a "Rejected" non-delivery report with reportText (none
// when sendReports is false: a report is never answered by a report), its line struck off,
// ProcessedCount + 1, the "MMSOUT" line with activityStatus, the MMSOutFailed event and the
// route's failed counter. The counters and lastErrorText are the caller's.
void SettleMM7BatchRefused(const MM7ExchangeRoute& route, std::string_view reportText,
                           std::string_view activityStatus, size_t size, bool sendReports, MM7ExchangeBatch* batch,
                           MM7WorkerState* worker);

// The peer's identifier for the entry's message: the SQL bridge's sqlMMSRemoteIDAdd when it is
// bound, else the tracking index when a submission asked for a delivery report.
void StoreMM7PeerMessageID(const MM7ExchangeBatch& batch, const std::string& peerId);
