// smpp_server/: the SMPP server that client applications bind to: listeners, logins, intake, mailbox delivery.

// The SMPP server for client applications: the listeners, their wake-up at shutdown and the
// callbacks the SMPP engine calls on its own threads.
#pragma once

// The plain and the TLS listener ("SMPPPort", "SMPPPortSSL"), each until the stop flag.
void ThreadListenForSMPPConnections(void* argument);
void ThreadListenForSSLSMPPConnections(void* argument);
// Shutdown: wakes both listeners, which close their sockets themselves.
void WakeSmppListeners();

extern "C" {
// A message submitted by a bound client; returns the SMPP command status for the response
// and writes the queue file's id into messageId.
int SMPPServerReceiveMessageCallback(const char* submitterAddress, const char* account,
                                     const char* sender, char* recipient, unsigned char pid,
                                     unsigned char dcs, const char* udh, const char* message,
                                     unsigned messageFlags, int binary,
                                     const char* receiptMessageId, char* messageId,
                                     const char* extraParameters);
// Activity on a client socket: terminate non-zero flags the socket for its thread to end,
// zero stamps its last activity.
void SMPPServerActivityCallback(int socket, int terminate);
}
