// mm4/: the MM4 route of the VASP queue: one batch as a mail and the SMTP transaction carrying it.
// The SMTP transaction of one MM4 batch: over the worker's kept-alive connection when it is
// still there, else over a new one (greeting, HELO with the relay's SMTP host name, AUTH LOGIN
// when the route has a user name), then MAIL FROM, one RCPT TO per recipient, DATA and the
// mail, and RSET (kept) or QUIT.
//
// Subtle: a failed step always ends the connection, since the peer's state after it is not
// known; a kept connection is handed back to the worker only after an accepted RSET.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/http/client/http_client.h"
#include "relay/vasp/mm4/mm4_out_message.h"

struct Mm4SessionRoute {
  std::string server;    // the route's Server: host[:port], scheme and path ignored
  std::string userName;  // AUTH LOGIN when not empty
  std::string password;  // never logged
  bool useKeepAlive = true;
};

enum class Mm4SessionVerdict {
  kDelivered,    // the final reply accepted the mail
  kRefused,      // a '5' reply to MAIL FROM, RCPT TO, DATA or the end of data
  kRetry,        // any other failed step: greeting, HELO, AUTH, a '4' reply, silence, a break
  kUnreachable,  // no connection could be made
};

struct Mm4SessionResult {
  Mm4SessionVerdict verdict = Mm4SessionVerdict::kRetry;
  std::string reply;      // the reply of the refusing or failing step
  std::string errorText;  // kUnreachable: "MM4 - unable to connect to server <host>"
  bool opened = false;    // greeting, HELO and AUTH accepted, or the kept connection reused
  bool reused = false;    // the kept connection carried the mail
};

// Host and port of a Server text: a leading "http://" or "https://" dropped, cut at the
// first '/' or '\', port 25 unless one is given.
void ParseMm4Server(std::string_view server, std::string* host, uint16_t* port);

// Runs the transaction; *kept is the worker's connection (open or not) before and after.
Mm4SessionResult SendMm4OutMail(KeptHttpConnection* kept, const Mm4SessionRoute& route, const Mm4OutMessage& message);
