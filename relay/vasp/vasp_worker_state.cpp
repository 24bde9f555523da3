// The branch table of the VASP queue workers and the built-in branches of protocols that
// this build cannot send.
#include "relay/vasp/vasp_worker_state.h"

#include <atomic>

#include "foundation/base/debug_log.h"
#include "foundation/mime/wsp_readers.h"

namespace {

// Leaves the entry queued and counts a connection error: the route keeps its messages until
// a build that speaks the protocol takes them.
void Unavailable(VaspWorkerState& worker, VaspQueuedFile& entry, const char* what) {
  entry.lastErrorText = std::string(what) + " output is not available in this build";
  WriteDebugLogF("ThreadProcessVASPQ", "%s: %s", worker.routeName.c_str(), entry.lastErrorText.c_str());
  ++worker.connectErrorCount;
}

constexpr int kBranchCount = static_cast<int>(VaspBranchKind::kCount);

const VaspBranchFunction kBuiltInBranches[kBranchCount] = {
    SendVaspBatchMM7Unavailable, SendVaspBatchMM4,         SendVaspBatchMM1,
    SendVaspBatchEAIF,           SendVaspBatchEricssonMM7, SendVaspBatchLogicaCMG,
    SendVaspBatchPHPMultipartPost, SendVaspBatchAnnyWay,
};

std::atomic<VaspBranchFunction> g_branches[kBranchCount];

}  // namespace

VaspWorkerState::~VaspWorkerState() {
  CloseKeptConnection(&keepAlive);
  if (wakeEvent != nullptr) CloseEventHandle(wakeEvent);
}

void InstallVaspBranch(VaspBranchKind kind, VaspBranchFunction branch) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kBranchCount) return;
  g_branches[index].store(branch);
}

VaspBranchFunction GetVaspBranch(VaspBranchKind kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kBranchCount) return nullptr;
  const VaspBranchFunction installed = g_branches[index].load();
  return installed != nullptr ? installed : kBuiltInBranches[index];
}

void SendVaspBatchMM7Unavailable(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch&) {
  Unavailable(worker, entry, "MM7");
}

uint8_t GetMMSMessageType(const uint8_t* pdu, size_t length) {
  unsigned char field[8];
  size_t fieldLength = 0;
  if (pdu == nullptr || !FindWSPHeaderField(pdu, length, 0x8C, field, fieldLength, sizeof(field)) || fieldLength < 2) {
    return kMmsTypeSendReq;
  }
  return field[1];
}
