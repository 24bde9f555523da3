// The call surface of the CIMD engine libtovrin.so (our own CIMD2 client). The gateway loads
// it by name from the program folder and looks up each entry point; the pointer types below
// are what the callers cast the looked-up addresses to. The connection name comes first
// (an empty text for a receive socket the caller names none), then the socket.
//
// Conventions every caller relies on:
// - 0 means success; a response's CIMD2 error code comes back unchanged (100 invalid login,
//   300 incorrect destination address ...); the engine's own codes are -1 (transport
//   failure), -2 (no response within the time-out) and -3 (link not open).
// - State (packet numbers, the link's health, bytes read) is per socket, so any number of
//   connections and receive sockets work at once; calls on one socket are serialised.
// - Text (binary 0) is UTF-8 both ways; binary data and headers are hexadecimal octets.
// - The receive callbacks run on the thread that is inside an engine call on that socket.
#pragma once

#include "platform/pondrel/message_flags.h"

extern "C" {

// The extended callback, for every deliver message (20) and deliver status report (23).
// Returns 1 when the message was taken (plain response) and 0 when it was not (response with
// error code 9, so the SMS centre delivers it again). A status report has kSmsFlagIsReceipt
// with kSmsFlagReceiptDelivered, kSmsFlagReceiptIntransit or kSmsFlagReceiptFailed; its id
// is "destination:time stamp", as the submission's response gave it; and the extra
// parameter "ResolveReceiptID=Yes".
typedef int (*CIMDReceiveMessageCallbackExFn)(const char* connection, const char* sender, const char* recipient,
                                              unsigned pid, unsigned dcs, const char* udh, const char* data,
                                              unsigned messageFlags, int binary, const char* smscMessageId,
                                              const char* extraParameters);
// The basic callback, used when no extended one is registered: a status report arrives as
// an ordinary message (its text). Same return values.
typedef int (*CIMDReceiveMessageCallbackFn)(const char* connection, const char* sender, const char* recipient,
                                            unsigned pid, unsigned dcs, const char* udh, const char* data,
                                            int binary);

// 1: every packet to the debug log (tag "TOVRIN"), the password as "***"; 0: none.
void CIMDSetDebugMode(int mode);
// Register the callbacks for the whole process.
void CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallbackFn callback);
void CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackExFn callback);
// 0 when the TCP connection is made; a fresh session for the socket.
int CIMDConnect(const char* connection, int socket, const char* host, unsigned short port);
// Operation 01 (login). 0 on a plain response, else its error code or -1..-3.
int CIMDBind(const char* connection, int socket, const char* userName, const char* password);
// Operation 03. options: "BillingInfo=..; LocalUser=..; OurMsgId=..". flags:
// kSmsFlagReceiptRequested, kSmsFlagNonDelReceiptRequested (the status report request).
// 0 when accepted (the identifier stored with SMSCMessageIdAdd when a report was asked
// for), else the response's error code or -1..-3.
int CIMDSubmitMessage(const char* connection, int socket, const char* sender, const char* options,
                      const char* recipient, unsigned pid, unsigned dcs, const char* udh, const char* data,
                      unsigned flags, int binary);
// "100: invalid login"; valid for the program's life.
const char* CIMDErrorText(int code);
// 0 once the socket is closed, a read or write failed, a response did not come in time or
// the stream could not be read.
int CIMDCheckLinkStatus(const char* connection, int socket);
// Operation 40 (alive). 0 when the SMS centre answered.
int CIMDEnquireLink(const char* connection, int socket, const char* userName);
// Serves what the SMS centre sends (20, 23, 40). wait 0: returns without waiting for input;
// 1: waits at most a second, returning once something was served. Once the program stops,
// an outgoing link logs out (02).
void CIMDYield(const char* connection, int socket, int wait);

typedef void (*CIMDSetDebugModeFn)(int);
typedef void (*CIMDSetReceiveMessageCallbackFnPtr)(CIMDReceiveMessageCallbackFn);
typedef void (*CIMDSetReceiveMessageCallbackExFnPtr)(CIMDReceiveMessageCallbackExFn);
typedef int (*CIMDConnectFn)(const char*, int, const char*, unsigned short);
typedef int (*CIMDBindFn)(const char*, int, const char*, const char*);
typedef int (*CIMDSubmitMessageFn)(const char*, int, const char*, const char*, const char*, unsigned, unsigned,
                                   const char*, const char*, unsigned, int);
typedef const char* (*CIMDErrorTextFn)(int);
typedef int (*CIMDCheckLinkStatusFn)(const char*, int);
typedef int (*CIMDEnquireLinkFn)(const char*, int, const char*);
typedef void (*CIMDYieldFn)(const char*, int, int);

}  // extern "C"
