// ucp/: the UCP link ("UCP - " connections) through the UCP engine module.

// The UCP kind of link: the engine link (engine_link.h) through the UCP engine
// (libbrenta.so), its calls, its receive thread and its receive callback.
#pragma once

#include <string>

#include "gateway/smsc/engine/engine_link.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "platform/brenta/brenta.h"

// The table the connection frame dispatches "UCP - " names to.
const LinkKind& UcpLinkKind();

// The engine's entry points as the link calls them.
struct UcpEngineCalls {
  UCPSetReceiveMessageCallbackFn setReceiveMessageCallback = nullptr;
  UCPConnectFn connect = nullptr;
  UCPBindFn bind = nullptr;
  UCPSubmitMessageFn submitMessage = nullptr;
  UCPEnquireLinkFn enquireLink = nullptr;
  UCPCheckLinkStatusFn checkLinkStatus = nullptr;
  UCPYieldFn yield = nullptr;
  UCPErrorTextFn errorText = nullptr;

  bool Usable() const;
  std::string ErrorText(int code) const;
};
// The bound module's calls (all null when BRENTA is not bound), or the test's.
UcpEngineCalls LookUpUcpEngine();
// The calls as find gives them by name (null for a name it lacks).
UcpEngineCalls UcpEngineFrom(void* (*find)(void* context, const char* name), void* context);
void SetUcpEngineForTest(const UcpEngineCalls* engine);

// The engine's receive callback: stores a received message or status report; 1 when it was
// stored (or dropped by the accounting call), 0 when it could not be stored, so the engine
// refuses it and the SMS centre delivers it again. Safe on several threads at once.
int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, unsigned pid,
                              unsigned dcs, const char* udh, const char* data, unsigned messageFlags, int binary,
                              const char* smscMessageId, const char* extraParameters);

// The receive thread (RunEngineReceiveThread under the UCP profile).
void ThreadProcessUCPReceive(void* argument);
