// The web server's PHP handler. Until the PHP pages arrive it is a stand-in that answers
// every request "404 Not Found".
#pragma once

// Answers the PHP request: with response given (a request made inside the program, socket
// -1) the whole answer comes back in a new GWmalloc block that the caller frees, with its
// content type (at least 100 characters of room, may be null) and lengths; otherwise it is
// sent on the socket (through the TLS session when one is active). http11 chooses the
// status line's version; without keepAlive the answer says "Connection: close". True when
// an answer was produced (or sent).
bool ProcessPHPRequest(int socket, void* tlsSession, const char* request, unsigned headerLength,
                       unsigned totalLength, bool http11, bool keepAlive, char** response,
                       char* contentType, unsigned* responseHeaderLength,
                       unsigned* responseBodyLength);
