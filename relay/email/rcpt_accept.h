// What the SMTP server does with one RCPT TO: accepted or not, in which recipient class
// ("SMS:", "WAPP:", "SMSP:", "LOCALEMAIL:", "REMOTEEMAIL:" or none), the admission checks
// by session kind, and the expansion of distribution lists for authorised sessions.
#pragma once

#include <string>
#include <string_view>

#include "relay/email/smtp_server.h"

// The RCPT TO reply (without CR LF) for the text after "RCPT TO:"; accepted recipients are
// appended to session->recipients.
std::string AcceptSmtpRecipient(SmtpSession* session, std::string_view argument);

// True when the domain is one of the relay's own mail domains for mailboxes: empty,
// DomainName, DomainNameAlias1..10 or HostName (case ignored).
bool IsLocalMailboxDomain(std::string_view domain);
// True when the SMS account exists and has SMTP and POP3 access.
bool IsLocalMailboxAccount(std::string_view name);

// An address as mail readers take it apart: blanks and tabs outside quotes dropped, a source
// route ("@a.example:") dropped, a quoted local part unquoted, the domain without its
// trailing root dot ("relay.test." is "relay.test").
struct SenderAddressParts {
  std::string local;
  std::string domain;  // empty when the address has none
};
SenderAddressParts SplitSenderAddress(std::string_view address);

// True when the domain (case and a root dot aside) is the relay's own: empty, DomainName,
// DomainNameAlias1..10, HostName, the host names it writes and greets with, SMSDomainName
// and its aliases, this machine's name, or a literal of one of this machine's addresses
// ("[127.0.0.1]", "[IPv6:::1]").
bool IsOwnMailDomain(std::string_view domain);

// True when the address names one of the relay's own subscribers however it is spelt: a
// phone number (punctuated or not, with the recipient markers "sms." or ".sms" and the like),
// or a relay user or alias (case ignored), at one of the relay's own domains
// (IsOwnMailDomain) or with none. Mail that claims such a sender shows on the recipient's
// phone as coming from that subscriber.
bool NamesLocalSubscriber(std::string_view address);
