// The receive poll of an HTTP SMS centre connection: the request of the type's RECVPOLL.TXT,
// page after page, and the messages of the pages not taken before handed to inbound
// processing, the oldest of all pages first.
//
// Subtle: a message is recorded as taken (the SQL bridge's store of polled ids, and the
// last-seen id) only after its outcome; one that could not be stored ends the poll and is
// taken again by the next one, so nothing polled is lost.
#pragma once

#include <functional>
#include <string>

#include "gateway/smsc/http/http_settings.h"

// Kept by the link for its run.
struct HttpPollState {
  std::string lastSeen;  // the first id of the last cycle (at most 250 characters)
};

struct HttpPollTarget {
  std::string connectionName;
  std::string host;      // the SMS centre's host (next-page URLs must name it)
  unsigned port = 80;
  std::string hostText;  // the Host line's value
  const HttpSettings* settings = nullptr;
  // Opens a connection as for sending (proxy, TLS); false with the failure text.
  std::function<bool(int* socket, void** tls, std::string* failure)> open;
};

// True when the text can be the next page of a poll of host: a path, or an absolute http(s)
// URL of host itself, without blanks or control characters.
bool AcceptableNextPageUrl(const std::string& url, const std::string& host);
// One poll: cycles until a cycle takes nothing (at most 100 cycles and 1000 pages).
void RunHttpPoll(const HttpPollTarget& target, HttpPollState* state);
