// smpp/: the SMPP client link ("SMPP - " connections): the kind, SmppLink and the submission window.

// The SMPP kind of link: roles (transmitter, receiver, transceiver), connect and bind,
// serving (one submission at a time, or through the submission window), the receiver
// threads, segment merging and the receive callback (the receiving side itself is
// receive/smpp_receive.h).
//
// The subtle part: one connection name has several sockets (each transmitter seat and its
// receiver thread), so everything per link lives in the seat's link, never in globals keyed
// by the connection name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/frame/sar_merge.h"

// The table the connection frame dispatches "SMPP - " names to.
const LinkKind& SmppLinkKind();
