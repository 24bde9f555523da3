// The relay's POP3 server: the gateway's SMS accounts with mail access collect the text
// messages received for them (".REQ" files of their message folder, shown as plain-text
// mails) and the e-mails stored in their MMS folder (".RFC" files, sent as stored).
//
// Subtle: the message list is fixed at login and files are deleted only by QUIT; every line
// of a message that begins with '.' goes out with one more '.', so a body line "." can never
// end the transfer early.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/http/door/door.h"

// The greeting the door sends a new POP3 connection, "+OK POP3 Server Ready" and the stamp of
// APOP; the session starts with it (g_RelayPop3Greeting).
std::string GreetPop3Connection(DoorConnection& connection);
// Serves the units the door hands over for a POP3 connection (g_RelayPop3Connection): each
// command line before the login, waited for in the door; a client that logged in keeps its
// thread until QUIT, MailCommandTimeout of silence or the stop.
void ServePop3Units(std::unique_ptr<DoorConnection> connection);
// Hands an accepted connection to the door as the POP3 listener does.
void ThreadProcessConnectionPOP3(int socket);

// Installs GreetPop3Connection and ServePop3Units as the POP3 port's greeting and unit handler.
void InstallPop3Server();

// A received SMS file (".REQ" with an "[SMS]" section) rendered as a mail for the account:
// To, From (with a display name when one is found), X-SarvoSMS-Recip, MIME headers, the
// Subject "<sender> - SMS text|binary message", a blank line and the text. False when the
// file cannot be read.
bool RenderSmsAsMail(const std::string& path, std::string_view account, std::string* mail);

// The greeting stamp "<%08X.%08X@host>" used by APOP.
std::string MakePop3GreetingStamp();
// Whether the client's APOP digest matches MD5(stamp + password), tried with the stored
// password as it stands and, while passwords compare without case (PasswordsMatch), in lower
// case and in upper case too; hex compared without case.
bool CheckApopDigest(std::string_view stamp, std::string_view password, std::string_view digest);
