// What the two forms of a URL submission share: the per-file logs and accounting
// call, and the bulk job that replaces the per-recipient files for a very large list.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/web/url_submission.h"
#include "platform/files/files.h"

// What a submission wrote: files (or bulk lines times segments) and their charge in
// thousandths.
struct SubmissionTally {
  unsigned files = 0;
  unsigned served = 0;  // recipients a road of the branch served without files
  int64_t charge = 0;
};

// The logs of one queued file and, with an account, its "SMSSend" accounting call: the
// web log, the account's "SMSSubmit" line, then the callback, which may set routeOverride
// (cleared by the caller per recipient) and replace userData (cut to 255 characters).
struct QueuedFileReport {
  const char* messageId = "";
  const char* kind = "Text";
  const char* userKind = nullptr;  // the account log's word; null: kind
  bool binary = false;
  const SmsSegment* segment = nullptr;
  const char* recipient = "";
  const char* route = "";   // the recipient's route before any override
  const char* charge = "";  // the recipient's charge text, "" for the default
};
void ReportQueuedFile(UrlSubmission& submission, const SmsSegmentPlan& plan,
                      const QueuedFileReport& report, std::string* userData);

// Writes the text and the extra request lines ("ExtraHttpArgList" names as
// ExtraRequestParameterNames gives them), then publishes the file: kOk, kExists when its
// name was taken before publication, another status (the file abandoned) when a write failed.
FileStatus WriteQueueFileText(SharedFile& file, const std::string& text,
                              UrlSubmission& submission, const std::string& extraNames);

// The recipient's entry of a per-recipient list ("" when the list or the entry is missing).
std::string RecipientListEntry(StringList* list, int index);

// Writes the whole submission as one bulk job: the job folder, "BUILD.LCK" held while it is
// written, the schedule flag, one "M%u.REQ" per segment and the "R%07u.BLK" lists of
// "MaxQDirEntries" lines each. Adds each listed recipient's files and charges to the tally
// and its lines to SubmitInfo. A list that cannot be written ends the job there.
void WriteBulkJob(UrlSubmission& submission, const SmsSegmentPlan& plan, SubmissionTally* tally);
