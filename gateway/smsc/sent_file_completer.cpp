#include "gateway/smsc/sent_file_completer.h"

#include <system_error>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/state/thread_frame.h"

SentFileCompleter::~SentFileCompleter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SentFileCompleter::Hand(std::unique_ptr<Submission> submission, OutcomeRules rules,
                             SubmitOutcome outcome) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      WriteDebugLog("ThreadProcessModem", "Could not start the completion thread");
      RecordOutcome(rules, *submission, outcome);
      return;
    }
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return submission_ == nullptr; });
  submission_ = std::move(submission);
  rules_ = std::move(rules);
  outcome_ = std::move(outcome);
  hold.unlock();
  changed_.notify_all();
}

void SentFileCompleter::Finish() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return submission_ == nullptr; });
}

void SentFileCompleter::Run() {
  ThreadFrame frame("ThreadSentFileCompleter");
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return submission_ != nullptr || stop_; });
    if (submission_ == nullptr) return;
    // Recorded outside the lock; the slot stays taken until the file is gone, so Finish
    // and the next Hand wait for it.
    Submission& submission = *submission_;
    hold.unlock();
    RecordOutcome(rules_, submission, outcome_);
    hold.lock();
    submission_.reset();
    changed_.notify_all();
  }
}
