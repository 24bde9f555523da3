// The HTTP post to a web script as a branch of the VASP queue worker: one post per batch over
// a connection of its own, settled from the answer's status alone.
#include "foundation/base/debug_log.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/post/script_post.h"
#include "relay/vasp/vasp_worker_state.h"

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";

}  // namespace

void SendVaspBatchPHPMultipartPost(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& vaspBatch) {
  MM7VariantCall call = BeginMM7VariantBatch(worker, entry, vaspBatch);
  if (call.batch.recipients.empty()) {
    // Nothing to send in this batch.
  } else if (call.report) {
    // A script takes messages only.
    DropMM7VariantReport(&call);
  } else {
    ScriptPostBatch batch;
    batch.pdu = std::span<const unsigned char>(entry.message.data(), entry.message.size());
    batch.routingSender = entry.senderAddress;
    batch.recipients = call.batch.recipients;
    const ScriptPostRequest request = BuildScriptPostRequest(worker.settings, batch);
    switch (request.result) {
      case MM7BuildResult::kInvalidMessageFormat:
      case MM7BuildResult::kDecodeError:
      case MM7BuildResult::kMemoryError:
        RecordMM7VariantBuildFailure(request.result, &call);
        break;
      case MM7BuildResult::kBuilt: {
        MM7VariantExchangeOptions options;
        options.tlsFailureIsSendError = true;
        options.unknownStatusPrefix = "MM7 - PHP Post - got unknown response - HTTP Status: ";
        std::string answer;
        if (ExchangeMM7VariantRequest(call.route, request.head, request.body, &call.state, &answer, options)) {
          WriteDebugLog(kTag, "MM7 - PHP Post - OK");
          SettleMM7VariantDelivered(&call, "", request.body.size());
        }
        break;
      }
    }
  }
  EndMM7VariantBatch(call, worker, entry);
}
