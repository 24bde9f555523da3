// The fall-back page of requests nobody serves.
//
// Subtle: it sends its complete answer itself, exactly once, so the request processor only
// needs to know that the request was handled.
#pragma once

#include "gateway/web/url_submission.h"

// The answer of a request nobody serves with the menu off: "Unknown request" (400, 200 for
// a browser).
void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission);
