// What the connection seat thread, the shared queue pass and each kind of link share: the
// seat's state and the table of functions a kind of link supplies.
//
// The frame (connection_thread.cpp) owns the seat's life: lock, names, events, backup wait,
// the connect / serve / reconnect-wait cycle, limit and restart checks. The queue pass
// (queue_pass.cpp) walks the outbound queue for the seat. A kind (smpp_link.cpp, later UCP,
// CIMD, HTTP, modems) fills a LinkKind; tests fill one with scripted functions.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "foundation/sms_message_record.h"
#include "gateway/messaging/skip_list.h"
#include "platform/events/events.h"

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

// One prepared submission (Part of the pass: after selection, preparation and pacing).
struct SubmitRequest {
  SmsMessageRecord* message = nullptr;  // recipient cleaned and converted
  std::string fileName;                 // queue file name ("X.REQ")
  std::string folderPath;               // the folder holding it, ends with "/"
  std::string path;                     // folderPath + fileName
  std::string localMessageId;           // file name without extension
  std::string senderUsed;
  std::string options;                  // options text (at most 750 characters)
};

struct SubmitOutcome {
  int code = 0;               // 0 = accepted
  std::string errorText;      // the link's text for a non-zero code (may be empty)
  std::string smscMessageId;  // the SMS centre's id on success
};

enum class FailureDecision { kRetry, kReject };

// A merged segment group (kinds that hand the SMS centre one long message).
enum class MergeResult {
  kNotMerged,  // submit the file as it is
  kMerged,     // request->message now holds the whole message; otherFiles are the group
  kWaiting,    // a segment is missing and the wait is not over: skip the group this pass
};
struct MergedSegment {
  int fd = -1;            // opened by the merge; the pass completes and closes it
  std::string fileName;
  std::string path;
};

// The functions a kind of link supplies. Empty functions are not called (a default applies
// where the comment says so).
struct LinkKind {
  const char* prefix = "";   // connection name prefix, e.g. "SMPP - "
  bool networkLink = true;   // a link lost after a good connection waits like a first failure

  // Once per branch run, before the link cycle: the kind's start (roles, helper threads).
  // False ends the seat's thread (e.g. a thread number beyond the kind's thread counts).
  std::function<bool(ConnectionSeat&)> startBranch;
  // Settings: load at the start of the cycle; re-check (true = a new connection is needed).
  std::function<void(ConnectionSeat&)> loadSettings;
  std::function<bool(ConnectionSeat&)> settingsNeedReconnect;
  std::function<LinkLimits(ConnectionSeat&)> limits;
  std::function<PassLinkSettings(ConnectionSeat&)> passSettings;

  // The link: connect (false with the failure text), serve until the link fails or the stop
  // or restart flag is set (default: queue passes, ServeWithQueuePasses), disconnect, and the
  // end of the branch (stop helper threads).
  std::function<bool(ConnectionSeat&, std::string* failureText)> connect;
  std::function<void(ConnectionSeat&)> serve;
  std::function<void(ConnectionSeat&)> disconnect;
  std::function<void(ConnectionSeat&)> endBranch;

  // Queue pass hooks.
  std::function<void(ConnectionSeat&)> serviceWhilePacing;  // keep the link alive, no wait
  std::function<MergeResult(ConnectionSeat&, SubmitRequest&, std::vector<MergedSegment>*)>
      mergeSegments;
  std::function<SubmitOutcome(ConnectionSeat&, SubmitRequest&)> submit;
  // Default: reject over the retry limit or when the message is too old, else retry.
  std::function<FailureDecision(ConnectionSeat&, const SmsMessageRecord&, int code, int fd)>
      classify;
  // True when the code marks the recipient's queue as full (SetQueueFullByNumber).
  std::function<bool(ConnectionSeat&, int code)> isQueueFull;
  std::function<void(ConnectionSeat&, bool failed)> linkCheckAfterFile;
  std::function<void(ConnectionSeat&, unsigned sentInPass)> endOfPassUpkeep;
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
  bool restart = false;
  bool linkFailure = false;
  bool restartScan = false;  // set by throttling handling: the pass starts over
  bool receiveOnly = false;  // a receive-only seat sends nothing

  const LinkKind* kind = nullptr;
  void* kindState = nullptr;  // the kind's own link state
  SkipQ skipQueue;
};

// ---- Frame services (connection_thread.cpp) ------------------------------------------------

// The restart checks: the kind's settings re-check, a backup whose primary is back, and
// (serving only) a credit limit reached or quiet hours begun. Each sets seat.restart; once
// set, the checks are skipped. Also reads the retry limit and the send interval again.
void RunRestartChecks(ConnectionSeat& seat, bool serving);
// The limit text when a credit limit is reached or quiet hours hold ("" otherwise); sets
// *errorCounter to the forced value (3 for credit limits, 1 for quiet hours).
std::string CheckLinkLimits(ConnectionSeat& seat, unsigned* forcedCounter);
// Reports a connection failure the three ways (SMSOUT line, debug line, link status file).
void ReportConnectionFailure(ConnectionSeat& seat, const std::string& text);
// The kind for a connection name (null for kinds not built yet).
const LinkKind* FindLinkKind(const std::string& connectionName);
// Runs the link cycle of the seat with its kind until the stop or restart flag is set.
void RunLinkCycle(ConnectionSeat& seat);

// ---- Queue pass (queue_pass.cpp) -----------------------------------------------------------

// One pass over the outbound queue folder tree for the seat.
void RunQueuePass(ConnectionSeat& seat);
// Repeats RunQueuePass while the link-failure, stop and restart flags are clear.
void ServeWithQueuePasses(ConnectionSeat& seat);
// The SMSOUT line of a queue file and, with "AccountingExtended" and withAccounting, its
// "SMSOut" accounting call. withContent writes the five data fields; smscMessageId is given
// on "OK" lines only.
void WriteSubmissionOutLine(const SmsMessageRecord& record, const std::string& messageId,
                            const std::string& status, bool withContent,
                            const std::string& smscMessageId, const std::string& senderUsed,
                            const std::string& routeName, bool withAccounting);
