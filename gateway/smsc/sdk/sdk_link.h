// sdk/: the SDK link ("SDKLink - " connections), a kind built on the HTTP link's request machinery.

// The SDK link ("SDKLink - " names, and the virtual SMS centre "SDKLINK - VirtualSMSC" that
// main starts without a seat): a message for a number an application registered in
// [SDKLink] goes to that application as one HTTP GET of the link's URL templates; local
// users' messages go to their mailboxes as on every connection.
//
// Subtle: the destination is read for every message, so a registration takes effect at the
// next message; a number without one (or without a port) is a link failure, never a lost or
// used-up message.
#pragma once

#include "gateway/smsc/frame/connection_seat.h"

const LinkKind& SdkLinkKind();
