// The helper that records the outcomes of synchronous SMPP submissions.
//
// Subtle: the helper takes an item off the queue and marks itself busy under the lock, so
// Drain sees either the item queued or the helper busy with it, never neither.
#include "gateway/smsc/smpp_sync_completion.h"

#include <system_error>
#include <utility>

#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"

SmppSyncCompletion::SmppSyncCompletion() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No helper: Take refuses and the connection thread records outcomes itself.
  }
}

SmppSyncCompletion::~SmppSyncCompletion() {
  Drain();
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SmppSyncCompletion::Take(std::unique_ptr<Submission>& submission, const OutcomeRules& rules,
                              const SubmitOutcome& outcome) {
  if (!thread_.joinable() || !submission) return false;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return items_.size() < kSyncCompletionDepth; });
  items_.push_back(Item{std::move(submission), rules, outcome});
  hold.unlock();
  changed_.notify_all();
  return true;
}

void SmppSyncCompletion::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return items_.empty() && !busy_; });
}

void SmppSyncCompletion::Run() {
  ThreadFrame frame("ThreadSmppSyncCompletion");
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stop_ || !items_.empty(); });
    if (items_.empty()) return;  // stopped with nothing left
    Item item = std::move(items_.front());
    items_.pop_front();
    busy_ = true;
    hold.unlock();
    changed_.notify_all();  // room for the connection thread
    RecordOutcome(item.rules, *item.submission, item.outcome);
    item.submission.reset();  // the claim let go of after the file is gone
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

bool SyncCompletionMayTake(const Submission& submission) {
  return submission.otherSegments.empty() && !StartsWithNoCase(submission.fileName, "SAR-");
}
