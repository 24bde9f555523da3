// submit/: a checked request filed per recipient and segment or as a bulk job, its answer page, seats, HTTP receipts.
// The submission of the URL interface: admission of a request for its account, one message
// file per recipient and segment (or one bulk job for a very large list), the logs, counters
// and charges of each file, and the answer page that lists them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gateway/web/url_submission.h"

struct SmsSegmentPlan;

// What a message branch with roads of its own besides message files (WAP pushes) changes in
// the submission. Such a branch never becomes a bulk job: each recipient takes its road.
struct SubmissionRoads {
  // Called for each recipient, in order, before its files with its index, the recipient and
  // its route (the pre-authorised one, else "SMSCRoute"); true when it served the recipient
  // itself (no files are written for it).
  std::function<bool(UrlSubmission& submission, int index, const std::string& recipient,
                     const std::string& route)>
      beforeFiles;
  // Debit the recipient's charge and count one message against the quota for each file as
  // it is written, rather than once for the request.
  bool chargeEachFile = false;
};

// Admits, files and answers the request whose content plan is ready: the refusal page
// (503), the "Unable to queue message." page when not one file could be written (and no
// recipient was served by a road of its own), or the answer page of SendSubmitOkPage. Sets
// submission.handled. roads may be null.
void SubmitSegmentPlan(const WebConnection& connection, UrlSubmission& submission, const SmsSegmentPlan& plan,
                       const SubmissionRoads* roads = nullptr);

// The answer page after a submission: SUBMITOK.HTM of the program's HTML folder (any letter
// case), else the built-in page, with ContinueURL and one line per SubmitInfo entry.
bool SendSubmitOkPage(const WebConnection& connection, UrlSubmission& submission);
