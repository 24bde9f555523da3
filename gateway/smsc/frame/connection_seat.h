// frame/: what every kind of link shares: seat and cycle, queue pass, settings and limits, reject lists, SAR merge.

// The seam between the connection seats and the kinds of link: what a seat holds, what one
// kind of link does for it, and the submission that travels between the queue pass and the
// link.
//
// Who owns what:
// - The frame (connection_thread.cpp, connection_cycle.cpp) owns the ConnectionSeat for the
//   seat thread's whole life: its lock, names, events, backup wait, the connect / serve /
//   reconnect-wait cycle and the restart and limit checks.
// - A kind of link is one LinkKind: its name prefix, how it judges a failed submission, and
//   the function that opens its Link. SMPP is one (smpp_link.cpp); UCP, CIMD, HTTP SMS
//   centres, GSM modems and the SDK link are each one more kind of this seam, with nothing
//   to add to the frame or the pass. Tests fill one with a scripted Link.
// - The seat owns its Link (seat.link) from the start of a branch to its end. The Link owns
//   everything of its kind: settings, sockets, helper threads and, for SMPP, the submission
//   window. Destroying the Link ends the branch.
// - The queue pass (queue_pass.cpp) owns each claimed file as a Submission until it hands it
//   to Link::Submit. A link that answers at once leaves it with the pass; one that answers
//   later (the SMPP window) takes it and keeps it until the answer comes. Either way
//   RecordOutcome (queue_pass_outcome.cpp) is the one place that sends, retries, re-routes
//   or rejects the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/queue/skip_list.h"
#include "gateway/smsc/frame/interface_alerts.h"
#include "platform/events/events.h"
#include "platform/files/files.h"

struct ConnectionSeat;

// Credit limits and quiet hours of a link, from the kind's settings (0 = not set).
struct LinkLimits {
  unsigned creditLimitDay = 0;
  unsigned creditLimitMonth = 0;
  unsigned creditLimitResetDay = 1;
  unsigned quietHourStart = 0;
  unsigned quietHourEnd = 0;
};

// The link settings the shared queue pass reads, filled by the kind from its own settings.
struct PassLinkSettings {
  std::string validity;                   // "Validity" for messages that carry none
  bool blockDeliveryReceiptRequest = false;
  bool blockDeliveryReceipt = false;
  bool deliveryReportEnroute = false;
  std::string senderAddress;              // the whole "SenderAddress" list
  bool senderAddressOverride = true;
  std::string outRecipPrefixConvert;
  std::string outSenderPrefixConvert;
};

// The limits and pass settings of a kind's settings record with the usual members.
template <typename Settings>
LinkLimits LinkLimitsOf(const Settings& settings) {
  LinkLimits limits;
  limits.creditLimitDay = settings.creditLimitDay;
  limits.creditLimitMonth = settings.creditLimitMonth;
  limits.creditLimitResetDay = settings.creditLimitResetDay;
  limits.quietHourStart = settings.quietHourStart;
  limits.quietHourEnd = settings.quietHourEnd;
  return limits;
}
// Without a validity: a kind that has one adds it.
template <typename Settings>
PassLinkSettings PassLinkSettingsOf(const Settings& settings) {
  PassLinkSettings pass;
  pass.blockDeliveryReceiptRequest = settings.blockDeliveryReceiptRequest;
  pass.blockDeliveryReceipt = settings.blockDeliveryReceipt;
  pass.deliveryReportEnroute = settings.deliveryReportEnroute;
  pass.senderAddress = settings.senderAddress;
  pass.senderAddressOverride = settings.senderAddressOverride;
  pass.outRecipPrefixConvert = settings.outRecipPrefixConvert;
  pass.outSenderPrefixConvert = settings.outSenderPrefixConvert;
  return pass;
}

// One other file of a merged segment group, claimed by the merge and completed with the
// message's outcome.
struct MergedSegment {
  UniqueFd fd;            // the claim, opened by the merge; RecordOutcome completes it
  std::string fileName;
  std::string path;
};

// One queue file from its claim to its outcome: the claim, the message as loaded and then
// prepared, and every name the outcome needs. Whoever holds it holds the claim.
struct Submission {
  SmsMessageRecord message;    // recipient cleaned and converted once prepared
  SharedFile file;             // the claim
  SharedFile groupLock;        // the segment group's lock while the file is out
  std::string fileName;        // queue file name ("X.REQ")
  std::string folder;          // its sub-folder ("" for the queue folder itself)
  std::string folderPath;      // the folder holding it, ends with "/"
  std::string path;            // folderPath + fileName
  std::string key;             // route cache / skip queue key: folder + "/" + name, or name
  std::string localMessageId;  // file name without extension
  std::string loadedRecipient;  // as loaded (queue-full markers use this form)
  std::string senderUsed;
  std::string options;          // options text (at most 750 characters)
  bool mmsFolder = false;       // "MMSQ__" folders are not counted in SMSQSIZE
  bool deliveryReportEnroute = false;  // the link's setting when it was submitted
  // The rejected receipt follows the flags as loaded (a window's completion), not as sent.
  bool receiptByLoadedFlags = false;
  uint32_t resubmitCount = 0;  // offers again at once so far (Link::NextResubmission)
  std::vector<MergedSegment> otherSegments;  // the group's other files when merged
};

// The SMS centre's answer to a submission.
struct SubmitOutcome {
  int code = 0;               // 0 = accepted
  std::string errorText;      // the link's text for a non-zero code (may be empty)
  std::string smscMessageId;  // the SMS centre's id on success
  // When set: the id the "OK" line's accounting call carries in place of smscMessageId (a
  // kind whose SMS centre answers without one gives the message's own).
  std::string accountingSmscMessageId;
  // No link can ever send the message (its recipient names nobody): rejected at once, neither
  // retried nor moved to a "ReRouteOnError" route, whatever the code.
  bool neverSendable = false;
};

// What Link::Submit did with a submission.
struct SubmitResult {
  // False: outcome is the answer and the pass records it. True: the link took the
  // submission and records its outcome when the answer comes; outcome.code then says
  // whether it went out (0) or was refused at once.
  bool inFlight = false;
  SubmitOutcome outcome;
};

enum class FailureDecision { kRetry, kReject };

// How a failed submission is judged and where its lines go. Fixed when the file is handed to
// the link, so an outcome recorded on another thread never reads the seat.
struct OutcomeRules {
  std::string connectionName;
  std::string routeName;  // the route name of the SMSOUT lines
  uint32_t retryLimit = 0;
  // Default when empty: reject over the retry limit or when the message is too old.
  std::function<FailureDecision(const OutcomeRules&, const SmsMessageRecord&, int code, int fd)>
      classify;
  // True when the code marks the recipient's queue as full (SetQueueFullByNumber).
  std::function<bool(const OutcomeRules&, int code)> isQueueFull;
  int rejectedReceiptCode = -1;  // the code a rejected receipt carries; -1: the submission's
  // When set, a sent file's descriptor lands here once its name is gone, for the caller to
  // close at a quieter moment (closing an unlinked file is what frees its blocks).
  std::vector<UniqueFd>* unlinkedSentFiles = nullptr;
};

// What RecordOutcome did with the file.
enum class FileOutcome { kSent, kRetried, kReRouted, kRejected };
struct RecordedOutcome {
  FileOutcome outcome = FileOutcome::kSent;
  unsigned filesSent = 0;  // the file and the other files of its merged group
};

// A merged segment group (kinds that hand the SMS centre one long message).
enum class MergeResult {
  kNotMerged,  // submit the file as it is
  kMerged,     // the submission's message is the whole message; otherFiles are the group
  kWaiting,    // a segment is missing and the wait is not over: skip the group this pass
};

// A file a link wants offered again at once, ahead of the listing and without its retry
// delay (the SMPP window's throttled files).
struct Resubmission {
  std::string folder;  // as Submission::folder
  std::string fileName;
  uint32_t count = 0;  // offers again at once before this one
};

// What one kind of link does for one seat, from the start of a branch to its end. The
// defaults are what a link without that need does.
class Link {
 public:
  explicit Link(ConnectionSeat& seat) : seat_(seat) {}
  virtual ~Link() = default;  // the end of the branch: helper threads stopped, link closed
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Settings: load at the start of the cycle; re-check (true = a new connection is needed).
  virtual void LoadSettings() {}
  virtual bool SettingsNeedReconnect() { return false; }
  virtual LinkLimits Limits() { return {}; }
  virtual PassLinkSettings PassSettings() { return {}; }

  // Connects (false with the failure text), serves until the link fails or the stop or
  // restart flag is set, and disconnects.
  virtual bool Connect(std::string* failureText) = 0;
  virtual void Serve();  // queue passes (ServeWithQueuePasses)
  virtual void Disconnect() {}
  // False when the last failed Connect is reported without counting (a modem another
  // activity holds).
  virtual bool LastFailureCounted() const { return true; }
  // Before a reconnect wait after a failure (the modems' recovery ladder).
  virtual void BeforeReconnectWait() {}
  // Why the link ended after Serve returned with the link-failure flag set (before
  // Disconnect), for the operator's lines; "" when the kind cannot tell.
  virtual std::string EndReason() { return ""; }

  // ---- The queue pass, in the order it calls them ----
  // A file to offer again at once, taken before the next listed file.
  virtual bool NextResubmission(Resubmission*) { return false; }
  // After a file the pass did not submit: keep the link answered during a long walk.
  virtual void ServiceBetweenFiles() {}
  // Kinds that hand the SMS centre a segment group as one message fill the submission's
  // otherSegments.
  virtual MergeResult MergeSegments(Submission&) { return MergeResult::kNotMerged; }
  // Before the pacing of a submission (a window waits here for a free place).
  virtual void ReadyToSubmit() {}
  // At every turn of the pacing: keep the link alive, never wait.
  virtual void ServiceWhilePacing() {}
  // The submission is the pass's; a link that answers later moves it out (see SubmitResult).
  virtual SubmitResult Submit(std::unique_ptr<Submission>& submission) = 0;
  // After a file the pass acted on; failed when its submission failed.
  virtual void CheckAfterFile(bool /*failed*/) {}
  // Within a pass that has taken every file of its folder and sent some: waits a little for
  // new files or the link's answers, serving the answers. False when the link does not wait
  // this way (the pass then ends and the next one lists the queue again).
  virtual bool AwaitMoreWork() { return false; }
  // True while submissions wait for their answers, which end a wait of AwaitMoreWork soon.
  virtual bool AwaitsAnswers() const { return false; }
  virtual void EndOfFolder() {}
  virtual void EndOfPass(unsigned /*sentInPass*/) {}
  // After a pass that sent nothing: wait for new messages (the seat's "SMSOut" events, at
  // most a second). A link that waits in its own upkeep returns at once.
  virtual void WaitForWork();

 protected:
  ConnectionSeat& seat_;
};

// One kind of link.
struct LinkKind {
  const char* prefix = "";   // connection name prefix, e.g. "SMPP - "
  bool networkLink = true;   // a link lost after a good connection waits like a first failure
  // A bound session that may end by itself (SMPP, UCP, CIMD): its end and its next log-on
  // are reported to the operator (event log, SMSOUT line, link status file).
  bool reportsDrops = false;
  uint32_t longestReconnectWaitSeconds = 0;  // a cap on the retry schedule's wait (0: none)
  // The start of a branch: the kind's link for the seat (roles, helper threads). Null ends
  // the seat's thread (e.g. a thread number beyond the kind's thread counts).
  std::function<std::unique_ptr<Link>(ConnectionSeat&)> open;
  // The kind's judgement of a failure (OutcomeRules); pure functions, since a link that
  // answers later records outcomes on its own threads.
  std::function<FailureDecision(const OutcomeRules&, const SmsMessageRecord&, int code, int fd)>
      classify;
  std::function<bool(const OutcomeRules&, int code)> isQueueFull;
  // The code a rejected receipt carries (-1: the submission's own), and the mark of the debug
  // line of a message delivered to a local user and duplicated for 2-way.
  int rejectedReceiptCode = -1;
  const char* localCopyMark = "(e)";
  // The word between recipient and account in the reject line of a message no connection
  // may carry ("SMS message could not be sent to <recipient> for <account>, ...").
  const char* noRouteJoin = "for";
  // Whether the kind takes the files routing gives it now (null: always); a kind that
  // does not still delivers to local users and rejects messages without any route.
  std::function<bool()> takesFiles;
};

// The state of one seat (connection n, thread t). Used by its own thread only.
struct ConnectionSeat {
  unsigned connectionNumber = 0;  // n (0 = the SDK link's virtual connection)
  unsigned threadNumber = 0;      // t
  std::string connectionName;     // "Modem%u" value
  std::string sectionName;        // EncodeConnectionName(connectionName)
  // The kind's configured "RouteName" without default (may be empty): the route name the
  // queue pass routes by and writes in activity lines. The "SMSOut" route event uses the
  // route name with the connection name as default.
  std::string routeName;
  std::string backupTarget;       // "BackupForRoute" without "Modem - "
  std::string backupConnection;   // the target when it is a configured connection
  std::string backupRoute;        // that connection's "RouteName", else the target
  EventHandle connectionEvent = nullptr;  // "SMSOut" + connection name
  EventHandle routeEvent = nullptr;       // "SMSOut" + route name

  uint32_t sendIntervalMs = 0;  // GetSMSCSendLimit
  uint32_t lastSendStamp = 0;   // IntervalElapsed stamp
  uint32_t retryLimit = 0;      // GetRetryMaxAttempts

  unsigned errorCounter = 0;
  bool alerted = false;
  // The link's last end by itself, until it logs on again.
  LinkDropMemory drop;
  bool restart = false;
  bool linkFailure = false;
  bool restartScan = false;  // set by throttling handling: the pass starts over
  bool receiveOnly = false;  // a receive-only seat sends nothing

  const LinkKind* kind = nullptr;
  std::unique_ptr<Link> link;  // the kind's link while a branch runs
  SkipQ skipQueue;
  // Set by the queue pass while it walks a folder: work a link that submits one message at
  // a time may run while it waits for an answer (at most once a submission), and runs after
  // the answer when it cannot wait and work at once. It never touches the link.
  std::function<void()> whileAnswerAwaited;
  // Set by a link that keeps submitted files claimed until their answers come: true for the
  // path of a queue file it holds now, which the pass goes past without opening it.
  std::function<bool(const std::string& path)> holdsInFlight;
};

// ---- Frame services (connection_thread.cpp) ------------------------------------------------

// The restart checks: the kind's settings re-check, a backup whose primary is back, and
// (serving only) a credit limit reached or quiet hours begun. Each sets seat.restart; once
// set, the checks are skipped. Also reads the retry limit and the send interval again.
void RunRestartChecks(ConnectionSeat& seat, bool serving);
// The limit text when a credit limit is reached or quiet hours hold ("" otherwise); sets
// *errorCounter to the forced value (3 for credit limits, 1 for quiet hours).
std::string CheckLinkLimits(ConnectionSeat& seat, unsigned* forcedCounter);
// True during quiet hours (local hour on the platform clock).
bool CheckQuietHours(unsigned startHour, unsigned endHour);
// Reports a connection failure the three ways (SMSOUT line, debug line, link status file).
void ReportConnectionFailure(ConnectionSeat& seat, const std::string& text);
// A bound link that ended by itself: the three ways above and one event, and the seat
// remembers it for the event of its next log-on.
void ReportLinkDropped(ConnectionSeat& seat, const std::string& reason);
// The kind for a connection name (null for kinds not built yet).
const LinkKind* FindLinkKind(const std::string& connectionName);
// Runs the link cycle of the seat's link until the stop or restart flag is set.
void RunLinkCycle(ConnectionSeat& seat);

// ---- Queue pass (queue_pass.cpp) -----------------------------------------------------------

// One pass over the outbound queue folder tree for the seat; the number of messages sent.
unsigned RunQueuePass(ConnectionSeat& seat);
// Repeats RunQueuePass while the link-failure, stop and restart flags are clear.
void ServeWithQueuePasses(ConnectionSeat& seat);

// ---- Outcome (queue_pass_outcome.cpp) ------------------------------------------------------

// The outcome rules of the seat as they stand now.
OutcomeRules SeatOutcomeRules(const ConnectionSeat& seat);
// Records the SMS centre's answer: a sent file is counted, logged and deleted; a failed one
// is kept for a retry, moved to its "ReRouteOnError" route or rejected to the error queue,
// with its receipts; the other files of a merged group follow. The claim and the group lock
// are let go of afterwards.
RecordedOutcome RecordOutcome(const OutcomeRules& rules, Submission& submission,
                              const SubmitOutcome& outcome);
// The SMSOUT line of a queue file and, with "AccountingExtended" and withAccounting, its
// "SMSOut" accounting call. withContent writes the five data fields; smscMessageId is given
// on "OK" lines only.
void WriteSubmissionOutLine(const SmsMessageRecord& record, const std::string& messageId,
                            const std::string& status, bool withContent,
                            const std::string& smscMessageId, const std::string& senderUsed,
                            const std::string& routeName, bool withAccounting,
                            const std::string& accountingSmscMessageId = "");
