// The connection loop shared by the web ports and the device port, and their keep-alive rule.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/http/door/door.h"
#include "foundation/http/wire/http_wire.h"
#include "gateway/web/url_submission.h"

// The units of a web or device port's connection, as the door hands them over: logs
// "Processing connection from %s..." with its first one; answers 413 and closes for a request
// over the size caps or a body the memory can never hold, 503 for one without room in memory
// now, 400 for one whose Content-Length cannot be trusted; hands each whole request to serve;
// takes a next one that is already there (or comes within a moment) itself; gives the
// connection back to the door to wait for the one after; and when the connection is to end,
// logs "Request processing complete" under tag and lets the door close it gracefully.
//
// With a head screen, a request whose body is still to come is first given to it with only
// its line and headers in submission.request: the screen makes every check it can decide
// from them and answers a refusal before any byte of the body is read (the connection then
// closes); for a request it lets through the door reads the body, and serve gets it whole with
// the same submission, the whole request replacing the head.
using WebRequestHandler = void (*)(const WebConnection& connection, UrlSubmission& submission);
using WebHeadScreen = HttpHeadDecision (*)(const WebConnection& connection, UrlSubmission& submission);
void ServeWebConnection(std::unique_ptr<DoorConnection> connection, const char* tag, WebRequestHandler serve,
                        WebHeadScreen screen = nullptr);

// The keep-alive rule of every request: on with "EnableKeepAlive" (keepAliveEnabled), kept
// only for an HTTP/1.1 request line without "Connection: close". Sets http11 and keepAlive;
// returns the request's URI.
std::string_view ApplyKeepAliveRule(UrlSubmission& submission, bool keepAliveEnabled);
