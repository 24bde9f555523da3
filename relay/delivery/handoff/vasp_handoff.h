// relay/delivery/handoff: messages handed to other queues: the VASP queue, the outbound mail queue.
// Recipients served by a VASP or another MMS centre ("/TYPE=VASP:<name>"): one queue entry
// pair in the VASP queue, <8 hex>.MMS (the PDU as the VASP sender expects it) and the .INI
// routing block naming the message and its recipients, a new pair after every
// [ORLIX] MaxRecipsPerMMS recipients.
//
// Subtle: the queue workers pick up a pair by its .MMS, so the .INI is published first and
// the .MMS after it.
#pragma once

#include <cstdio>
#include <string>

#include "relay/delivery/shared/delivery_call.h"

// Writes the pairs for every VASP recipient of call (messages and reports alike) and wakes
// the VASP queue of each. False when no pair could be written: the delivery call fails so
// the submitter keeps the message.
bool HandOffToVaspQueue(const MmsDeliveryCall& call);

// Copies the rest of source from its current position into target and ends target there.
// False when a read or write failed or was short.
bool RelayCopyFileContents(int sourceFd, int targetFd);

// Every byte below 0x20 becomes a blank, in place.
void ReplaceControlCharacters(std::string* text);
