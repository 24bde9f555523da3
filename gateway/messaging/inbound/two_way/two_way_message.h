// What the inbound workers and the receipt threads give the 2-way commands for a claimed file.
#pragma once

#include <string>

#include "gateway/messaging/inbound/inbound_claim.h"
#include "gateway/messaging/inbound/two_way/two_way_commands.h"

// What every handler gives the 2-way commands alike: the record and its file name,
// "2WayProxy", "2WayReplySameServer", whether it is a retry, the reply SMPP options (the
// sub-addresses swapped, the items named by "2WayReplyCopySMPPOptions" copied) and the
// message date and time (a 14-character "SCTS", else the file's last-write time).
void PrepareTwoWayMessage(const std::string& relativePath, const ClaimedInboundFile& file,
                          TwoWayMessage* message);
