// Storing a received binary MMS in MMS-IN: the header file in its text form (8 hex digits and
// ".hdr") and a folder of the same name with one file per body part; then the configured
// callback. ParseInboundMMS itself is declared with the other inbound MMS services.
//
// Subtle: the header file is published (renamed into place) only after every part file is
// written, so a reader that finds a ".hdr" always finds its parts; the folder is made with
// an exclusive mkdir before anything is written, so two writers that drew the same number
// never share a folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/mms/receive_mms_callback.h"

// The header fields the stored text is made from: Message-Type (0x8C 0x84 when neither PDU
// has one), Transaction-Id, MMS-Version and From, then the message's other fields in order up
// to Content-Type (0x83 and those four left out), a To field with the recipient when the
// message has none, and Content-Type last; each from the message, else the notification. At
// most 2,048 octets: a field that does not fit is left out.
std::vector<unsigned char> RebuildMMSHeaderBlock(const unsigned char* message,
                                                 std::size_t messageLength,
                                                 const unsigned char* notification,
                                                 std::size_t notificationLength,
                                                 const char* recipient);

// Writes the text lines of the block's fields into the open file.
void DecodeMMSHeaders(const unsigned char* block, std::size_t length, int file);

// ExecReceiveMMSCallback, which both programs run, is in foundation/mms/receive_mms_callback.h.
