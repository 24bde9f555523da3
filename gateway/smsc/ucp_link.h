// The UCP kind of link: connect and log-in through the UCP engine (libbrenta.so), submission
// one message at a time, the link upkeep between passes, the receive threads for the SMS
// centre's own connections and the receive callback.
//
// Subtle: the receive thread and its connection threads share the control block with the
// branch, so a thread that outlives the branch's wait never touches freed memory; the branch
// wakes the listening socket at its end and waits for the thread, so a restarted branch
// never finds its port still held.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/smsc/connection_seat.h"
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

// Shared by the branch, its receive thread and the receive connection threads.
struct UcpReceiverControl {
  std::string connectionName;
  std::vector<std::string> centreAddresses;  // what the SMS centre's host name resolved to
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> ended{false};
  std::atomic<int> openConnections{0};
  // The listening socket while the receive thread has one; the branch shuts it down (under
  // the lock) to wake the thread, which alone closes it.
  std::mutex listenerLock;
  int listener = -1;
};

// The most receive connections one connection keeps open at once.
constexpr int kMostUcpReceiveConnections = 16;

// The receive thread. argument: a new std::shared_ptr<UcpReceiverControl>, deleted by the
// thread; it sets control->ended as its last act.
void ThreadProcessUCPReceive(void* argument);
// True when a peer may use the receive port: one of the SMS centre's addresses, or matched by
// an entry of allowList ("ReceiveAllowIP").
bool UcpReceivePeerAllowed(const std::string& peer, const std::vector<std::string>& centreAddresses,
                           const std::string& allowList);
