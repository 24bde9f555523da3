// two_way/: the 2-way keyword commands: keyword choice, place-holders and running the actions.
// The 2-way keyword commands step of the inbound workers: the last stop of a received
// message that no local user, segment group or WAP push intake took.
//
// Subtle: a message the commands did nothing with is "not acted on" and archived, one whose
// action failed is retried, and one whose URL never answered is retried without using up its
// attempts. Tests replace the step through a seam to drive the worker's retry and ".BAD" paths.
#pragma once

#include <string>

#include "foundation/records/sms_message_record.h"

// A worker's kept HTTP connection for URL commands ([TOLLAN] "2WayKeepAlive"), reused while
// the next URL names the same server.
struct TwoWayKeepAlive {
  int socket = -1;
  void* tlsSession = nullptr;
  std::string server;  // scheme, host and port the connection was opened for
  std::string target;  // the peer as the HTTP client compares it before reuse
};
// Closes the connection when open: first the TLS session, then the socket.
void CloseTwoWayKeepAlive(TwoWayKeepAlive* connection);
// Closes it when open and the peer has gone.
void CloseTwoWayKeepAliveWhenDead(TwoWayKeepAlive* connection);

// What the commands of one message get besides the record.
struct TwoWayMessage {
  SmsMessageRecord* record = nullptr;
  std::string fileName;           // the inbound file, relative to the inbound folder
  std::string messageDate;        // "YYYYMMDD"
  std::string messageTime;        // "hhmmss"
  std::string replySmppOptions;   // for every reply
  std::string proxy;              // "2WayProxy"
  bool replySameServer = false;   // "2WayReplySameServer"
  bool isRetry = false;           // the record carries a retry count
  TwoWayKeepAlive* keepAlive = nullptr;  // the worker's own
  // A delivery receipt from the receipt threads: a URL answering an error status marks it
  // bad, and "mailto:" writes the short mail form.
  bool receipt = false;
};

enum class TwoWayOutcome {
  kNotActedOn,     // no command ran (archived as ".SMS")
  kActedOn,        // a command ran (deleted without a copy)
  kFailed,         // retried with back-off, ".BAD" after the attempts
  kFailedNoAnswer,  // a URL command got no answer at all: retried without limit
  kBad              // receipts only: a URL command answered with an error status
};

// Runs the keyword commands for the message.
TwoWayOutcome Run2WayCommands(const TwoWayMessage& message);

// Test seam: while set, Run2WayCommands returns what the function returns. Null restores
// the real step.
using TwoWayCommandsFunction = TwoWayOutcome (*)(const TwoWayMessage& message);
void SetTwoWayCommandsForTest(TwoWayCommandsFunction function);
