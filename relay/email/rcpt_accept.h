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

// True when the address names one of the relay's own subscribers: a phone number, or a relay
// user or alias, with no domain or at one of the relay's own mail domains (those of
// IsLocalMailboxDomain and the domain the relay writes its phones' addresses with). Mail
// that claims such a sender shows on the recipient's phone as coming from that subscriber.
bool NamesLocalSubscriber(std::string_view address);
