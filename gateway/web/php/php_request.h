// php/: the PHP pages, run by php-cgi per request or by the FastCGI pool of interpreters.
// The web server's PHP pages: requests under "/PHP/" run a script of the PHP folder through
// the interpreter pool (FastCGI), else as a CGI process, and the script's output becomes
// the answer.
//
// Subtle: the same handler serves the program's own callbacks without a socket (RetrieveURL
// of a local "/PHP/" URL), which count as coming from 127.0.0.1, so a page that refuses
// remote clients still serves them.
#pragma once

#include <string>
#include <string_view>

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

// The same for a web connection whose peer address the caller already knows (the request
// processor), so the address is never looked up again.
bool ProcessPHPRequestFrom(const std::string& peerAddress, int socket, void* tlsSession, const char* request,
                           unsigned headerLength, unsigned totalLength, bool http11, bool keepAlive);

// The script a request line names: the method (GET, HEAD or POST; anything else is GET),
// the path after "/PHP/" up to a blank or control character with every part up to the
// last "../" or "..\" dropped, and the query string after "?".
struct PhpRequestLine {
  std::string method;
  std::string path;
  std::string query;
  bool hasQuery = false;
};
PhpRequestLine ParsePhpRequestLine(std::string_view request);

// A script's output: an optional "Status:" line, an optional header block (ending with its
// empty line) and the body.
struct PhpScriptOutput {
  std::string status;   // "200 OK" when the script gave none
  std::string headers;  // with its terminating empty line, or empty
  std::string body;
};
PhpScriptOutput SplitPhpOutput(std::string_view output);
