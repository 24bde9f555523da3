// The headers that every mail this system makes itself carries, whichever program writes it
// (the gateway's 2-way mail, alerts and report replies; the relay's reports and replies): the
// date, a message identifier of its own and the MIME version. Strict mail servers and
// readers ask for all three, and mail threads by the identifier.
//
// Subtle: the identifier is unique without a counter shared between threads or programs: the
// time and 64 random bits, at the relay's mail domain.
#pragma once

#include <string>
#include <vector>

struct MailHeaderLine {
  const char* name;
  std::string value;
};

// [ORLIX] "DomainName", else "HostName", else "sarvosms".
std::string GeneratedMailDomain();
// "Date" (now, local time in RFC 822 form), "Message-ID" ("<" fresh identifier "@" the
// domain ">") and "MIME-Version" ("1.0"), in that order.
std::vector<MailHeaderLine> GeneratedMailHeaders();
