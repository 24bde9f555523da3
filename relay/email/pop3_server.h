// The relay's POP3 server: the gateway's SMS accounts with mail access collect the text
// messages received for them (".REQ" files of their message folder, shown as plain-text
// mails) and the e-mails stored in their MMS folder (".RFC" files, sent as stored).
//
// Subtle: the message list is fixed at login and files are deleted only by QUIT; every line
// of a message that begins with '.' goes out with one more '.', so a body line "." can never
// end the transfer early.
#pragma once

#include <string>
#include <string_view>

// Serves one accepted connection until QUIT, a failed login, 120 s of silence or the stop
// flag; owns and closes the socket.
void ThreadProcessConnectionPOP3(int socket);

// Installs the session as the POP3 listener's connection handler.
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
