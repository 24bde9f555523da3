// The MM1 branch of the VASP queue worker: the batch's m-send-req is built (or a queued
// report dropped), carried by the route's transport and settled from the answer.
#include "relay/vasp/mm1/mm1_out_transport.h"
#include "relay/vasp/mm1/mm1_send_request.h"
#include "relay/vasp/vasp_worker_state.h"

void SendVaspBatchMM1(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch) {
  const Mm1SendRequest request = BuildMm1SendRequest(worker, entry, batch);
  if (request.result != Mm1BuildResult::kBuilt) return;
  const std::string_view pdu(reinterpret_cast<const char*>(request.pdu.data()), request.pdu.size());
  Mm1Carriage carriage = CarryMm1Request(worker, entry, batch, pdu);
  // A batch that never reached the centre keeps its recipients; the connection error is counted.
  if (!carriage.connected) return;
  SettleMm1Answer(worker, entry, batch, request, carriage.answer);
}
