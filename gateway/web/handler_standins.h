// Handlers of the web ports that later work replaces: push access, distribution lists and
// address books, and the web menu. Each has the signature its caller uses and answers the
// empty 404 (the web menu its "Unknown request" page) until its real form arrives.
//
// Subtle: each sends its complete answer itself, exactly once, so the request processor only
// needs to know that the request was handled.
#pragma once

#include "gateway/web/url_submission.h"

// "/PAP" and "/PPG": push access. Sets handled.
void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission);
// "/DLists" and "/AddrBook". Set handled.
void ProcessDistributionListRequest(const WebConnection& connection, UrlSubmission& submission);
void ProcessAddressBookRequest(const WebConnection& connection, UrlSubmission& submission);
// The web menu (requests nothing else answered, "WebMenu" on). Sets handled.
void ProcessWebMenuRequest(const WebConnection& connection, UrlSubmission& submission);

// The answer of a request nobody serves with the menu off: "Unknown request" (400, 200 for
// a browser).
void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission);
