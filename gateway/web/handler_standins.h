// Handlers of the web ports that later work replaces: push access. It has the signature its
// caller uses and answers the empty 404 until its real form arrives; and the fall-back page of
// requests nobody serves.
//
// Subtle: each sends its complete answer itself, exactly once, so the request processor only
// needs to know that the request was handled.
#pragma once

#include "gateway/web/url_submission.h"

// "/PAP" and "/PPG": push access. Sets handled.
void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission);

// The answer of a request nobody serves with the menu off: "Unknown request" (400, 200 for
// a browser).
void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission);
