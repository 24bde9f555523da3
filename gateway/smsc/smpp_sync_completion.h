// The completion of an SMPP link's synchronous submissions on a helper thread: once the SMS
// centre accepted a file, its outcome (the "OK" line, the message-id store, the deletion of
// the file) is recorded by the helper while the connection thread already sends the next.
//
// Subtle: a handed-off file stays claimed until the helper deleted it, so no pass can take
// it again meanwhile; at most kSyncCompletionDepth wait at once (each holds its file open,
// and a kill repeats no more than these), and Drain returns only when every one is done, so
// none outlives the connection it was sent on.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "gateway/smsc/connection_seat.h"

inline constexpr size_t kSyncCompletionDepth = 16;

class SmppSyncCompletion {
 public:
  SmppSyncCompletion();  // the helper started (none when no thread can be made)
  ~SmppSyncCompletion();  // drained, the helper ended
  SmppSyncCompletion(const SmppSyncCompletion&) = delete;
  SmppSyncCompletion& operator=(const SmppSyncCompletion&) = delete;

  // Takes an accepted submission for its recording (waiting while the helper is
  // kSyncCompletionDepth behind); false, the submission untouched, without a helper.
  bool Take(std::unique_ptr<Submission>& submission, const OutcomeRules& rules,
            const SubmitOutcome& outcome);
  // Returns once every submission taken so far is recorded.
  void Drain();

 private:
  struct Item {
    std::unique_ptr<Submission> submission;
    OutcomeRules rules;
    SubmitOutcome outcome;
  };
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  bool busy_ = false;  // the helper records an item taken off items_
  bool stop_ = false;
  std::thread thread_;
};

// True when a sent file's recording may be handed off: neither a segment whose group goes
// on with the next file (that one waits for this one to be gone) nor one merged with others.
bool SyncCompletionMayTake(const Submission& submission);
