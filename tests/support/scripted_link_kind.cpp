// Scripted kind of link: see scripted_link_kind.h.
#include "tests/support/scripted_link_kind.h"

#include <cstdio>

// Plays the link side of a connection for tests: the seat calls the link, which counts calls on
// its ScriptedLinkKind and answers from that kind's script, a test's hook or a fixed default. The
// link keeps no script or record of its own, so the kind must outlive every link it opened. A
// submission runs from Submit through RecordSubmission, which calls the test's hook, asks
// NextOutcome for the answer and then stores the record. Scripts and records share one lock, the
// call counters are atomic, and the hooks are read without a lock, so they have to be in place
// before the link opens.
class ScriptedLinkKind::ScriptedLink final : public Link {
 public:
  ScriptedLink(ConnectionSeat& seat, ScriptedLinkKind& kind) : Link(seat), kind_(kind) {}
  // The end of a branch is counted when the link object is destroyed, not when it disconnects.
  ~ScriptedLink() override { ++kind_.endBranchCalls; }

  void LoadSettings() override { ++kind_.loadSettingsCalls; }
  LinkLimits Limits() override {
    std::lock_guard<std::mutex> hold(kind_.lock_);
    return kind_.limits_;
  }
  PassLinkSettings PassSettings() override {
    std::lock_guard<std::mutex> hold(kind_.lock_);
    return kind_.passSettings_;
  }
  bool Connect(std::string* failureText) override {
    ++kind_.connectCalls;
    // The attempt is already counted here, so a scripted failure raises connectCalls as well.
    return kind_.NextConnectResult(failureText);
  }
  void Serve() override {
    if (kind_.hooks_.serve) {
      kind_.hooks_.serve(seat_);
    } else {
      Link::Serve();
    }
  }
  void Disconnect() override { ++kind_.disconnectCalls; }
  MergeResult MergeSegments(Submission& submission) override {
    // Without a hook nothing is merged; with one, the hook gets the submission's own otherSegments
    // list and fills it in place.
    if (!kind_.hooks_.mergeSegments) return MergeResult::kNotMerged;
    return kind_.hooks_.mergeSegments(seat_, submission, &submission.otherSegments);
  }
  void ServiceWhilePacing() override { ++kind_.serviceCalls; }
  SubmitResult Submit(std::unique_ptr<Submission>& submission) override {
    SubmitResult result;
    result.outcome = kind_.RecordSubmission(*submission);
    return result;
  }
  void CheckAfterFile(bool failed) override {
    ++kind_.linkChecks;
    // A failed check counts in both totals: three checks with one failure leave linkChecks at 3
    // and failedLinkChecks at 1.
    if (failed) ++kind_.failedLinkChecks;
  }
  bool AwaitMoreWork() override {
    return kind_.hooks_.awaitMoreWork ? kind_.hooks_.awaitMoreWork(seat_) : false;
  }
  bool AwaitsAnswers() const override {
    return kind_.hooks_.awaitsAnswers ? kind_.hooks_.awaitsAnswers() : false;
  }
  void EndOfPass(unsigned sentInPass) override {
    ++kind_.upkeepCalls;
    if (kind_.hooks_.endOfPassUpkeep) kind_.hooks_.endOfPassUpkeep(seat_, sentInPass);
  }
  // The upkeep stands for a link that waits for traffic there.
  void WaitForWork() override {}

 private:
  ScriptedLinkKind& kind_;
};

ScriptedLinkKind::ScriptedLinkKind(const char* prefix) : prefix_(prefix) {
  // The table holds a bare pointer into prefix_, so the member must stay unchanged; the deleted
  // copy operations keep this pointer and the captured this from ending up in another object.
  kind_.prefix = prefix_.c_str();
  kind_.networkLink = true;
  kind_.open = [this](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    ++startBranchCalls;
    return std::make_unique<ScriptedLink>(seat, *this);
  };
  // Only code 0x14 counts as a full queue until a test replaces this function through
  // MutableKind().
  kind_.isQueueFull = [](const OutcomeRules&, int code) { return code == 0x14; };
}

void ScriptedLinkKind::OpenOn(ConnectionSeat& seat) {
  // The kind is set first, so the seat already carries it while the link is being constructed.
  seat.kind = &kind_;
  seat.link = kind_.open(seat);
}

bool ScriptedLinkKind::NextConnectResult(std::string* failureText) {
  std::lock_guard<std::mutex> hold(lock_);
  // Each queued result serves one call. With one failure queued, the first connect fails and the
  // second succeeds because the queue is empty again.
  if (connectResults_.empty()) return true;
  const auto result = connectResults_.front();
  connectResults_.pop_front();
  // The caller's text is written only on failure; after a successful connect it keeps its former
  // content.
  if (!result.first && failureText != nullptr) *failureText = result.second;
  return result.first;
}

SubmitOutcome ScriptedLinkKind::RecordSubmission(const Submission& submission) {
  std::function<void(const Submission&)> hook;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The hook is copied so that it can run with the lock released. It may then queue outcomes or
    // read Submissions() itself, which would deadlock on this non-recursive mutex if the lock were
    // still held.
    hook = onSubmit_;
  }
  if (hook) hook(submission);
  const SmsMessageRecord& message = submission.message;
  ScriptedSubmission record;
  record.fileName = submission.fileName;
  record.folderPath = submission.folderPath;
  record.localMessageId = submission.localMessageId;
  record.recipient = message.PhoneNumber;
  record.sender = submission.senderUsed;
  record.options = submission.options;
  record.data = message.Data;
  record.udh = message.UDH;
  record.flags = message.Flags;
  record.retryCount = message.RetryCount;
  // NextOutcome takes the lock itself, so it must be called before the lock below. The record is
  // added afterwards, so the hook does not yet find the current submission in the records.
  const SubmitOutcome outcome = NextOutcome(record.recipient);
  std::lock_guard<std::mutex> hold(lock_);
  submissions_.push_back(std::move(record));
  return outcome;
}

SubmitOutcome ScriptedLinkKind::NextOutcome(const std::string& recipient) {
  std::lock_guard<std::mutex> hold(lock_);
  SubmitOutcome outcome;
  // A queued outcome wins over the recipient's fixed one and is used up; the fixed one stays in
  // the map for later submissions.
  if (!outcomes_.empty()) {
    outcome = outcomes_.front();
    outcomes_.pop_front();
  } else if (auto found = recipientOutcomes_.find(recipient); found != recipientOutcomes_.end()) {
    outcome = found->second;
  }
  // A scripted success without an id gets a generated one too. The counter moves only here: a
  // success, a failure and another success yield "SMSC1", no generated id, then "SMSC2".
  if (outcome.code == 0 && outcome.smscMessageId.empty()) {
    char id[32];
    std::snprintf(id, sizeof(id), "SMSC%u", ++acceptedCount_);
    outcome.smscMessageId = id;
  }
  return outcome;
}

void ScriptedLinkKind::QueueSubmitOutcome(const SubmitOutcome& outcome) {
  std::lock_guard<std::mutex> hold(lock_);
  outcomes_.push_back(outcome);
}

void ScriptedLinkKind::SetOutcomeForRecipient(const std::string& recipient,
                                              const SubmitOutcome& outcome) {
  std::lock_guard<std::mutex> hold(lock_);
  recipientOutcomes_[recipient] = outcome;
}

void ScriptedLinkKind::QueueConnectResult(bool connected, const std::string& failureText) {
  std::lock_guard<std::mutex> hold(lock_);
  connectResults_.emplace_back(connected, failureText);
}

void ScriptedLinkKind::SetPassSettings(const PassLinkSettings& settings) {
  std::lock_guard<std::mutex> hold(lock_);
  passSettings_ = settings;
}

void ScriptedLinkKind::SetLimits(const LinkLimits& limits) {
  std::lock_guard<std::mutex> hold(lock_);
  limits_ = limits;
}

void ScriptedLinkKind::SetOnSubmit(std::function<void(const Submission&)> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  // The new hook applies from the next submission on; an empty function removes it.
  onSubmit_ = std::move(hook);
}

std::vector<ScriptedSubmission> ScriptedLinkKind::Submissions() const {
  std::lock_guard<std::mutex> hold(lock_);
  return submissions_;
}

std::vector<std::string> ScriptedLinkKind::SubmittedFiles() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> files;
  for (const ScriptedSubmission& submission : submissions_) files.push_back(submission.fileName);
  return files;
}
