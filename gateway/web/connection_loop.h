// The connection loop shared by the web ports and the device port, and their keep-alive rule.
#pragma once

#include <string_view>

#include "foundation/http/wire/http_wire.h"
#include "gateway/web/url_submission.h"

// The connection loop of the web ports: logs "Processing connection from %s...", reads the
// requests one after the other with ReadHttpRequest (413 and the end for one over the size
// caps or the body memory, 503 and the end for one without room in memory now), hands each
// to serve while the request keeps the connection open, then frees the SSL session, closes
// the socket gracefully and logs "Request processing complete" under tag.
//
// With a head screen, a request whose body is still to come is first given to it with only
// its line and headers in submission.request: the screen makes every check it can decide
// from them and answers a refusal before any byte of the body is read (the connection then
// closes); a request it lets through is read whole and handed to serve with the same
// submission, the whole request replacing the head.
using WebRequestHandler = void (*)(const WebConnection& connection, UrlSubmission& submission);
using WebHeadScreen = HttpHeadDecision (*)(const WebConnection& connection, UrlSubmission& submission);
void ServeWebConnection(int socket, void* tls, const char* tag, WebRequestHandler serve,
                        WebHeadScreen screen = nullptr);

// The keep-alive rule of every request: on with "EnableKeepAlive" (keepAliveEnabled), kept
// only for an HTTP/1.1 request line without "Connection: close". Sets http11 and keepAlive;
// returns the request's URI.
std::string_view ApplyKeepAliveRule(UrlSubmission& submission, bool keepAliveEnabled);
