// Records the outcome of accepted submissions on a thread of its own, one file at a time, so
// a link that waits for every answer loads and prepares its next file while the last one is
// logged, counted and deleted.
//
// Subtle: at most one accepted file is ever left unrecorded. The link calls Finish before it
// sends the next file, so a crash loses no more than it did when the link recorded the file
// itself: the one file answered and not yet deleted, which goes again after the restart.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gateway/smsc/connection_seat.h"

class SentFileCompleter {
 public:
  SentFileCompleter() = default;
  ~SentFileCompleter();  // records the file it still holds, then ends its thread
  SentFileCompleter(const SentFileCompleter&) = delete;
  SentFileCompleter& operator=(const SentFileCompleter&) = delete;

  // Waits until the file handed before is recorded, then takes this one (the thread starts
  // with the first file; when it cannot, the file is recorded at once).
  void Hand(std::unique_ptr<Submission> submission, OutcomeRules rules, SubmitOutcome outcome);
  // Returns once every handed file is recorded.
  void Finish();

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::unique_ptr<Submission> submission_;  // handed and not yet recorded
  OutcomeRules rules_;
  SubmitOutcome outcome_;
  bool stop_ = false;
  std::thread thread_;
};
