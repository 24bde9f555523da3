// The web viewer of messages sent as SMS links: a phone (or any browser) that got a text with
// a web address and a code logs in on the viewer's port with its number and the code and
// sees the message's page and parts, adapted to the device; the port also serves the
// viewer's style sheets and pictures and stored content as the main web port does.
//
// Subtle: the page's path is made from the code and the number, and the part's name from the
// request, all outside input; every name is opened inside the SMS-link store (or the program
// folder's MMSSMS) component by component, so no ".." step, absolute name or control byte
// leads outside, whatever the "..\" removal leaves. A wrong code costs the failed-login
// delay, so codes cannot be guessed at speed.
#pragma once

#include <string>
#include <string_view>

// True when the target, after at most one leading '/', begins with eight digits, '/', two
// digits, '/', eight hexadecimal digits and '/' (a file inside a stored message's folder).
bool IsMessageContentPath(std::string_view target);

// The page of a code and a phone number relative to the SMS-link store, without extension:
// the code's first two characters, its next two, its fifth and sixth when both are digits
// (each a folder), then the number's last six characters. Empty when the code is not at
// least four characters beginning with four digits, or the number is empty.
std::string SmsLinkPagePath(std::string_view code, std::string_view phoneNumber);

// Removes every "..\" and "../" from the text, repeatedly.
std::string RemoveParentSteps(std::string text);

// Serves the one request of an accepted connection of the viewer port and closes the
// connection (route: the route whose worker accepted it, for the log). The program installs
// it into the listeners of the SMS-link routes (InstallSmsLinkViewer, relay/vasp).
void ServeSmsLinkViewerConnection(int socket, const std::string& peer, const std::string& route);
