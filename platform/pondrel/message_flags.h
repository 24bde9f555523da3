// The request and receipt bits of a message: the flags the SMPP engine takes for a
// submission and reports for a received message, the Flags of the gateway's message record,
// and the message-file keys that carry them ("ReceiptRequested=Yes", ...).
//
// Subtle: a receipt carries kSmsFlagIsReceipt beside its state bit; the engine reports
// "en route" and "accepted" as in transit and every other final state but "delivered" as
// failed, so a file written from a report always names one of the three receipt keys.
#pragma once

#include <cstdint>

constexpr uint32_t kSmsFlagReplyRequested = 0x01;          // reply path, "ReplyRequested="
constexpr uint32_t kSmsFlagReceiptRequested = 0x02;        // "ReceiptRequested="
constexpr uint32_t kSmsFlagIsReceipt = 0x04;               // set by the three receipt keys
constexpr uint32_t kSmsFlagReceiptDelivered = 0x08;        // "ReceiptDelivered=" (with 0x04)
constexpr uint32_t kSmsFlagReceiptIntransit = 0x10;        // "ReceiptIntransit=" (with 0x04)
constexpr uint32_t kSmsFlagReceiptFailed = 0x20;           // "ReceiptFailed=" (with 0x04)
constexpr uint32_t kSmsFlagNonDelReceiptRequested = 0x40;  // "NonDelReceiptRequested="
