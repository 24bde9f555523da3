// cimd/: the CIMD link ("CIMD - " connections) through the CIMD engine module.

// The CIMD kind of link: the engine link (engine_link.h) through the CIMD engine
// (libtovrin.so), its calls, its receive thread and its two receive callbacks.
#pragma once

#include <string>

#include "gateway/smsc/engine/engine_link.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "platform/tovrin/tovrin.h"

// The table the connection frame dispatches "CIMD - " names to.
const LinkKind& CimdLinkKind();

// The engine's entry points as the link calls them; the extended callback's registration may
// be missing.
struct CimdEngineCalls {
  CIMDSetReceiveMessageCallbackFnPtr setReceiveMessageCallback = nullptr;
  CIMDSetReceiveMessageCallbackExFnPtr setReceiveMessageCallbackEx = nullptr;  // optional
  CIMDConnectFn connect = nullptr;
  CIMDBindFn bind = nullptr;
  CIMDSubmitMessageFn submitMessage = nullptr;
  CIMDErrorTextFn errorText = nullptr;
  CIMDCheckLinkStatusFn checkLinkStatus = nullptr;
  CIMDEnquireLinkFn enquireLink = nullptr;
  CIMDYieldFn yield = nullptr;

  bool Usable() const;
  std::string ErrorText(int code) const;
};
// The bound module's calls (all null when TOVRIN is not bound), or the test's.
CimdEngineCalls LookUpCimdEngine();
// The calls as find gives them by name (null for a name it lacks).
CimdEngineCalls CimdEngineFrom(void* (*find)(void* context, const char* name), void* context);
void SetCimdEngineForTest(const CimdEngineCalls* engine);

// The receive callbacks: store a received message (and, extended, a status report); 1 when
// it was stored (or dropped by the accounting call), 0 when it could not be stored, so the
// engine refuses it and the SMS centre delivers it again.
int CIMDReceiveMessageCallbackEx(const char* connection, const char* sender, const char* recipient, unsigned pid,
                                 unsigned dcs, const char* udh, const char* data, unsigned messageFlags, int binary,
                                 const char* smscMessageId, const char* extraParameters);
int CIMDReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, unsigned pid,
                               unsigned dcs, const char* udh, const char* data, int binary);

// The receive thread (RunEngineReceiveThread under the CIMD profile).
void ThreadProcessCIMDReceive(void* argument);
