// libteodra.so: the WSP and dial-up module, loaded by name from the program folder. On this
// system it offers modem sharing, the WAP gateway's HTTP-proxy mode (a gateway address
// "host:port") and connection-oriented WSP over UDP (a gateway address alone: WTP to its port
// 9201, with segmentation and reassembly both ways); dial-up networking is not available, so
// every dial reports a dial-up error, and a message configured for it is retried and finally
// given up by its caller.
#pragma once

#include <cstdint>

extern "C" {

// 2: dial-up networking is not available (no RAS error number).
int WSPRasDial(const char* profile, const char* apn, const char* apnLogin, const char* apnPassword,
               const char* wapGateway);
void WSPRasHangUp(const char* profile);
// The text of a dial-up error code; the length written.
unsigned WSPRasGetErrorString(unsigned code, char* text, unsigned size);
// The caller's session block: this many octets, passed unchanged to every call of a session.
constexpr unsigned kTeodraSessionSize = 2048;
// Connects the caller's TCP socket to the proxy "host:port" (the program's 20 s connect
// limit, ending at the stop flag) and keeps the header lines in the session; for a gateway
// without a port, connects the caller's bound UDP socket to the gateway's port 9201 and opens
// a WSP session (the header lines as its session headers; 20 s on the program's clock, less
// when the gateway's port refuses or no packet is acknowledged). 0: no session.
int WSPConnect(int* socket, const char* wapGateway, const char* headerLines, void* session, const char* profile);
// Sends the request (an HTTP/1.1 request with an absolute target; over UDP a GET or POST, sent
// as a WSP Get or Post and answered in the same HTTP form) to the proxy, first
// connecting afresh once when the proxy closed the connection since the last answer (then
// *socket is the new descriptor), and reads one whole answer (600 s, the program's body
// size cap): 1 with the status line, header lines, empty line and body in a block of the
// program's GWmalloc (free with GWfree); 0 with *response null on a time-out or a closed
// connection.
int WSPRequest(int* socket, const char* wapGateway, void* session, const char* request, unsigned length,
               char** response, unsigned* responseLength, const char* profile);
// Optional: 1 with the reason in text when the session's last WSPRequest gave no answer
// because the gateway's answer was refused (over UDP: cut, larger than the session allows,
// more packets than one transaction carries, not a WSP Reply); 0 with an empty text when it
// was answered or no answer came at all.
int WSPRequestRefusal(const void* session, char* text, unsigned size);
// Ends the session (over UDP a WSP Disconnect, not acknowledged) and shuts the proxy
// connection down; the caller closes the socket.
void WSPDisconnect(int* socket, const char* wapGateway, void* session, const char* profile);
// Nothing available: an empty list, no user, no modem name (0 each).
int RasLoadListOrComboBox(char* list, unsigned size);
int RasGetUserAndPassword(const char* profile, char* user, unsigned userSize, char* password, unsigned passwordSize);
int RasGetModemName(const char* profile, char* modemName, unsigned size);
// 0: not found, nothing changed.
int ModemGetCIDForAPN(const char* modemName, const char* apn, unsigned* cid);
int ModemDriverUpdateInitStrings(const char* modemName, const char* apn);
// Modem sharing (core/modem_sharing.h).
uintptr_t ModemAllocate(const char* modemName, unsigned waitSeconds, const volatile int* stopFlag);
int ModemRequested(uintptr_t handle);
void ModemRelease(uintptr_t handle);
// No owner registers a reset on this system: a debug line, 0 (failed), nothing done.
int ModemReset(const char* modemName);

}  // extern "C"
