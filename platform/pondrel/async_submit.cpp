// Completion of asynchronous submissions: by response (any order, matched by sequence), by
// "CommandTimeout" on the program's clock, after a cancel and one more yield, or when the
// session ends.
//
// Subtle: the slot belongs to the gateway as soon as completed is set, so every other field
// is written before that store (release) and the slot is never touched afterwards; the
// entry leaves the pending table first, so nothing can complete it twice.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

void Complete(const PendingSubmission& pending, int result, const std::string* smscId) {
  SmppAsyncSlot* slot = pending.slot;
  if (slot == nullptr) return;
  slot->result = result;
  slot->recordMessageId = 0;
  if (result == 0 && smscId != nullptr) {
    if (pending.smscMessageId != nullptr) {
      const size_t length = std::min<size_t>(smscId->size(), kSmppMessageIdSize - 1);
      std::memcpy(pending.smscMessageId, smscId->data(), length);
      pending.smscMessageId[length] = '\0';
    }
    slot->recordMessageId = pending.registeredDelivery && !smscId->empty() ? 1 : 0;
  }
  slot->completed.store(1, std::memory_order_release);
}

// Takes the sequence's entry out of the table; false when none is pending.
bool TakePending(Session& session, uint32_t sequence, PendingSubmission* taken) {
  auto found = session.pending.find(sequence);
  if (found == session.pending.end()) return false;
  *taken = found->second;
  session.pending.erase(found);
  if (session.pending.empty()) session.earliestDeadlineMs = INT64_MAX;
  return true;
}

}  // namespace

bool CompletePendingFromResponse(Session& session, const SmppPdu& response) {
  PendingSubmission pending;
  if (!TakePending(session, response.sequence, &pending)) return false;
  int status = static_cast<int>(response.commandStatus);
  // A generic_nack without a status still is a failure.
  if (response.commandId == kGenericNack && status == 0) status = static_cast<int>(kEsmeRsyserr);
  Complete(pending, status, &response.messageId);
  return true;
}

bool CompletePendingWithStatus(Session& session, uint32_t sequence, int status) {
  PendingSubmission pending;
  if (!TakePending(session, sequence, &pending)) return false;
  Complete(pending, status, nullptr);
  return true;
}

void ExpirePending(Session& session) {
  if (session.pending.empty()) return;
  const int64_t now = ProgramMonotonicMs();
  if (now < session.earliestDeadlineMs) return;
  int64_t earliest = INT64_MAX;
  for (auto item = session.pending.begin(); item != session.pending.end();) {
    if (item->second.deadlineMs <= now) {
      const PendingSubmission pending = item->second;
      ProgramLog("PONDREL", std::string(session.server ? "No deliver_sm_resp within 60 s"
                                                       : "No submit_sm_resp within CommandTimeout") +
                                " for sequence " + std::to_string(item->first) + ": " +
                                session.connection);
      item = session.pending.erase(item);
      Complete(pending, kSmppTimeout, nullptr);
      continue;
    }
    earliest = std::min(earliest, item->second.deadlineMs);
    ++item;
  }
  session.earliestDeadlineMs = earliest;
}

void SettleCancelledPending(Session& session) {
  for (auto item = session.pending.begin(); item != session.pending.end();) {
    PendingSubmission& pending = item->second;
    if (pending.slot == nullptr || pending.slot->cancel.load(std::memory_order_acquire) == 0) {
      ++item;
      continue;
    }
    // The yield that first sees the cancel leaves the answer one more yield to arrive.
    if (++pending.yieldsSinceCancel < 2) {
      ++item;
      continue;
    }
    const PendingSubmission cancelled = pending;
    item = session.pending.erase(item);
    Complete(cancelled, kSmppTimeout, nullptr);
  }
  if (session.pending.empty()) session.earliestDeadlineMs = INT64_MAX;
}

void FailAllPending(Session& session, int code) {
  if (session.pending.empty()) return;
  auto failing = std::move(session.pending);
  session.pending.clear();
  session.earliestDeadlineMs = INT64_MAX;
  for (const auto& [sequence, pending] : failing) Complete(pending, code, nullptr);
}

}  // namespace pondrel
