// The fan-out queue: a message with many phone recipients is stored while its submitter waits,
// and what goes out to each recipient (the SMS link, the pushed page, the MMS notification)
// is left as one job file in FANOUTQ for the relay's queue thread. The submitter (a provider
// over MM7 or EAIF, a phone over MM1) gets its answer as soon as the message is stored and
// its job is written, however long the list.
//
// Subtle: a job is written complete or not at all (the file is named only when closed), and
// it is deleted only after its whole fan-out ran; a job cut short by a crash runs again whole
// at the next start, so a recipient may be notified twice but never not at all. Phones whose
// notification could not be written (and is not kept for the notification retries) stay in a
// job of their own that the queue holds back a minute (a restart runs it at once). A job runs to its end even when
// the relay stops meanwhile: its length is bounded by MMSMaxRecipients.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "relay/delivery/notify/phone_notify.h"
#include "relay/delivery/shared/delivery_call.h"
#include "relay/delivery/store/store_steps.h"

// A list with more recipients to reach than this (phones, pushed pages and SMS links
// together) goes through the queue; a shorter one is reached before the submitter's answer.
constexpr size_t kInlineFanOutLimit = 20;

// One job: the delivery call as the delivery entry settled it, the facts of the stored
// message, and the paths the list needs.
struct FanOutJob {
  MmsDeliveryCall call;
  StoredMessageFacts facts;
  bool smsLink = false;  // "/TYPE=SMS::" recipients
  bool push = false;     // "/TYPE=WAPP" and "/TYPE=SMSP" recipients
  bool phone = false;    // "/TYPE=PLMN" recipients
};

// The job file's text and back. The text is key lines (values with "%", control bytes and
// DEL written as "%XX"), an empty line, then the PDU's raw octets. The submitting request is
// kept without its request line's target and with its logins masked. Parse is false for a
// text that is not a job.
std::string FormatFanOutJob(const FanOutJob& job);
bool ParseFanOutJob(std::string_view text, FanOutJob* job);

// Writes the job into <program data>/FANOUTQ/ (created when missing) and wakes the queue
// thread. False when the file could not be written (nothing is left behind then).
bool QueueFanOutJob(const FanOutJob& job);

// What a fan-out did.
struct FanOutResult {
  bool pagesComplete = true;  // every SMS-link and pushed-page file was created
  bool notified = true;       // every phone's notification queued, or recorded for the retries
  NotifyOutcome outcome;      // the phones' notifications; their bookkeeping is the caller's
};

// The fan-out of a stored message: SMS links, pushed pages, each phone's notification and the
// status-file sections (NotifyStoredMessage, recordUnqueued as it takes it). recipientInfo as
// DeliverMMSMessage takes it (may be null).
FanOutResult FanOutStoredMessage(const FanOutJob& job, std::string* recipientInfo, bool recordUnqueued);

// One pass over the queue (tests call it without the thread): each job claimed, run and
// deleted; a file that does not read as a job is moved aside as "<name>.bad". Returns the jobs
// run.
unsigned ProcessFanOutQueueOnce();
// Tests: forgets which jobs are held back (every job runs at the next pass).
void ResetFanOutHoldsForTest();
// The queue thread: a pass when woken by a new job, else every second, until the relay stops.
void ThreadProcessFanOutQ(void*);
