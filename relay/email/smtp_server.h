// The relay's SMTP server: one session per accepted connection takes mail from e-mail
// clients, mail servers and MMS centres (MM4), decides who the client is (a listed peer, a
// VASP account, an SMS account, a sender list) and hands every accepted message to the inbound
// mail processing: at once for VASP sessions, else as an ORLIXIN file.
//
// Subtle: received header lines whose name begins "X-ORLIX" are renamed before the message is
// queued, so only our own envelope block steers the processing; relaying to outside addresses
// needs an AUTH LOGIN (an SMS account named by MAIL FROM alone never relays, and authorises
// only when the account is tied to the peer's address, since anyone can write a sender); an
// anonymous session may not name one of the relay's own subscribers as its sender, neither in
// MAIL FROM nor in any address of a From: header, however spelt (case, a root dot, the relay's
// own names and address literals, folded or encoded), since the recipient's phone would show
// that subscriber; RCPT TO and DATA need a transaction that an accepted MAIL FROM opened (503),
// and DATA after every recipient was refused is answered 554 (RFC 5321); data lines lose one
// leading dot each (the client's dot-stuffing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/door/door.h"

// The most recipients one transaction holds (the SMTPMaxRecipients row caps it lower).
constexpr size_t kMaxSmtpRecipients = 1000000;

// One session's state (nothing is shared between sessions).
struct SmtpSession {
  int socket = -1;
  std::string peer;            // client address, at most 49 characters
  std::string heloName;        // at most 149 characters
  std::string mailFromText;    // after "MAIL FROM:" as sent, at most 249 characters
  bool mailAccepted = false;   // a transaction is open: MAIL FROM was answered 250
  bool recipientRefused = false;  // a RCPT TO of this transaction was refused
  std::string envelopeSender;  // bare address
  std::string accountName;     // SMS account, "VASP:<name>", or empty
  std::string senderOverride;
  bool authorised = false;
  bool peerListAuthorised = false;
  bool vasp = false;
  bool senderListAuthorised = false;  // for the current transaction only
  bool textOnly = false;
  bool forceSender = false;
  bool loggedIn = false;  // an SMS account by AUTH LOGIN: may relay to outside addresses
  std::vector<std::string> recipients;  // with class prefixes
};

// The greeting the door sends a new SMTP connection ("220 SMTP Ready"); the session starts
// with it (g_RelaySmtpGreeting).
std::string GreetSmtpConnection(DoorConnection& connection);
// Serves the units the door hands over for an SMTP connection (g_RelaySmtpConnection): each
// command line, AUTH LOGIN's answers and DATA's message, one step each; the session's state
// travels with the connection between them, and every wait is the door's.
void ServeSmtpUnits(std::unique_ptr<DoorConnection> connection);
// Hands an accepted connection to the door as the SMTP listener does (the session then runs
// to its end on its own).
void ProcessSMTPConnection(int socket);
// Installs GreetSmtpConnection and ServeSmtpUnits as the SMTP port's greeting and unit handler.
void InstallRelaySmtpServer();

// The session start without the greeting: the peer-list and peer-named VASP authorisation.
void StartSmtpSession(SmtpSession* session);
// RSET (and the end of every DATA): sender, recipients and override cleared; a sender-list
// authorisation withdrawn with its text-only restriction.
void ResetSmtpTransaction(SmtpSession* session);
// True when the session proved who it is: a listed peer, a VASP account, AUTH LOGIN, or an
// SMS account tied to the peer's address. A sender list trusts only the address a client
// writes, so a session it authorises is still anonymous.
bool SmtpSessionAuthenticated(const SmtpSession& session);
// The largest message the session may send, in bytes (0: none): MMSMessageSizeLimitMM4, and
// for an anonymous session also SMTPAnonymousSizeLimit, the smaller of those set.
uint64_t SmtpSizeLimit(const SmtpSession& session);
// MAIL FROM: argument is the text after "MAIL FROM:"; returns the reply. An anonymous
// session that names one of the relay's own subscribers as sender, and a SIZE= parameter
// above the session's limit, are refused and start no transaction.
std::string HandleMailFrom(SmtpSession* session, std::string_view argument);
// The activity-log line of a refused sender, recipient or message ("REJECTED-" and the reply).
void LogSmtpRefusal(const SmtpSession& session, std::string_view recipient, std::string_view reply);
// The login check of AUTH LOGIN with decoded values: true when the session is now authorised
// (the earlier authorisation is withdrawn first in any case).
bool CheckSmtpLogin(SmtpSession* session, std::string_view user, std::string_view password);

// The received message (dot-stuffing removed) as written to ORLIXIN: our envelope block, then
// the data with every received "X-ORLIX" header renamed.
std::string BuildSmtpInMessage(const SmtpSession& session, std::string_view data);
