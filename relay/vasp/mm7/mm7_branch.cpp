// The MM7 branch of the VASP queue worker: the worker's records turned into one request and
// one exchange per batch, and the exchange's effects handed back to the worker.

#include <algorithm>
#include <span>
#include <string>

#include "foundation/base/debug_log.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/vasp_http_auth.h"
#include "relay/vasp/vasp_worker_state.h"

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";

// A response that asked to close keeps every later batch of the same entry off the kept
// connection; the worker thread works on one entry at a time.
struct EntryCloseRequest {
  const VaspQueuedFile* entry = nullptr;
  std::string messageId;
  bool closeRequested = false;
};
thread_local EntryCloseRequest t_closeRequest;

bool& CloseRequestOf(const VaspQueuedFile& entry) {
  if (t_closeRequest.entry != &entry || t_closeRequest.messageId != entry.messageId) {
    t_closeRequest.entry = &entry;
    t_closeRequest.messageId = entry.messageId;
    t_closeRequest.closeRequested = false;
  }
  return t_closeRequest.closeRequested;
}

}  // namespace

void SendVaspBatchMM7(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& vaspBatch) {
  const VaspRouteSettings& settings = worker.settings;
  const MM7ExchangeRoute route = MM7ExchangeRouteFor(worker.routeName, settings, vaspBatch.server);

  MM7ExchangeBatch batch = MM7BatchOf(entry, vaspBatch);
  batch.kind = ChooseMM7RequestKind(entry.messageType, settings.mm7DeliverReq, settings.mm7SubmitReq);

  MM7WorkerState state;
  state.keepAlive = worker.keepAlive;
  state.reused = entry.reusedKeepAlive;
  bool& closeRequested = CloseRequestOf(entry);
  state.closeRequested = closeRequested;
  state.connectErrorCount = worker.connectErrorCount;
  state.sendErrorCount = worker.sendErrorCount;
  state.processedCount = worker.processedCount;
  state.lastErrorText = entry.lastErrorText;

  const bool report = batch.kind == MM7RequestKind::kDeliveryReportReq || batch.kind == MM7RequestKind::kReadReplyReq;
  if (batch.recipients.empty()) {
    // Nothing to send in this batch.
  } else if (report && settings.disableDeliveryReport) {
    DropMM7Report(route, &batch, &state);
  } else {
    MM7ClientBatch clientBatch;
    clientBatch.pdu = std::span<const unsigned char>(entry.message.data(), entry.message.size());
    clientBatch.messageId = entry.messageId;
    clientBatch.routingSender = entry.senderAddress;
    clientBatch.recipients = batch.recipients;
    clientBatch.headerRecipients = entry.headerRecipientList;
    MM7ClientRequest request = BuildMM7ClientRequest(worker.routeName, settings, clientBatch);
    switch (request.result) {
      case MM7BuildResult::kInvalidMessageFormat:
        RefuseMM7InvalidFormat(route, &batch, &state);
        break;
      case MM7BuildResult::kDecodeError:
      case MM7BuildResult::kMemoryError:
        state.lastErrorText = MM7BuildResultText(request.result);
        WriteDebugLog(kTag, state.lastErrorText.c_str());
        ++state.connectErrorCount;
        break;
      case MM7BuildResult::kBuilt: {
        batch.kind = request.kind;
        batch.deliveryReportAsked = request.deliveryReportAsked;
        batch.subject = request.subject;
        if (request.kind == MM7RequestKind::kDeliverReq) {
          batch.applicID = request.applicId;
          batch.replyApplicID = request.replyApplicId;
        }
        entry.subject = request.subject;
        // The first attempt sends the head built with the request; a retry after a Digest
        // challenge gets a new one carrying the answer to it.
        bool first = true;
        MM7ExchangeRequest exchange;
        exchange.body = request.body;
        exchange.buildHead = [&]() {
          if (first) {
            first = false;
            return request.head;
          }
          return BuildMM7RequestHead(worker.routeName, settings, request);
        };
        const MM7SaveChallenge save = [](const std::string& name, bool proxy, std::string_view challenge) {
          return SaveDigestChallenge(name, proxy, challenge);
        };
        ExchangeMM7Request(route, exchange, &batch, &state, settings.userName.empty() ? MM7SaveChallenge() : save);
        break;
      }
    }
  }

  worker.keepAlive = state.keepAlive;
  entry.reusedKeepAlive = state.reused;
  closeRequested = state.closeRequested;
  worker.connectErrorCount = state.connectErrorCount;
  worker.sendErrorCount = state.sendErrorCount;
  worker.processedCount = state.processedCount;
  entry.lastErrorText = state.lastErrorText;
}

void InstallMm7Branch() { InstallVaspBranch(VaspBranchKind::kMM7, SendVaspBatchMM7); }
