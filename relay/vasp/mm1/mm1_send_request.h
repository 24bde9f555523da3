// The content of the MM1 branch of the VASP queue worker: the relay, acting as a handset,
// turns one batch of a queued message into an m-send-req, and settles the batch from the MMS
// centre's answer. The transports (WAP gateway, direct POST, companion device) only carry the
// bytes built here and hand back what they received.
//
// Subtle: an m-send-conf whose Response-Status says "try again" (a temporary problem, or an
// unresolved sender) leaves the batch exactly as it was: no recipient removed, no counter and
// no error text changed, so the worker takes the entry again at its next scan without a retry
// delay. Counting such an answer as a failure would give the message up after a handful of
// busy answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/vasp/vasp_worker_state.h"

// What building did with the batch.
enum class Mm1BuildResult {
  kBuilt,          // pdu holds the m-send-req; send it, then call SettleMm1Answer
  kReportDropped,  // a delivery or read report: never sent on MM1, its recipient is settled
  kNoBuffer,       // the PDU could not be had: the batch is passed over, recipients stay queued
  kNothingToSend,  // the batch holds no recipient
};

// The new PDU and what the answer handling needs of the queued message.
struct Mm1SendRequest {
  Mm1BuildResult result = Mm1BuildResult::kNothingToSend;
  std::vector<unsigned char> pdu;  // the m-send-req (kBuilt only)
  std::string subject;             // for non-delivery reports
  std::string applicId;            // Applic-ID text of the queued PDU (at most 99 characters)
  std::string replyApplicId;       // Reply-Applic-ID text (at most 99 characters)
  bool deliveryReportAsked = false;  // the queued PDU's Delivery-Report was Yes (0x80)
};

// Builds the batch's m-send-req from the queued PDU (entry.message) and the route's settings
// (worker.settings), or drops a queued report: its recipient leaves the entry,
// worker.processedCount + 1 and an "MMSOUT-DeliveryReport" "FAILED" activity line of size 16.
// entry.subject is set to the subject text when a PDU is built.
Mm1SendRequest BuildMm1SendRequest(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch);

// The way the request went (a few answer rules differ).
enum class Mm1Path {
  kWap,     // through a WAP gateway (WSP or its HTTP proxy)
  kDirect,  // an HTTP POST to the server or to the companion device
};

// What the transport received for one request.
struct Mm1Answer {
  // The whole HTTP answer: status line, headers, empty line, body. Ignored when !received.
  std::vector<unsigned char> bytes;
  bool received = false;  // false: no answer at all (timeout, no request buffer)
  Mm1Path path = Mm1Path::kDirect;
  // The length of what was sent: the size of the activity lines and accounting events (WAP
  // path: head and PDU; direct path: the PDU).
  size_t requestLength = 0;
};

// Settles the batch from the answer (or its absence), leaving the effects listed at
// VaspBranchFunction: recipients removed with activity lines, accounting, quota and counters
// (sent), or with non-delivery reports (refused); sendErrorCount + 1 and lastErrorText for an
// unknown status or no answer; nothing at all for a Response-Status that asks for a retry.
// The remote message ID is stored against entry.messageId; sender learning may rewrite the
// route's SenderOverride. A companion device's answer (direct path) is unscrambled in
// answer.bytes before it is read.
void SettleMm1Answer(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch,
                     const Mm1SendRequest& request, Mm1Answer& answer);

// Sender learning after an answer that names the sender as the fault. Only on a route with
// ForceSenderAddress on and no SenderAddress: an override in use is deleted from the route's
// VASP.INI; else a non-empty deviceId (the answer's "X-SarvoSMS-DeviceID:" value; only
// address characters are kept, at most 100) is written as SenderOverride. Either way the
// worker's settings are reloaded from the file at once. Returns true when a new override was
// written.
bool LearnMm1Sender(VaspWorkerState& worker, std::string_view deviceId);

// The From address of the m-send-req (empty: the Insert-address token is written): the
// entry's sender unless ForceSenderAddress is on, it is empty or an override is set; then the
// override, else SenderAddress; "/TYPE=PLMN" appended to a bare number.
std::string ChooseMm1SenderAddress(const VaspRouteSettings& settings, std::string_view entrySender);
