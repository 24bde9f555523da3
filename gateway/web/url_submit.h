// The submission of the URL interface: admission of a request for its account, one message
// file per recipient and segment (or one bulk job for a very large list), the logs, counters
// and charges of each file, and the answer page that lists them.
#pragma once

#include "gateway/web/url_submission.h"

struct SmsSegmentPlan;

// Admits, files and answers the request whose content plan is ready: the refusal page
// (503), the "Unable to queue message." page when not one file could be written, or the
// answer page of SendSubmitOkPage. Sets submission.handled.
void SubmitSegmentPlan(const WebConnection& connection, UrlSubmission& submission, const SmsSegmentPlan& plan);

// The answer page after a submission: SUBMITOK.HTM of the program's HTML folder (any letter
// case), else the built-in page, with ContinueURL and one line per SubmitInfo entry.
bool SendSubmitOkPage(const WebConnection& connection, UrlSubmission& submission);
