// Download of the relay's two outside mailboxes ([ORLIX] SMSMailbox and MMSMailbox, each a
// [Mailbox-<name>] section): one thread per mailbox logs in over IMAP (preferred, kept open
// with IDLE) or POP3 (polled), hands every message to ProcessDownloadedEMail and deletes it
// from the server. A message whose local submission file could not be written stays on the
// server for the next pass.
//
// Subtle: received header names beginning "X-ORLIX" are renamed ("X-Received-ORLIX...")
// before the message is written, so a sender cannot forge the relay's envelope lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/email/address_lists.h"
#include "relay/email/downloaded_mail.h"

// Mailbox kinds: kSmsMailbox (1) and kMmsMailbox (2) of address_lists.h.

struct MailboxSettings {
  std::string imapServer;  // host or host:port; when set POP3 is not used
  std::string pop3Server;
  std::string username;    // empty: nothing is fetched
  std::string password;
  unsigned pollInterval = 120;  // seconds; 0 or not a number reads as 120
  bool useSsl = false;          // default ports 993/995 with TLS, 143/110 without
};
MailboxSettings ReadMailboxSettings(int kind);

// Thread body: kind (1 SMS, 2 MMS) as the argument; runs until the stop flag. The relay's
// start table runs one of each kind (installed with InstallMailboxDownloadThread).
void ThreadProcessEMailDownload(void* kind);

// One connection pass; the socket is connected and owned by the caller. Return false when
// the pass failed (the caller waits for the next poll either way).
bool RunImapSession(int socket, std::string_view host, const MailboxSettings& settings, int kind);
bool RunPop3Session(int socket, std::string_view host, const MailboxSettings& settings, int kind);

// IMAP pieces.
unsigned NextIMAPTag();
bool SendIMAPCommand(int socket, void* tls, unsigned tag, std::string_view command);
bool WaitForResponseIMAP(int socket, void* tls, unsigned tag, std::string* output);
bool WaitForContinuationResponseIMAP(int socket, void* tls, unsigned tag, std::string* output);
bool CheckIMAPContinuation(std::string* text, bool* continuation);
void IMAPCheckMessages(int socket, void* tls, unsigned* highestUid, int kind);
void IMAPIdle(int socket, void* tls, unsigned pollSeconds);
// An IMAP quoted string: '"' and '\' escaped; a value with CR, LF or NUL cannot be quoted
// (false).
bool QuoteIMAPString(std::string_view value, std::string* quoted);

// What receives each downloaded message (already un-stuffed, "X-ORLIX" headers renamed);
// ProcessDownloadedEMail unless a test puts its own in (null restores it).
using DownloadedMailHandler = DownloadedMailOutcome (*)(std::string_view message, int kind);
void SetDownloadedMailHandlerForTest(DownloadedMailHandler handler);
