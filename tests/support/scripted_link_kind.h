// A kind of link for tests whose link follows a script: connect results, submit outcomes
// (in order, or fixed per recipient) and the link settings the queue pass reads; it records
// every call so a test can assert what the frame and the pass did.
//
// Subtle: the seat thread calls the link while the test thread reads the records, so every
// record and script is kept under one lock; a hook a test installs (onSubmit) runs on the
// seat's thread outside that lock.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/smsc/frame/connection_seat.h"

// What the pass handed to one submit call.
struct ScriptedSubmission {
  std::string fileName;
  std::string folderPath;
  std::string localMessageId;
  std::string recipient;  // cleaned and converted
  std::string sender;     // the sender used
  std::string options;
  std::string data;
  std::string udh;
  uint32_t flags = 0;
  int32_t retryCount = 0;
};

// The link's functions a test may replace before the link is opened (empty: the Link
// default).
struct ScriptedLinkHooks {
  std::function<MergeResult(ConnectionSeat&, Submission&, std::vector<MergedSegment>*)>
      mergeSegments;
  std::function<void(ConnectionSeat&)> serve;
  std::function<void(ConnectionSeat&, unsigned sentInPass)> endOfPassUpkeep;
  // A link that waits for more work within a pass (Link::AwaitMoreWork).
  std::function<bool(ConnectionSeat&)> awaitMoreWork;
  // Whether answers are awaited (Link::AwaitsAnswers).
  std::function<bool()> awaitsAnswers;
};

class ScriptedLinkKind {
 public:
  // prefix: the connection name prefix the kind stands for (e.g. "TEST - ").
  explicit ScriptedLinkKind(const char* prefix = "TEST - ");
  ScriptedLinkKind(const ScriptedLinkKind&) = delete;
  ScriptedLinkKind& operator=(const ScriptedLinkKind&) = delete;

  // The table the frame or the pass is given. Tests may replace the kind's judgement
  // (classify, isQueueFull) through MutableKind() and the link's functions through Hooks(),
  // both before the link is opened.
  const LinkKind& Kind() const { return kind_; }
  LinkKind& MutableKind() { return kind_; }
  ScriptedLinkHooks& Hooks() { return hooks_; }
  // Opens the kind's link on the seat, as the frame does at the start of a branch.
  void OpenOn(ConnectionSeat& seat);

  // ---- Script ----
  // Outcomes of the next submit calls, in order. With none queued and no outcome for the
  // recipient, a submission succeeds with the SMS centre id "SMSC<n>" (n counts from 1).
  void QueueSubmitOutcome(const SubmitOutcome& outcome);
  // The outcome of every submission to this recipient (as the pass hands it over).
  void SetOutcomeForRecipient(const std::string& recipient, const SubmitOutcome& outcome);
  // Results of the next connect calls (true = connected); none queued: connected.
  void QueueConnectResult(bool connected, const std::string& failureText = "");
  void SetPassSettings(const PassLinkSettings& settings);
  void SetLimits(const LinkLimits& limits);
  // Called on the seat's thread at each submission, before the outcome is chosen.
  void SetOnSubmit(std::function<void(const Submission&)> hook);

  // ---- Records ----
  std::vector<ScriptedSubmission> Submissions() const;
  std::vector<std::string> SubmittedFiles() const;
  std::atomic<int> connectCalls{0};
  std::atomic<int> disconnectCalls{0};
  std::atomic<int> startBranchCalls{0};
  std::atomic<int> endBranchCalls{0};
  std::atomic<int> loadSettingsCalls{0};
  std::atomic<int> serviceCalls{0};
  std::atomic<int> linkChecks{0};
  std::atomic<int> failedLinkChecks{0};
  std::atomic<int> upkeepCalls{0};

 private:
  class ScriptedLink;
  SubmitOutcome NextOutcome(const std::string& recipient);
  bool NextConnectResult(std::string* failureText);
  SubmitOutcome RecordSubmission(const Submission& submission);

  LinkKind kind_;
  ScriptedLinkHooks hooks_;
  std::string prefix_;
  mutable std::mutex lock_;
  std::deque<SubmitOutcome> outcomes_;
  std::map<std::string, SubmitOutcome> recipientOutcomes_;
  std::deque<std::pair<bool, std::string>> connectResults_;
  PassLinkSettings passSettings_;
  LinkLimits limits_;
  std::function<void(const Submission&)> onSubmit_;
  std::vector<ScriptedSubmission> submissions_;
  unsigned acceptedCount_ = 0;
};
