// engine/: what the UCP and CIMD links share: the engine link branch, its receive thread, the UcpSettings record.

// The links that speak to an SMS centre through one of our protocol engine modules, one
// message at a time: UCP (libbrenta.so, ucp_link.cpp) and CIMD (libtovrin.so,
// cimd_link.cpp). The branch is the same for both: settings of the UcpSettings record,
// connect and login through the engine, submission, the link upkeep between passes, the
// receive thread for the SMS centre's own connections and the receive callback's storing.
// A kind gives its engine's calls in the form below and its texts in an EngineLinkProfile.
//
// Subtle: the receive thread and its connection threads share the control block with the
// branch, so a thread that outlives the branch's wait never touches freed memory; the branch
// wakes the listening socket at its end and waits for the thread, so a restarted branch
// never finds its port still held.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/event_log.h"
#include "gateway/smsc/frame/connection_seat.h"

struct UcpSettings;

// An engine's entry points as the branch calls them (socket first, the options text with the
// submission); each kind adapts its engine's own argument order.
struct EngineLinkCalls {
  bool usable = false;  // every call below is present
  std::function<void()> registerCallbacks;
  std::function<int(int socket, const char* name, const char* host, unsigned short port)> connect;
  std::function<int(int socket, const char* name, const char* userName, const char* password)> bind;
  std::function<int(int socket, const char* name, const char* sender, const char* options, const char* recipient,
                    unsigned pid, unsigned dcs, const char* udh, const char* data, unsigned flags, int binary)>
      submit;
  std::function<int(int socket, const char* name, const char* userName)> enquireLink;
  std::function<int(int socket, const char* name)> checkLinkStatus;
  std::function<void(int socket, const char* name, int wait)> yield;
  std::function<std::string(int code)> errorText;
};

// What tells one engine link kind from the other.
struct EngineLinkProfile {
  const char* prefix;           // connection name prefix, "UCP - "
  const char* protocol;         // "UCP": in the failure texts
  const char* library;          // "BRENTA.DLL": in the "did not initialize" text
  // LoadUcpSet / LoadCimdSet, and the re-check (true: a new connection is needed).
  void (*loadSettings)(int connectionNumber, const char* connectionName, UcpSettings* settings);
  bool (*checkReloadSettings)(int connectionNumber, const char* connectionName, UcpSettings* settings);
  const char* receiveTag;       // thread slot of the receive thread
  const char* connectionTag;    // thread slot of a receive connection's thread
  void (*receiveThread)(void* argument);  // the receive thread (runs RunEngineReceiveThread)
  EngineLinkCalls (*lookUp)();  // the engine's calls (usable false when not bound)
  bool (*isRejectError)(const char* connectionName, int code);
  int rejectedReceiptCode;      // the code a rejected receipt carries
  const char* localCopyMark;    // mark of the 2-way duplicate's debug line
};

// The kind for the connection frame; the profile lives as long as the program.
LinkKind MakeEngineLinkKind(const EngineLinkProfile& profile);

// Shared by the branch, its receive thread and the receive connection threads.
struct UcpReceiverControl {
  const EngineLinkProfile* profile = nullptr;
  std::string connectionName;
  // What the SMS centre's host name resolved to, at the branch start and at each reload of
  // the settings; read by the receive thread under the lock.
  std::mutex centreLock;
  std::vector<std::string> centreAddresses;
  // The event-log line of refused peers, at most one a minute.
  EventRateLimit refusalReports;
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

// The body of a kind's receive thread. argument: a new std::shared_ptr<UcpReceiverControl>,
// deleted here; control->ended is set as the last act.
void RunEngineReceiveThread(void* argument);
// True when a peer may use the receive port: one of the SMS centre's addresses, or matched by
// an entry of allowList ("ReceiveAllowedAddresses").
bool UcpReceivePeerAllowed(const std::string& peer, const std::vector<std::string>& centreAddresses,
                           const std::string& allowList);

// What a receive callback was handed.
struct EngineReceivedMessage {
  const char* connection = nullptr;
  const char* sender = nullptr;
  const char* recipient = nullptr;
  unsigned pid = 0;
  unsigned dcs = 0;
  const char* udh = nullptr;
  const char* data = nullptr;
  unsigned messageFlags = 0;
  int binary = 0;
  const char* smscMessageId = nullptr;
  const char* extraParameters = nullptr;
};
// The steps of every engine receive callback: debug line under tag (the short form for a
// basic callback, which has no flags, id or extra parameters), the SMSIN line, the accounting
// call and the inbound entry. 1 when stored or dropped by the accounting call, 0 when it
// could not be stored (the engine then refuses it, so the SMS centre delivers it again).
int StoreEngineReceivedMessage(const char* tag, bool basic, const EngineReceivedMessage& message);
