// The connection loop shared by the web ports and the device port, and their keep-alive rule.
#pragma once

#include <string_view>

#include "gateway/web/url_submission.h"

// The connection loop of the web ports: logs "Processing connection from %s...", reads the
// requests one after the other with ProcessRead (413 and the end for one over the size caps),
// hands each to serve while the request keeps the connection open, then frees the SSL
// session, closes the socket gracefully and logs "Request processing complete" under tag.
using WebRequestHandler = void (*)(const WebConnection& connection, UrlSubmission& submission);
void ServeWebConnection(int socket, void* tls, const char* tag, WebRequestHandler serve);

// The keep-alive rule of every request: on with "EnableKeepAlive" (keepAliveEnabled), kept
// only for an HTTP/1.1 request line without "Connection: close". Sets http11 and keepAlive;
// returns the request's URI.
std::string_view ApplyKeepAliveRule(UrlSubmission& submission, bool keepAliveEnabled);
