// smpp/session/: what both sides of an SMPP client session share: settings, engine entry points, log-on.

// The pieces of an SMPP client session that the sending link and its receive side share: the
// engine's entry points, the connect / log-on / log-off sequence of one socket, and the lock
// of the receive threads' registrations.
//
// Subtle: the engine's error texts live in a per-thread buffer of the engine, so every text
// is copied into a std::string before the next engine call.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "platform/pondrel/pondrel.h"

// The engine's entry points, looked up once per branch run (or receiver thread).
struct SmppEngine {
  SMPPSetReceiveMessageCallbackProc setReceiveMessageCallback = nullptr;
  SMPPConnectFn connect = nullptr;
  SMPPBindFn bind = nullptr;
  SMPPSubmitMessageFn submitMessage = nullptr;
  SMPPEnquireLinkFn enquireLink = nullptr;
  SMPPYieldFn yield = nullptr;
  SMPPCheckLinkStatusFn checkLinkStatus = nullptr;
  SMPPUnbindFn unbind = nullptr;
  SMPPErrorTextFn errorText = nullptr;
  SMPPReceiveFromAsyncQFn receiveFromAsyncQ = nullptr;
  SMPPSubmitMessageAsyncFn submitMessageAsync = nullptr;  // optional: the window
  // Optional: the window's submissions held back in the engine and written together; the
  // socket is corked instead without it.
  SMPPHoldSendsFn holdSends = nullptr;
  // Optional: the one-at-a-time submission with the caller's work during the wait.
  SMPPSubmitMessageWhileWaitingFn submitMessageWhileWaiting = nullptr;
  // Optional: the receive threads write the answers the socket did not take at once.
  SMPPWriteQueuedAnswersFn writeQueuedAnswers = nullptr;
  // Optional: why a socket's link ended.
  SMPPLinkEndReasonFn linkEndReason = nullptr;

  // True when every entry point the client link calls is there.
  bool Usable() const;
  // SMPPErrorText copied (a fallback text without the engine).
  std::string ErrorText(int code) const;
  // Why the socket's link ended, "" when the engine cannot tell.
  std::string EndReason(int socket) const;
};

// Binds the module (once per program) and looks up its entry points; an unusable table when
// the module is missing.
SmppEngine LookUpSmppEngine();
// Tests: a scripted table that LookUpSmppEngine returns instead of the module's (null ends
// it). The table must outlive every link that looked it up.
void SetSmppEngineForTest(const SmppEngine* engine);

// Host and port of an "SMPP - host:port" connection name. host keeps IPv6 brackets (texts);
// hostForCalls is the bare address for the socket and TLS calls.
struct SmppTarget {
  std::string host;
  std::string hostForCalls;
  uint16_t port = 0;
};
SmppTarget ParseSmppTarget(const std::string& connectionName);

// One connected socket of a link.
struct SmppSocketLink {
  int socket = -1;
  void* tls = nullptr;
  bool bound = false;  // logged on: SMPPUnbind is due at the end
};

// Which side opens the socket: texts, local and remote ports and bind type differ.
struct SmppOpenRequest {
  const char* failurePrefix = "SMPP Failure";  // or "SMPP Receiver Failure"
  const char* debugTag = "ThreadProcessModem";
  int bindType = kSmppBindTransmitter;
  uint16_t localPort = 0;   // "SenderPort" / "ReceiverPort" first part
  uint16_t remotePort = 0;  // its second part; 0 = the port of the name
};

// Socket, connect, TLS, bind and socket options, in that order. True when logged on; else
// false with the failure text, and nothing left open.
bool OpenSmppLink(const SmppEngine& engine, const std::string& connectionName,
                  const std::string& sectionName, const SmppTarget& target,
                  const SmppSettings& settings, const SmppOpenRequest& request,
                  SmppSocketLink* link, std::string* failureText);
// Unbind after a log-on, free the TLS session, close gracefully; the link is empty after.
void CloseSmppLink(const SmppEngine& engine, const std::string& connectionName, int version,
                   SmppSocketLink* link);

// The lock the receive threads' registrations are changed under (each window has its own).
std::recursive_mutex& SmppAsyncQueuesLock();
