// Alert mail: ReportEventToEMail (declared with the event log, which callers include) sends
// an event to the configured recipients over SMTP, or, without a server, leaves one mail
// file per recipient in the relay's outbound mail folder. WaitForSMTPReply reads one reply.
//
// Subtle: the connect and the reply waits of an alert ignore the stop (each keeps its own
// short limit) instead of clearing the program's stop flag, so an alert raised during
// shutdown is still delivered and no other thread ever misses the stop.
#pragma once

#include <string>

#include "foundation/log/event_log.h"

// Reads one SMTP reply (multi-line replies end at the line "ddd "; NUL bytes become blanks)
// into *reply. Each wait for data takes at most 10 s; the read ends when nothing arrived for
// more than idleSeconds (clock seam), the peer closed, more than 1048575 bytes arrived, or
// the stop flag is set (unless ignoreStopFlag). With a TLS session (used when TlsActive) the
// bytes come through it. True when a complete reply arrived whose final line begins with
// "2", "3" or "0".
bool WaitForSMTPReply(int socket, void* session, std::string* reply, unsigned idleSeconds,
                      bool ignoreStopFlag);
