// Private parts of the queue pass shared by its files: the pass state, one file's work, and
// the outcome steps (sent, retried, re-routed, rejected) of queue_pass_outcome.cpp.
//
// Subtle: a queue file stays claimed (exclusive flock) from before its load until its outcome
// is written, and is deleted while still claimed (emptied, unlinked, then closed), so no other
// thread can ever load and send it a second time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/gateway_settings.h"
#include "foundation/sms_message_record.h"
#include "gateway/smsc/connection_seat.h"
#include "platform/files/files.h"

// Tag of the pass's debug lines (the thread's name).
inline constexpr const char kQueuePassTag[] = "ThreadProcessModem";

class QueuePassWindow;

struct QueuePassState {
  explicit QueuePassState(ConnectionSeat& s) : seat(s) {}
  ConnectionSeat& seat;
  GatewayOptionsPtr options;
  std::string base;        // the outbound queue folder, ends with "/"
  std::string folder;      // current sub-folder name ("" for the queue folder itself)
  std::string folderPath;  // base + folder + "/" (base alone for the queue folder)
  bool mmsFolder = false;  // "MMSQ__" folders are not counted in SMSQSIZE
  unsigned folderCount = 0;  // sent from the current logical folder in this pass
  unsigned passCount = 0;    // sent in the whole pass
  uint32_t lastSendTime = 0;
  bool chain = false;  // the next file is the next segment of the group just sent
  QueuePassWindow* window = nullptr;  // asynchronous hand-over (null: synchronous)
  bool resubmit = false;        // the file comes from the window's throttle-resubmit list
  uint32_t resubmitCount = 0;   // that record's count before this resubmission
  std::unique_ptr<SmsMessageRecord> record = std::make_unique<SmsMessageRecord>();
};

// One file between its claim and its outcome.
struct QueueFileWork {
  std::string name;       // file name in its folder
  std::string key;        // route cache / skip queue key: folder + "/" + name, or name
  std::string path;       // folderPath + name
  std::string messageId;  // file name without extension
  SharedFile file;        // the claim
  SmsMessageRecord* record = nullptr;
  std::string loadedRecipient;  // recipient as loaded (queue-full markers use this form)
  std::string senderUsed;
  std::string options;
  PassLinkSettings link;
  bool routeCacheFlag = false;
  bool invalidRoute = false;
  SharedFile groupLock;  // segment group lock while the file is sent
  bool merged = false;
  std::vector<MergedSegment> otherSegments;  // the group's other files when merged
  SubmitOutcome outcome;
  // The rejected receipt follows the flags as loaded (a window's completion), not as sent.
  bool receiptByLoadedFlags = false;
};

// The asynchronous hand-over of a submission window. With one, the pass runs the same file
// steps but hands an accepted file over instead of waiting for its answer; the window
// completes it later (the outcome functions below) and keeps the link served meanwhile.
class QueuePassWindow {
 public:
  virtual ~QueuePassWindow() = default;
  virtual void StartPass() = 0;
  virtual void BeforeFolder(const QueuePassState& pass) = 0;
  // The next throttled file to submit again (folder as QueuePassState::folder); its count
  // before this resubmission.
  virtual bool NextResubmit(std::string* folder, std::string* fileName, uint32_t* count) = 0;
  // After a file that was not accepted.
  virtual void AfterNotAccepted() = 0;
  // Throttle pause and the wait for a free place in the window.
  virtual void BeforeSubmission(QueuePassState& pass) = 0;
  // Completions at every turn of the pacing.
  virtual void CompleteWhilePacing() = 0;
  // Takes the claimed file (true), even when the engine refused it at once (the completion
  // handles that failure); false when no entry could be made (the file is closed).
  virtual bool HandOver(QueuePassState& pass, QueueFileWork& work,
                        const SubmitRequest& request) = 0;
  virtual void LinkCheckAfterFile() = 0;
  virtual void AfterFolder() = 0;
  virtual void EndOfPass(unsigned submittedInPass) = 0;
};

// The pass and the serving loop with a window (null: the synchronous forms).
void RunQueuePass(ConnectionSeat& seat, QueuePassWindow* window);
void ServeWithQueuePasses(ConnectionSeat& seat, QueuePassWindow* window);

enum class FailureOutcome { kRetried, kReRouted, kRejected };

// True when the pass should stop its walk: link failure, stop, restart or restart-scan.
bool QueuePassShouldStop(const ConnectionSeat& seat);

// Empties, unlinks and closes a claimed queue file (the claim is held until the name is gone).
void DeleteClaimedQueueFile(SharedFile& file, const std::string& path);
// The same for a descriptor opened by a kind's segment merge.
void DeleteClaimedQueueFd(int fd, const std::string& path);

// SMSOUT line and, with "AccountingExtended", the "SMSOut" accounting call. withContent
// writes the five data fields; smscMessageId is given on "OK" lines only.
void WritePassOutLine(const QueueFileWork& work, const std::string& messageId,
                      const std::string& status, bool withContent, const std::string& smscMessageId,
                      const std::string& routeName, bool withAccounting = true);

// SMSQSIZE - 1 unless the file lies in an "MMSQ__" folder.
void CountLeftQueue(const QueuePassState& pass);

// Step 13: counters, "OK -- %s" line, enroute receipt, deletion.
void CompleteSentFile(QueuePassState& pass, QueueFileWork& work);
// Step 14: decision and retry / re-route / reject. The claim is closed afterwards.
FailureOutcome CompleteFailedFile(QueuePassState& pass, QueueFileWork& work, std::string* newRoute);
// Step 15: the other files of a merged group follow the message's outcome.
void CompleteMergedSegments(QueuePassState& pass, QueueFileWork& work, bool sent,
                            FailureOutcome failure, const std::string& newRoute);
