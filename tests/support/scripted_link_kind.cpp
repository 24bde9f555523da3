// Scripted kind of link: see scripted_link_kind.h.
#include "tests/support/scripted_link_kind.h"

#include <cstdio>

ScriptedLinkKind::ScriptedLinkKind(const char* prefix) : prefix_(prefix) {
  kind_.prefix = prefix_.c_str();
  kind_.networkLink = true;
  kind_.startBranch = [this](ConnectionSeat&) {
    ++startBranchCalls;
    return true;
  };
  kind_.loadSettings = [this](ConnectionSeat&) { ++loadSettingsCalls; };
  kind_.settingsNeedReconnect = [](ConnectionSeat&) { return false; };
  kind_.limits = [this](ConnectionSeat&) {
    std::lock_guard<std::mutex> hold(lock_);
    return limits_;
  };
  kind_.passSettings = [this](ConnectionSeat&) {
    std::lock_guard<std::mutex> hold(lock_);
    return passSettings_;
  };
  kind_.connect = [this](ConnectionSeat&, std::string* failureText) {
    ++connectCalls;
    std::lock_guard<std::mutex> hold(lock_);
    if (connectResults_.empty()) return true;
    const auto result = connectResults_.front();
    connectResults_.pop_front();
    if (!result.first && failureText != nullptr) *failureText = result.second;
    return result.first;
  };
  kind_.disconnect = [this](ConnectionSeat&) { ++disconnectCalls; };
  kind_.endBranch = [this](ConnectionSeat&) { ++endBranchCalls; };
  kind_.serviceWhilePacing = [this](ConnectionSeat&) { ++serviceCalls; };
  kind_.submit = [this](ConnectionSeat&, SubmitRequest& request) {
    std::function<void(const SubmitRequest&)> hook;
    {
      std::lock_guard<std::mutex> hold(lock_);
      hook = onSubmit_;
    }
    if (hook) hook(request);
    const SmsMessageRecord& message = *request.message;
    ScriptedSubmission record;
    record.fileName = request.fileName;
    record.folderPath = request.folderPath;
    record.localMessageId = request.localMessageId;
    record.recipient = message.PhoneNumber;
    record.sender = request.senderUsed;
    record.options = request.options;
    record.data = message.Data;
    record.udh = message.UDH;
    record.flags = message.Flags;
    record.retryCount = message.RetryCount;
    const SubmitOutcome outcome = NextOutcome(record.recipient);
    std::lock_guard<std::mutex> hold(lock_);
    submissions_.push_back(std::move(record));
    return outcome;
  };
  kind_.isQueueFull = [](ConnectionSeat&, int code) { return code == 0x14; };
  kind_.linkCheckAfterFile = [this](ConnectionSeat&, bool failed) {
    ++linkChecks;
    if (failed) ++failedLinkChecks;
  };
  kind_.endOfPassUpkeep = [this](ConnectionSeat&, unsigned) { ++upkeepCalls; };
}

SubmitOutcome ScriptedLinkKind::NextOutcome(const std::string& recipient) {
  std::lock_guard<std::mutex> hold(lock_);
  SubmitOutcome outcome;
  if (!outcomes_.empty()) {
    outcome = outcomes_.front();
    outcomes_.pop_front();
  } else if (auto found = recipientOutcomes_.find(recipient); found != recipientOutcomes_.end()) {
    outcome = found->second;
  }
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

void ScriptedLinkKind::SetOnSubmit(std::function<void(const SubmitRequest&)> hook) {
  std::lock_guard<std::mutex> hold(lock_);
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
