// The fan-out queue: the job file's form, writing a job, the fan-out itself and the queue
// thread that runs the jobs.
#include "relay/delivery/fanout_queue.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/secret_mask.h"
#include "foundation/log/event_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/delivery/notify/phone_notify.h"
#include "relay/delivery/pages/sms_link_delivery.h"
#include "relay/foundation/relay_main.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kFanOutQueueTag[] = "ThreadProcessFanOutQ";
constexpr char kFolderName[] = "FANOUTQ";
constexpr char kExtension[] = "fan";
constexpr char kSection[] = "[FanOut]";

std::string QueueFolder() { return ProgramDataDirectory() + kFolderName + "/"; }

// ---- Values on a line -----------------------------------------------------------------------

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

std::string EscapeValue(std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!NeedsEscape(byte)) {
      out += c;
      continue;
    }
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool UnescapeValue(std::string_view value, std::string* out) {
  out->clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      *out += value[i];
      continue;
    }
    if (i + 2 >= value.size()) return false;
    const int high = HexDigit(value[i + 1]);
    const int low = HexDigit(value[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// ---- The job's keys, declared once ----------------------------------------------------------

struct TextKey {
  const char* name;
  std::string MmsDeliveryCall::*field;
};
constexpr TextKey kCallTexts[] = {
    {"Submitter", &MmsDeliveryCall::submitter},     {"Sender", &MmsDeliveryCall::sender},
    {"DisplayName", &MmsDeliveryCall::displayName}, {"Origin", &MmsDeliveryCall::origin},
    {"SubmittedBy", &MmsDeliveryCall::submittedBy}, {"StoreName", &MmsDeliveryCall::storeName},
    {"MessageID", &MmsDeliveryCall::messageId},     {"SMSSender", &MmsDeliveryCall::smsSender},
    {"HostName", &MmsDeliveryCall::hostName},
    {"PushTemplate", &MmsDeliveryCall::pushTemplate}, {"SubmitUser", &MmsDeliveryCall::submitUser},
    {"InReplyTo", &MmsDeliveryCall::inReplyTo},     {"References", &MmsDeliveryCall::references},
};
struct FactKey {
  const char* name;
  std::string StoredMessageFacts::*field;
};
constexpr FactKey kFactTexts[] = {
    {"Subject", &StoredMessageFacts::subject},
    {"ApplicationID", &StoredMessageFacts::applicationId},
    {"ReplyApplicationID", &StoredMessageFacts::replyApplicationId},
};
struct FlagKey {
  const char* name;
  bool (*get)(const FanOutJob&);
  void (*set)(FanOutJob*, bool);
};
constexpr FlagKey kFlags[] = {
    {"FromEMail", [](const FanOutJob& j) { return j.call.fromEmail; }, [](FanOutJob* j, bool v) { j->call.fromEmail = v; }},
    {"URLOnly", [](const FanOutJob& j) { return j.call.urlOnly; }, [](FanOutJob* j, bool v) { j->call.urlOnly = v; }},
    {"DeliveryReport", [](const FanOutJob& j) { return j.facts.deliveryReportWanted; },
     [](FanOutJob* j, bool v) { j->facts.deliveryReportWanted = v; }},
    {"SMSLink", [](const FanOutJob& j) { return j.smsLink; }, [](FanOutJob* j, bool v) { j->smsLink = v; }},
    {"Push", [](const FanOutJob& j) { return j.push; }, [](FanOutJob* j, bool v) { j->push = v; }},
    {"Phone", [](const FanOutJob& j) { return j.phone; }, [](FanOutJob* j, bool v) { j->phone = v; }},
};
constexpr char kRequestKey[] = "RequestHeaders";  // for the accounting callbacks
constexpr char kMessageNumberKey[] = "MessageNumber";
constexpr char kSizeKey[] = "Size";
constexpr char kRecipientKey[] = "Recipient";  // one line each, in order (positions matter)
constexpr char kOptionKey[] = "Option";        // one line each
constexpr char kTemplateKey[] = "Template";    // "name=value", one line each

// The submitting request as the accounting callbacks read it (header lines by name), without
// what could log a client in: the request line (the MM1 form carries a password in its path)
// becomes its method alone, and logins in the header lines are masked. A job holds no secret.
std::string RequestWithoutSecrets(std::string_view request) {
  const size_t lineEnd = request.find('\n');
  const std::string_view method = request.substr(0, std::min(request.find(' '), lineEnd));
  if (lineEnd == std::string_view::npos) return std::string(method);
  return std::string(method) + "\r\n" + MaskSecrets(request.substr(lineEnd + 1));
}

void AddLine(std::string* text, std::string_view key, std::string_view value) {
  *text += key;
  *text += '=';
  *text += EscapeValue(value);
  *text += "\r\n";
}

bool ReadUnsigned(std::string_view value, uint64_t limit, uint64_t* out) {
  if (value.empty()) return false;
  uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > limit) return false;
  }
  *out = number;
  return true;
}

bool ReadLine(std::string_view key, const std::string& value, FanOutJob* job) {
  for (const TextKey& row : kCallTexts) {
    if (key == row.name) {
      job->call.*row.field = value;
      return true;
    }
  }
  for (const FactKey& row : kFactTexts) {
    if (key == row.name) {
      job->facts.*row.field = value;
      return true;
    }
  }
  for (const FlagKey& row : kFlags) {
    if (key == row.name) {
      if (value != "0" && value != "1") return false;
      row.set(job, value == "1");
      return true;
    }
  }
  if (key == kRequestKey) {
    job->call.requestText = value;
    return true;
  }
  uint64_t number = 0;
  if (key == kMessageNumberKey) {
    if (!ReadUnsigned(value, UINT32_MAX, &number)) return false;
    job->call.messageNumber = static_cast<uint32_t>(number);
    return true;
  }
  if (key == kSizeKey) {
    if (!ReadUnsigned(value, UINT32_MAX, &number)) return false;
    job->facts.size = static_cast<unsigned>(number);
    return true;
  }
  if (key == kRecipientKey) {
    job->call.recipients.push_back(value);
    return true;
  }
  if (key == kOptionKey) {
    job->call.copiedOptions.push_back(value);
    return true;
  }
  if (key == kTemplateKey) {
    const size_t equals = value.find('=');
    if (equals == std::string::npos) return false;
    job->call.templateValues.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    return true;
  }
  return false;
}

// ---- The queue ------------------------------------------------------------------------------

std::mutex g_wakeLock;
std::condition_variable g_wake;
bool g_woken = false;

void WakeFanOutThread() {
  {
    std::lock_guard<std::mutex> hold(g_wakeLock);
    g_woken = true;
  }
  g_wake.notify_one();
}

// A job left for its phones whose notification could not be written waits this long.
constexpr int64_t kHeldJobWaitMs = 60000;

// The jobs held back, by path: the steady time (MonotonicMs) of their next run. A restart
// forgets them, and they run at once.
std::mutex g_heldLock;
std::map<std::string, int64_t> g_held;

void HoldJob(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_heldLock);
  g_held[path] = MonotonicMs() + kHeldJobWaitMs;
}

bool JobHeldBack(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_heldLock);
  const auto found = g_held.find(path);
  if (found == g_held.end()) return false;
  if (found->second > MonotonicMs()) return true;
  g_held.erase(found);
  return false;
}

// Writes a job file; path (may be null) gets its name.
bool WriteJobFile(const FanOutJob& job, std::string* path) {
  const std::string text = FormatFanOutJob(job);
  std::string name;
  SharedFile file;
  if (!CreateUniqueQueueFile(&name, QueueFolder(), kExtension, &file)) return false;
  if (!WriteFully(file.Fd(), text.data(), text.size())) {
    file.Abandon();
    return false;
  }
  if (file.Close() != FileStatus::kOk) return false;
  if (path != nullptr) *path = name;
  return true;
}

// The phones of a job run whose notification was neither written nor kept for the retries,
// as a job of their own (the SMS links and pages are done).
FanOutJob JobForUnnotified(const FanOutJob& job, const NotifyOutcome& outcome) {
  FanOutJob rest;
  rest.call = job.call;
  rest.facts = job.facts;
  rest.phone = true;
  rest.call.recipients.clear();
  for (const std::string& entry : job.call.recipients) {
    const MmsRecipientEntry split = SplitRecipientEntry(entry);
    for (const UnqueuedNotification& unqueued : outcome.unqueued) {
      if (!unqueued.recorded && split.address == unqueued.recipient && split.prefix != "D-TO" &&
          split.prefix != "D-CC") {
        rest.call.recipients.push_back(entry);
        break;
      }
    }
  }
  return rest;
}

// Runs one job file; true when it ran.
bool ProcessJobFile(const std::string& path) {
  SharedFile file;
  if (ClaimFile(path, &file) != FileStatus::kOk) return false;  // held or gone: a later pass
  std::string text;
  FanOutJob job;
  if (!ReadWholeFileContents(file.Fd(), &text) || !ParseFanOutJob(text, &job)) {
    WriteDebugLogF(kFanOutQueueTag, "Not a fan-out job, moved aside: %s", EscapeLineValue(path).c_str());
    if (rename(path.c_str(), (path + ".bad").c_str()) != 0) {
      WriteDebugLogF(kFanOutQueueTag, "Cannot move aside %s", EscapeLineValue(path).c_str());
    }
    return false;
  }
  WriteDebugLogF(kFanOutQueueTag, "Fan-out of %s to %zu recipients", EscapeLineValue(job.call.storeName).c_str(),
                 job.call.recipients.size());
  const FanOutResult ran = FanOutStoredMessage(job, nullptr, RelaySettings()->notifyRetryAttempts > 0);
  if (!ran.pagesComplete) {
    WriteDebugLogF(kFanOutQueueTag, "Not every file of the fan-out of %s was created",
                   EscapeLineValue(job.call.storeName).c_str());
  }
  if (!ran.notified) {
    // The phones still to notify wait in a job of their own; when even that cannot be
    // written, this job stays and runs again whole, its notifications taken back.
    NotifyOutcome unnotified;
    for (const UnqueuedNotification& unqueued : ran.outcome.unqueued) {
      if (!unqueued.recorded) unnotified.unqueued.push_back(unqueued);
    }
    std::string rest;
    if (!WriteJobFile(JobForUnnotified(job, ran.outcome), &rest)) {
      TakeBackNotifications(ran.outcome);
      ReportUnqueuedNotifications(job.call, unnotified, kEventError, "the fan-out runs again in a minute");
      HoldJob(path);
      return true;
    }
    HoldJob(rest);
    ReportUnqueuedNotifications(job.call, unnotified, kEventError, "they are tried again in a minute");
  } else {
    ReportUnqueuedNotifications(job.call, ran.outcome, kEventWarning, "it waits for the notification retries");
  }
  CommitNotifications(job.call, ran.outcome);
  // Removed while still claimed, so no other pass runs it again.
  if (unlink(path.c_str()) != 0) WriteDebugLogF(kFanOutQueueTag, "Cannot delete %s", EscapeLineValue(path).c_str());
  return true;
}

}  // namespace

std::string FormatFanOutJob(const FanOutJob& job) {
  std::string text = kSection;
  text += "\r\n";
  for (const TextKey& row : kCallTexts) AddLine(&text, row.name, job.call.*row.field);
  for (const FactKey& row : kFactTexts) AddLine(&text, row.name, job.facts.*row.field);
  for (const FlagKey& row : kFlags) AddLine(&text, row.name, row.get(job) ? "1" : "0");
  AddLine(&text, kRequestKey, RequestWithoutSecrets(job.call.requestText));
  AddLine(&text, kMessageNumberKey, std::to_string(job.call.messageNumber));
  AddLine(&text, kSizeKey, std::to_string(job.facts.size));
  for (const std::string& recipient : job.call.recipients) AddLine(&text, kRecipientKey, recipient);
  for (const std::string& option : job.call.copiedOptions) AddLine(&text, kOptionKey, option);
  for (const auto& [name, value] : job.call.templateValues) AddLine(&text, kTemplateKey, name + "=" + value);
  text += "\r\n";
  text.append(reinterpret_cast<const char*>(job.call.pdu.data()), job.call.pdu.size());
  return text;
}

bool ParseFanOutJob(std::string_view text, FanOutJob* job) {
  *job = FanOutJob();
  const size_t head = text.find("\r\n");
  if (head == std::string_view::npos || text.substr(0, head) != kSection) return false;
  size_t at = head + 2;
  for (;;) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) return false;  // no end of the key lines: cut short
    const std::string_view line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    std::string value;
    if (!UnescapeValue(line.substr(equals + 1), &value) || !ReadLine(line.substr(0, equals), value, job)) return false;
  }
  const std::string_view pdu = text.substr(at);
  job->call.pdu.assign(pdu.begin(), pdu.end());
  job->call.kind = MmsDeliveryKind::kMessage;
  // The store name becomes paths: only the store's own form.
  return IsStoreName(job->call.storeName) && !job->call.recipients.empty() && !job->call.pdu.empty();
}

bool QueueFanOutJob(const FanOutJob& job) {
  if (!WriteJobFile(job, nullptr)) return false;
  WakeFanOutThread();
  return true;
}

FanOutResult FanOutStoredMessage(const FanOutJob& job, std::string* recipientInfo, bool recordUnqueued) {
  const MmsDeliveryCall& call = job.call;
  FanOutResult result;
  if (job.smsLink && !DeliverBySmsLink(call)) result.pagesComplete = false;
  std::vector<std::string> pushPending;
  if (job.push && !DeliverPushedPages(call, &pushPending)) result.pagesComplete = false;
  if (!job.phone && !job.push) return result;
  result.notified = NotifyStoredMessage(call, job.facts, pushPending, recipientInfo, recordUnqueued, &result.outcome);
  return result;
}

void ResetFanOutHoldsForTest() {
  std::lock_guard<std::mutex> hold(g_heldLock);
  g_held.clear();
}

unsigned ProcessFanOutQueueOnce() {
  std::vector<FolderEntry> entries;
  const std::string folder = QueueFolder();
  if (!FindFiles(folder + "*." + kExtension, &entries, false, FolderDetail::kNamesAndTypes)) return 0;
  unsigned ran = 0;
  for (const FolderEntry& entry : entries) {
    if (RelayStopRequested()) break;
    if (entry.isDirectory || JobHeldBack(folder + entry.name)) continue;
    if (ProcessJobFile(folder + entry.name)) ++ran;
  }
  return ran;
}

void ThreadProcessFanOutQ(void*) {
  // Counted among the workers, so the program's end waits for the job in hand.
  ThreadFrame frame(kFanOutQueueTag);
  WriteDebugLog(kFanOutQueueTag, "Thread started");
  while (!RelayStopRequested()) {
    ProcessFanOutQueueOnce();
    std::unique_lock<std::mutex> hold(g_wakeLock);
    ClockWaitFor(hold, g_wake, 1000, [] { return g_woken || RelayStopRequested(); });
    g_woken = false;
  }
  WriteDebugLog(kFanOutQueueTag, "Thread ended");
}
