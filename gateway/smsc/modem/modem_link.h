// modem/: the GSM modem link: its device, AT dialogue, health, reception, settings and TAPI-named modems.

// The GSM modem kind of link: a modem brought from an unknown state to one that sends in PDU
// or text mode and reports what it receives, its queue served one message at a time with the
// modem kept healthy between messages, and the modem shared with MMS reception through the
// WSP module's allocation.
//
// Subtle: a recipient or a text-mode body goes into the AT command stream itself, so anything
// that could end the command or the message input (a quote, CR, Ctrl-Z, ESC) is refused or
// replaced before it reaches the modem: a message must never run commands of its sender's
// choosing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/smsc/frame/connection_seat.h"

// The table the connection frame dispatches modem names to (every name of no other kind).
const LinkKind& ModemLinkKind();

// The error code of a failed modem submission: kModemRejectCode when the answer matched
// "ModemRejectErrorCodes" or the recipient cannot go to a modem, else kModemFailureCode.
constexpr int kModemFailureCode = 1;
constexpr int kModemRejectCode = 2;

// True when the recipient may go into an AT command: "+" and digits, or for USSD (ussd) also
// "*" and "#".
bool ModemRecipientIsSafe(std::string_view recipient, bool ussd);
// The own number of an "AT+CNUM" reply: "+" added only for type 145 or no type; empty when
// the reply holds none.
std::string OwnNumberFromCnum(std::string_view reply);

// The modem sharing of the WSP module (TEODRA), or the test's.
struct ModemSharingCalls {
  intptr_t (*allocate)(const char* connection, int seconds, const void* stopFlag) = nullptr;
  int (*requested)(intptr_t handle) = nullptr;
  int (*release)(intptr_t handle) = nullptr;
  bool Usable() const { return allocate != nullptr && requested != nullptr && release != nullptr; }
};
ModemSharingCalls LookUpModemSharing();
void SetModemSharingForTest(const ModemSharingCalls* calls);

// Starts the inbound MMS thread of a connection that receives MMS ("ReceiveMMS"); the program
// installs the WAP side's starter at start, which this floor cannot call by name.
using InboundMmsStarter = void (*)(const char* connectionName);
void SetInboundMmsStarter(InboundMmsStarter starter);
