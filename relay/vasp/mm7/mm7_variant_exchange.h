// What the MM7 dialect branches (EricssonMM7, LogicaCMG, AnnyWay) and the HTTP post to a
// script share: the worker's records turned into the MM7 exchange's records and back, reports
// dropped (these peers take none), one fresh connection per batch closed after the answer,
// a head with Basic credentials and "Connection: close", the answer read with the dialects'
// texts, and the batch settled with the size of the request body.
//
// Subtle: these peers never see a kept-alive connection or a Digest exchange. A failed TLS
// negotiation sends nothing; it counts as a connection error for the dialects and as a send
// error for the script post (its option below), so the route's back-off differs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/mm7/mm7_response.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"

// The exchange's route for a route's settings and the batch's copy of Server ("https://"
// asks for TLS, as does UseTLS; the scheme is cut off).
MM7ExchangeRoute MM7ExchangeRouteFor(const std::string& routeName, const VaspRouteSettings& settings,
                                     const std::string& server);

// The server text with a leading "https://" or "http://" cut off (either case); true when it
// was "https://".
bool CutServerScheme(std::string* server);

// The exchange's batch for the entry's recipients vaspBatch.first up to vaspBatch.end: message
// id, sender, recipients with their keys, the stored size, and a removeRecipient that empties
// the recipient's key in the entry's [Recipients]. The kind is left at its default.
MM7ExchangeBatch MM7BatchOf(VaspQueuedFile& entry, const VaspBatch& vaspBatch);

// One batch of a dialect branch: the exchange's records filled from the worker's, and
// written back by EndMM7VariantBatch. batch.kind is kSubmitReq, or kDeliveryReportReq for
// every report type (m-delivery-ind, m-read-rec-ind, m-read-orig-ind): the dialects log all
// three as "MMSOUT-DeliveryReport".
struct MM7VariantCall {
  MM7ExchangeRoute route;
  MM7ExchangeBatch batch;
  MM7WorkerState state;
  bool report = false;  // the entry is a delivery or read report
};
MM7VariantCall BeginMM7VariantBatch(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch);
// Hands the counters, LastErrorText and ProcessedCount back; the worker keeps no connection
// from a dialect batch.
void EndMM7VariantBatch(const MM7VariantCall& call, VaspWorkerState& worker, VaspQueuedFile& entry);

// A report on a route that takes none: the batch's first recipient leaves the entry,
// ProcessedCount + 1, and the activity line "MMSOUT-DeliveryReport" with "FAILED" and size 16.
void DropMM7VariantReport(MM7VariantCall* call);

// The head lines the dialects share, each ending in CR LF: "Authorization: Basic " and the
// Base64 form of "user:password" (empty when userName is empty).
std::string MM7VariantBasicAuthLine(std::string_view userName, std::string_view password);
// "Connection: close", then ExtraHeader (trailing line ends and inner empty lines removed so
// it cannot end the head early), then the empty line that ends the head.
std::string MM7VariantHeadEnd(std::string_view extraHeader);

// The exchange's options.
struct MM7VariantExchangeOptions {
  // A TLS negotiation that fails adds 1 to SendErrorCount instead of ConnectErrorCount.
  bool tlsFailureIsSendError = false;
  // LastErrorText for a status other than 2xx, followed by the rest of the status line.
  std::string unknownStatusPrefix = "MM7 - got unknown response - HTTP Status: ";
};

// Sends head and body over a new connection (TLS when the route asks for it), reads the
// answer and closes the connection gracefully. Head and body go to the debug log (secrets
// masked). Returns true with *answer the whole answer (head and body) for a 2xx status;
// "MM7 - got http ok response" and the answer are logged, ConnectErrorCount = 0.
// False otherwise with the counters and LastErrorText set:
//  - no socket / no connection / no TLS: "MM7 - general socket error", "MM7 - unable to
//    connect to server host[:port]", "MM7 - unable to negotiate SSL/TLS connection with
//    server host[:port]"; ConnectErrorCount + 1 (TLS: per the option);
//  - no answer: "MM7 - timeout waiting for response", SendErrorCount + 1;
//  - any other status (401 and 407 included): the option's prefix and the status line after
//    its first word (cut at its first control byte, at most 500 characters in all);
//    SendErrorCount + 1.
bool ExchangeMM7VariantRequest(const MM7ExchangeRoute& route, std::string_view head, std::string_view body,
                               MM7WorkerState* state, std::string* answer,
                               const MM7VariantExchangeOptions& options = {});

// A request that could not be built (result other than kBuilt): an invalid message format
// refuses the batch for good; a decode or memory error is logged as LastErrorText and adds 1
// to ConnectErrorCount.
void RecordMM7VariantBuildFailure(MM7BuildResult result, MM7VariantCall* call);

// The batch accepted: "MM7 - got MessageID" when peerMessageID is set (and the ID stored for
// delivery reports as the MM7 branch stores it), ProcessedCount + 1, every recipient
// delivered (activity line "MMSOUT" OK, accounting, counters) with size = bodySize,
// SendErrorCount = 0 and LastErrorText emptied.
void SettleMM7VariantDelivered(MM7VariantCall* call, std::string_view peerMessageID, size_t bodySize);

// Every recipient of the batch refused for good: a non-delivery report with reportText and
// no application IDs, the activity line "MMSOUT" with activityStatus and size = bodySize,
// the failed accounting event and counter; SendErrorCount = 0. LastErrorText is left as it
// is (the caller empties it where its dialect asks).
void SettleMM7VariantRefused(MM7VariantCall* call, std::string_view reportText, std::string_view activityStatus,
                             size_t bodySize);

// The route asked for one recipient per request (status 3003): "MaxRecips=1" written to the
// route's VASP.INI, LastErrorText set and logged, SendErrorCount + 1.
void SettleMM7VariantSingleRecipient(MM7VariantCall* call, std::string_view lastErrorText);

// The transaction identifier of the dialects: local time YYYYMMDDhhmmss, '-', the next random
// ID as 8 upper-case hex digits, '@' and the relay's host name.
std::string NewMM7VariantTransactionId();
