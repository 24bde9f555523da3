// SMPP server. Client sessions come with the SMPP server work; until then the listeners hold
// their places until the stop flag, and a submission reaching the callback is refused with
// a system error so that a client never believes a message was queued.
#include "gateway/smsc/smpp_server.h"

#include "foundation/state/stop_wait.h"
#include "foundation/state/thread_frame.h"

namespace {
constexpr int kSmppStatusSystemError = 0x08;
}

void ThreadListenForSMPPConnections(void*) {
  ThreadFrame frame("ThreadListenForSMPPConnections");
  WaitForShutdownFlag();
}

void ThreadListenForSSLSMPPConnections(void*) {
  ThreadFrame frame("ThreadListenForSSLSMPPConnections");
  WaitForShutdownFlag();
}

extern "C" int SMPPServerReceiveMessageCallback(const char*, const char*, const char*, char*,
                                                unsigned char, unsigned char, const char*,
                                                const char*, unsigned, int, const char*,
                                                char* messageId, const char*) {
  if (messageId != nullptr) messageId[0] = '\0';
  return kSmppStatusSystemError;
}

extern "C" void SMPPServerActivityCallback(int, int) {}
