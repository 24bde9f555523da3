// The inbound workers' hook for WAP push datagrams: a datagram to port 2948 on a connection
// that receives MMS is offered to the handler set here before the 2-way commands see it.
//
// Subtle: the WAP intake sits above messaging (it stores what it takes in through it), so
// messaging never names it; main sets it at start-up, before any inbound worker runs.
// Without a handler every such datagram goes on to the 2-way commands.
#pragma once

#include <cstdint>

#include "foundation/records/sms_message_record.h"

constexpr uint16_t kWapPushPort = 2948;

// What became of a datagram handed to the handler.
enum class WapPushOutcome {
  kTakenIn,  // done: the inbound file is complete and may be deleted
  kFailed,   // the queue entry could not be written: retry the message later
  kNotMms,   // not an MMS datagram: go on to the 2-way commands
};

// Must be safe to call from any inbound worker.
using WapPushHandler = WapPushOutcome (*)(const SmsMessageRecord& message);

void SetWapPushHandler(WapPushHandler handler);
// The handler set, or null.
WapPushHandler GetWapPushHandler();
