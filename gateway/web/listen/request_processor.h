// The request processor of the plain and SSL web ports: reads the requests of one connection
// one after the other and answers each (keep-alive, SSL redirect, client address check, the
// fixed handlers, attachments, account login, account pages, the send-message interface and
// the fall-back page).
#pragma once

#include <atomic>
#include <string_view>

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/wire/http_wire.h"
#include "gateway/web/url_submission.h"

// Serves the connection until it ends, then frees the SSL session (tls, null on the plain
// port) and closes the socket gracefully. Called by the connection threads.
void ThreadProcessConnection(int socket, void* tls);

// One request of a connection: the checks and the routes in their order; whatever answers
// sets submission.handled. Exposed for tests that drive a request over a socket pair.
void ProcessWebRequest(const WebConnection& connection, UrlSubmission& submission);
// The same checks on a request's line and headers alone, before its body is read: the client
// checks, the routes' own checks (the administration's) and the login when the head holds its
// credentials. Refusals are answered here and no byte of the body is read; what passed is
// noted in the submission, which ProcessWebRequest then finishes with the whole request.
HttpHeadDecision ScreenWebRequestHead(const WebConnection& connection, UrlSubmission& submission);

// The peer's failed logins at a name (foundation/http/access/failed_login_delay.h) are forgotten by
// every request of that peer and name that passes.
