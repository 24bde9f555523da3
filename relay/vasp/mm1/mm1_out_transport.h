// mm1/: the MM1 route of the VASP queue: the relay as a handset, its m-send-req and transports.
// How an MM1 route's m-send-req reaches the MMS centre when the relay acts as a handset: through
// a WAP gateway (the WSP module's session, optionally over a dial-up connection on a shared
// modem), or by a direct HTTP(S) POST to the route's Server, which may name the companion
// phone app ("sarvosmsmodem_<device>": its own content type and a scrambled PDU).
//
// Subtle: the dial-up connection and the modem outlive the batch: they stay with the worker
// (VaspWorkerState's modem fields) until the route names another profile or modem, another
// user asks for the modem while the worker idles, or the worker ends. A socket and a WSP
// session, or a direct connection, live for one batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/vasp/mm1/mm1_send_request.h"
#include "relay/vasp/vasp_worker_modem.h"
#include "relay/vasp/vasp_worker_state.h"

// The entry points of the WSP and dial-up module the branch calls, as they are bound by name
// (all null when the module is not there). A test installs its own table.
struct Mm1WapCalls {
  int (*rasDial)(const char* profile, const char* apn, const char* apnLogin, const char* apnPassword,
                 const char* wapGateway) = nullptr;
  void (*rasHangUp)(const char* profile) = nullptr;
  unsigned (*rasErrorString)(unsigned code, char* text, unsigned size) = nullptr;  // optional
  int (*connect)(int* socket, const char* wapGateway, const char* headerLines, void* session,
                 const char* profile) = nullptr;
  int (*request)(int* socket, const char* wapGateway, void* session, const char* request, unsigned length,
                 char** response, unsigned* responseLength, const char* profile) = nullptr;
  void (*disconnect)(int* socket, const char* wapGateway, void* session, const char* profile) = nullptr;
  uintptr_t (*modemAllocate)(const char* modemName, unsigned waitSeconds, const volatile int* stopFlag) = nullptr;
  int (*modemRequested)(uintptr_t handle) = nullptr;
  void (*modemRelease)(uintptr_t handle) = nullptr;
  // Frees a response block of `request` (the module allocates it with GWmalloc).
  void (*freeResponse)(char* block) = nullptr;

  bool Bound() const { return connect != nullptr && request != nullptr && disconnect != nullptr; }
};

// The module's calls: the installed table when a test installed one, else the module bound by
// name; null when neither is there (the WAP path is then never taken).
const Mm1WapCalls* GetMm1WapCalls();
// A test's table (null puts the bound module back). The table must outlive its use.
void InstallMm1WapCallsForTest(const Mm1WapCalls* calls);

// The content type a companion device takes an MMS to send in.
inline constexpr char kMm1CompanionContentType[] = "application/x-sarvosms-outboundmessage-mms";

// What one carriage left for the answer's settlement.
struct Mm1Carriage {
  bool companion = false;  // direct path to a companion device
  bool connected = false;  // false: a connection error was counted (LastErrorText set)
  Mm1Answer answer;        // the path, the request's length and what arrived
};

// Carries one batch's PDU to the MMS centre by the route's transport and reads the answer.
// On a connection failure: LastErrorText set, worker.connectErrorCount + 1, carriage.connected
// false; once connected, worker.connectErrorCount = 0. The recipients are never touched here.
Mm1Carriage CarryMm1Request(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch,
                            std::string_view pdu);
