// mm7/: MM7 both ways: the server the providers post to; the client's requests, exchange, dialects.
// The MM7 exchange of the VASP queue worker: one request carried to the route's server over a
// new or kept-alive connection (TLS when the route asks for it), one Digest challenge
// answered, and the batch settled from the answer: delivered, retried later, refused for
// good, or the peer unreachable.
//
// Subtle: a StatusCode in the answer decides whenever one is present; a MessageID alone
// counts as acceptance only when the answer carries no StatusCode. A peer that refuses a
// message inside a SOAP fault while echoing its identifier is therefore not taken for
// delivery (the message would otherwise be lost without a report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/client/http_client.h"
#include "relay/vasp/mm7/mm7_response.h"

// The four requests of the MM7 branch.
enum class MM7RequestKind { kDeliverReq, kSubmitReq, kDeliveryReportReq, kReadReplyReq };

// The route as the exchange needs it (from VASP.INI [VASP] and the relay's settings).
struct MM7ExchangeRoute {
  std::string name;        // route (folder) name
  std::string serverText;  // the batch's copy of Server without its scheme: host[:port][/path]
  bool tls = false;        // Server asked for TLS ("https://")
  TlsVerifyChoice verify = TlsVerifyChoice::kDefault;  // the route's SSLVerifyServer when set
  bool useKeepAlive = true;
  unsigned httpTimeoutSeconds = 600;
  std::string retryStatusCodes = "2001,4000,4006,4007";
  std::string successStatusCodes = "1000";
  bool earlySchema = false;
};

// The worker's state the exchange reads and changes; it stays with the worker across
// batches and entries.
struct MM7WorkerState {
  KeptHttpConnection keepAlive;  // KeepAliveSocket and its TLS session
  bool reused = false;           // the entry reused KeepAliveSocket
  bool closeRequested = false;   // a response of this entry asked to close (the frame clears it per entry)
  unsigned connectErrorCount = 0;
  unsigned sendErrorCount = 0;
  unsigned processedCount = 0;
  std::string lastErrorText;
};

// The entry and the batch.
struct MM7ExchangeBatch {
  MM7RequestKind kind = MM7RequestKind::kSubmitReq;
  std::string messageID;           // the entry's MessageID
  std::string sender;              // routing sender with its "/TYPE=" suffix
  std::string senderBare;          // the same without "/TYPE="
  std::vector<std::string> recipients;     // the batch's recipients (no "/TYPE=")
  std::vector<std::string> recipientKeys;  // their [Recipients] keys, same order
  bool deliveryReportAsked = false;        // SubmitReq carried DeliveryReport true
  std::string subject;                     // for non-delivery reports
  std::string applicID, replyApplicID;     // kept by a DeliverReq, empty for a SubmitReq
  size_t storedSize = 0;                   // the stored message's size
  // Removes one recipient line from the entry's [Recipients] (and sets the dirty flag).
  std::function<void(const std::string& key)> removeRecipient;
};

// The request: its head is built for every attempt (the Digest answer changes after a
// challenge); body is the XML or the multipart body; its length is the size logged.
struct MM7ExchangeRequest {
  std::function<std::string()> buildHead;
  std::string_view body;
};

// Optional seams: storing a route's Digest challenge (an empty challenge clears it; true
// when stored). Without one a challenge is never answered.
using MM7SaveChallenge = std::function<bool(const std::string& route, bool proxy, std::string_view challenge)>;

// Sends the request of one batch and settles it from the answer.
void ExchangeMM7Request(const MM7ExchangeRoute& route, const MM7ExchangeRequest& request, MM7ExchangeBatch* batch,
                        MM7WorkerState* worker, const MM7SaveChallenge& saveChallenge = nullptr);

// A delivery or read report the route does not take (DisableDeliveryReport): its first
// recipient leaves the entry with a "FAILED" activity line; no connection is made.
void DropMM7Report(const MM7ExchangeRoute& route, MM7ExchangeBatch* batch, MM7WorkerState* worker);

// A stored message without a Content-Type: every recipient of the batch is refused for good
// with "Invalid Message Format".
void RefuseMM7InvalidFormat(const MM7ExchangeRoute& route, MM7ExchangeBatch* batch, MM7WorkerState* worker);

// The settlements of the exchange, for branches whose outcome is the same.
// Every recipient of the batch delivered: "MMSOUT" OK lines, accounting, quota and counters
// with the given size; SendErrorCount = 0 and LastErrorText emptied.
void SettleMM7BatchDelivered(const MM7ExchangeRoute& route, size_t size, MM7ExchangeBatch* batch,
                             MM7WorkerState* worker);
// Every recipient of the batch refused for good: a "Rejected" non-delivery report with
// reportText, the batch's subject and application IDs (the recipient with "/TYPE=PLMN"),
// the "MMSOUT" line with activityStatus, the failed accounting event and counter.
void SettleMM7BatchRefused(const MM7ExchangeRoute& route, const std::string& reportText,
                           const std::string& activityStatus, size_t size, MM7ExchangeBatch* batch,
                           MM7WorkerState* worker);

// Splits a server text (without scheme) at its first '/' (else '\'): host[:port] and path;
// the port is 443 with TLS and 80 without when the text gives none.
void SplitMM7ServerText(std::string_view serverText, bool tls, std::string* hostPort, std::string* host,
                        uint16_t* port, std::string* path);

// The pieces of the exchange the MM7 dialect branches share (mm7_variant_exchange.h).

// Opens a new connection to host:port (TLS when the route asks for it). False when none
// could be made: LastErrorText and ConnectErrorCount + 1 (a failed TLS negotiation adds to
// SendErrorCount instead when tlsFailureIsSendError). The connection is left in
// worker->keepAlive.
bool OpenMM7Connection(const MM7ExchangeRoute& route, const std::string& hostPort, const std::string& host,
                       uint16_t port, bool tlsFailureIsSendError, MM7WorkerState* worker);
// Ends the TLS session and closes the socket (gracefully: shutdown and drain first).
void CloseMM7Connection(KeptHttpConnection* connection, bool graceful);
// The peer of a route's connection to host:port, as its kept connection records it.
std::string VaspConnectionTarget(const std::string& host, uint16_t port, bool tls, bool verify);
// Whether the worker's kept connection may carry the next request to target: true while
// keep-alive is on, the connection was opened to that same peer and the peer is still there
// ("Re-using keep-alive connection"). Otherwise it is closed: a connection to the route's
// former server (its Server, port or TLS choice changed since) never carries the request,
// nor one whose peer has gone ("Error Re-using keep-alive connection").
bool ReuseKeptVaspConnection(bool useKeepAlive, const std::string& target, KeptHttpConnection* kept);

// Stores the peer's message ID for the entry's later delivery report (the SQL module's remote
// ID table, else the relay's own tracking when the SubmitReq asked for a report).
void StoreMM7PeerMessageID(const MM7ExchangeBatch& batch, const std::string& peerId);
// Every recipient of the batch delivered with the activity size bodySize; SendErrorCount = 0
// and LastErrorText emptied (ProcessedCount is the caller's).
void SettleMM7Delivered(const MM7ExchangeRoute& route, size_t bodySize, MM7ExchangeBatch* batch,
                        MM7WorkerState* worker);
// How a refusal for good is reported.
struct MM7Refusal {
  bool suffixOnlyWhenNotEmpty = false;  // else the recipient always gets "/TYPE=PLMN"
  bool applicIDs = true;                // the batch's subject and ApplicIDs go with the report
  std::string reportText;
  std::string activityStatus;
  size_t size = 0;
};
// Every recipient of the batch refused for good: non-delivery report, activity line,
// accounting event, failed counter, ProcessedCount + 1 each.
void SettleMM7Refused(const MM7ExchangeRoute& route, const MM7Refusal& refusal, MM7ExchangeBatch* batch,
                      MM7WorkerState* worker);

// The MM7 branch of the VASP queue worker: builds the batch's request from the route's
// settings, sends it and settles the batch (a dropped report and a message without
// Content-Type need no connection).
struct VaspWorkerState;
struct VaspQueuedFile;
struct VaspBatch;
void SendVaspBatchMM7(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
// Makes SendVaspBatchMM7 the worker's MM7 branch (the program's start).
void InstallMm7Branch();
