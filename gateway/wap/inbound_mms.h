// The gateway's reception of MMS: the inbound MMS thread of each connection, which fetches
// the messages announced in its MMSINQ folder, acknowledges them to the MMS centre and routes
// or stores them; and the place of the 2-way MMS thread.
//
// Subtle: the retry state of a message lives in its own ".Q" file, rewritten in place on the
// claimed file, so a restart resumes the schedule; and one lock file per folder, held for the
// thread's life, makes sure only one thread serves a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"

// argument: a heap std::string holding the connection name, which the thread takes over
// (deletes), or null for the thread main starts, which serves the plain MMSINQ folder.
void ThreadProcessInboundMMS(void* argument);
// The 2-way MMS thread (two_way_mms.cpp).
void ThreadProcess2WayMMS(void* argument);

// How StartInboundMMSThread starts a connection's thread. Until main installs its starter
// none is started, so code that queues notifications outside a running gateway (the unit
// tests of the intake) never fetches them.
using InboundMMSThreadStarter = void (*)(void (*function)(void*), void* argument);
void SetInboundMMSThreadStarter(InboundMMSThreadStarter starter);

// One announced message of an MMSINQ folder, as its ".Q" file holds it.
struct InboundMmsEntry {
  std::string to;               // at most 149 characters
  std::string modemName;        // at most 249
  std::vector<uint8_t> notification;
  std::string contentLocation;  // at most 249
  unsigned retryCount = 0;
  LocalTime firstAttemptTime;   // 1 January 2000 when absent or not 14 digits
  LocalTime lastRetryTime;
};
InboundMmsEntry ReadInboundMmsEntry(std::string_view text);

// The m-notifyresp-ind for a notification: its transaction id (else "unknown") and version
// (else 1.0), X-Mms-Status Rejected or Retrieved, Report-Allowed Yes.
std::vector<uint8_t> BuildNotifyResponse(const std::vector<uint8_t>& notification, bool rejected);

// What a thread keeps between messages and passes on the WSP road: the modem it holds
// through the WSP module's sharing and the dial-up profile it dialled last.
struct InboundMmsHold {
  uintptr_t modem = 0;
  std::string modemName;
  std::string dialledProfile;
};

// One pass over a queue folder (ending with "/"): every ".Q" file whose retry time has come
// is fetched and handed on, retried or given up. Returns the messages handed on. Without a
// hold (tests) the pass keeps its own and gives it up at its end.
unsigned ProcessInboundMMSFolder(const std::string& folder, InboundMmsHold* hold = nullptr);
// Hangs up and gives back what the hold keeps (the thread's end).
void EndInboundMmsHold(InboundMmsHold& hold);
