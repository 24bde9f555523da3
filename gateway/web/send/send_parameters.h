// send/: the send-message URL interface: parameters, checks, the branch chosen, text SMS, the ContinueURL link.
// The send-message parameters of the URL interface: reading a request into UrlSubmission
// (recipients, content, sender, options, schedule, receipt injection), the parameter checks
// and the choice of the message branch.
//
// Subtle: the checks may rewrite the content: a non-hex Text of a binary request with a UDH
// is encoded to fit behind that UDH (UCS-2 units or packed GSM septets), so the checks must
// run once, after reading and before the branch.
#pragma once

#include <string>

#include "gateway/web/send_message_branch.h"
#include "gateway/web/url_submission.h"

// Fills the send-message fields of the record from submission.request (a multipart form is
// first rewritten into a URL-encoded one with ParseMultipart and replaces the request; its
// saved files belong to submission.uploads).
// Uses submitUser and forcedSender of the access checks. Never fails: over-long values are
// cut at their field sizes, absent ones leave the defaults.
void ReadSendParameters(UrlSubmission& submission);

// The parameter checks in order; the first failure gives false with the detail text of the
// "Invalid Parameter" page (and logs it): recipients, routes, a "DelayUntil" that is no real
// date and time, the UDH and binary data. May re-encode a binary request's text (see above).
bool CheckSendParameters(UrlSubmission& submission, std::string* detail);

// The branch the request's parameters select.
SendMessageBranch SelectSendMessageBranch(const RequestParameterTable& request);
