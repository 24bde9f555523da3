// The MM4 acknowledgement workers: each empties ORLIXACK, sending every file to the server
// of its route line, and keeps its SMTP connection open between files of the same route
// (server, user name and password), with RSET between messages, so a burst of
// acknowledgements to one peer goes over one connection. Several workers share the folder;
// the claim on a file keeps the others off it.
//
// Subtle: the route line carries the route's password: it is never sent and never logged.
#pragma once

#include <cstdint>
#include <string>

#include "relay/email/smtp_client.h"

// One worker's kept connection and the route it was opened for.
struct Mm4AckWorker {
  SmtpClientConnection connection;
  std::string server;
  std::string user;
  std::string password;
  int64_t lastUse = 0;  // seconds (clock seam) of the last use
};

// The thread entry (argument unused): scans until the stop, then ends a kept connection
// ("QUIT 3").
void ThreadRouteORLIXAck(void*);

// One scan of ORLIXACK by the worker: every file handled once, an idle connection (more than
// 60 s since its last use) ended ("QUIT 2"), the orphaned INI files removed.
void RouteMm4AckPass(Mm4AckWorker* worker);
// One acknowledgement file (absolute path of its .RFC).
void RouteMm4AckFile(Mm4AckWorker* worker, const std::string& path);
// Ends the kept connection: when still connected, logs word, sends QUIT and waits up to 10 s.
void EndMm4AckConnection(Mm4AckWorker* worker, const char* word);
