// The call surface of the UCP engine libbrenta.so (our own UCP/EMI client). The gateway loads
// it by name from the program folder and looks up each entry point; the pointer types below
// are what the callers cast the looked-up addresses to.
//
// Conventions every caller relies on:
// - 0 means success; a NACK's error code comes back unchanged (7 authentication failure, 24
//   message too long ...); the engine's own codes are -1 (transport failure), -2 (no answer
//   within the response time-out) and -3 (link not open).
// - State (transaction references, the link's health, bytes read) is per socket, so any
//   number of connections and receive sockets work at once; calls on one socket are
//   serialised inside the engine.
// - Text (binary 0) is UTF-8 both ways; binary data is hexadecimal octets.
// - The receive callback runs on the thread that is inside an engine call on that socket.
#pragma once

#include "platform/pondrel/message_flags.h"

extern "C" {

// Called for every short message (operation 52) and delivery notification (53) received on
// any socket. connection is null for a receive socket. Returns 1 when the message was taken
// (the engine answers ACK) and 0 when it was not (NACK 04, so the SMS centre delivers it
// again). A notification has kSmsFlagIsReceipt with kSmsFlagReceiptDelivered,
// kSmsFlagReceiptIntransit (buffered) or kSmsFlagReceiptFailed, the centre's id "AdC:SCTS"
// and the extra parameter "ResolveReceiptID=Yes".
typedef int (*UCPReceiveMessageCallbackFn)(const char* connection, const char* sender, const char* recipient,
                                           unsigned pid, unsigned dcs, const char* udh, const char* data,
                                           unsigned messageFlags, int binary, const char* smscMessageId,
                                           const char* extraParameters);

// 1: every frame to the debug log (tag "BRENTA"), passwords as "***"; 0: none.
void UCPSetDebugMode(int mode);
// Registers the callback for the whole process.
void UCPSetReceiveMessageCallback(UCPReceiveMessageCallbackFn callback);
// 0 when the TCP connection is made; a fresh session for the socket.
int UCPConnect(int socket, const char* connection, const char* host, unsigned short port);
// Operation 60 (open session). 0 on ACK, else the NACK's code or -1..-3.
int UCPBind(int socket, const char* connection, const char* userName, const char* password);
// Operation 51. text is not used (the message is data). flags: kSmsFlagReceiptRequested,
// kSmsFlagNonDelReceiptRequested. options: "BillingInfo=..; LocalUser=..; OurMsgId=..".
// 0 on ACK (the centre's id stored with SMSCMessageIdAdd when a receipt was asked for), else
// the NACK's code or -1..-3.
int UCPSubmitMessage(int socket, const char* connection, const char* sender, const char* text,
                     const char* recipient, unsigned pid, unsigned dcs, const char* udh, const char* data,
                     unsigned flags, int binary, const char* options);
// Operation 31 (alert). 0 on ACK.
int UCPEnquireLink(int socket, const char* connection, const char* userName);
// 0 once the socket is closed, a read or write failed, or an answer did not come in time.
int UCPCheckLinkStatus(int socket, const char* connection);
// Serves what the SMS centre sends (52, 53, 31, and answers to bad frames). wait 0: returns
// without waiting for input; 1: waits at most a second, returning once something was served.
void UCPYield(int socket, const char* connection, int wait);
// "24: message too long"; valid for the program's life.
const char* UCPErrorText(int code);

typedef void (*UCPSetDebugModeFn)(int);
typedef void (*UCPSetReceiveMessageCallbackFn)(UCPReceiveMessageCallbackFn);
typedef int (*UCPConnectFn)(int, const char*, const char*, unsigned short);
typedef int (*UCPBindFn)(int, const char*, const char*, const char*);
typedef int (*UCPSubmitMessageFn)(int, const char*, const char*, const char*, const char*, unsigned, unsigned,
                                  const char*, const char*, unsigned, int, const char*);
typedef int (*UCPEnquireLinkFn)(int, const char*, const char*);
typedef int (*UCPCheckLinkStatusFn)(int, const char*);
typedef void (*UCPYieldFn)(int, const char*, int);
typedef const char* (*UCPErrorTextFn)(int);

}  // extern "C"
