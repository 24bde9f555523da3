// The request processor of the plain and SSL web ports: reads the requests of one connection
// one after the other and answers each (keep-alive, SSL redirect, client address check, the
// fixed handlers, attachments, account login, account pages, the send-message interface and
// the fall-back page).
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "foundation/http/door/door.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/wire/http_wire.h"
#include "gateway/web/url_submission.h"

// Serves the units the door hands over for a connection of a web port (the SSL session, when
// there is one, is the connection's): screens a head before its body, answers each whole
// request, takes a next one that is already there, and gives the connection back to the door
// to wait for the one after (or closes it).
void ThreadProcessConnection(std::unique_ptr<DoorConnection> connection);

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
