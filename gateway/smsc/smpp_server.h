// The SMPP server for client applications: listeners and the callbacks the SMPP engine
// calls on its own threads.
#pragma once

void ThreadListenForSMPPConnections(void* argument);
void ThreadListenForSSLSMPPConnections(void* argument);

extern "C" {
// A message submitted by a bound client; returns the SMPP command status for the response
// and writes the queue file's id into messageId.
int SMPPServerReceiveMessageCallback(const char* submitterAddress, const char* account,
                                     const char* sender, char* recipient, unsigned char pid,
                                     unsigned char dcs, const char* udh, const char* message,
                                     unsigned messageFlags, int binary,
                                     const char* receiptMessageId, char* messageId,
                                     const char* extraParameters);
// Activity on a client socket: terminate non-zero flags the socket for its thread to end.
void SMPPServerActivityCallback(int socket, int terminate);
}
