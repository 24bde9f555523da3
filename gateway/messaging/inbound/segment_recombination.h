// Long received messages: reading the UDH of an inbound file, parking each segment as a
// "<sender>-<ref>-<count>-<number>.SAR" file in the inbound folder, and the joining pass that
// turns a complete (or timed-out) group back into one ordinary ".in" message.
//
// Subtle: the sender is outside input but becomes part of the ".SAR" and ".LCK" names. It is
// encoded so that it can never leave the inbound folder nor end the sender field early:
// "-" becomes "_" (the first "-" of a name ends the sender), and "/", "\", "%", control bytes
// and a leading "." become "%" + two hex digits, decoded again for the joined "Sender=".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/records/sms_message_record.h"

// ---- UDH reading ---------------------------------------------------------------------------
// What the workers act on in a received message's UDH (hex text whose first octet is the
// header length).
struct InboundUdhInfo {
  bool valid = true;          // false when the length octet is not hex (UDH unreadable)
  bool concatenated = false;  // a usable concatenation element was found (the last one wins)
  uint32_t reference = 0;     // 8-bit (element 00) or 16-bit (element 08)
  unsigned count = 0;
  unsigned number = 0;
  bool hasPorts = false;  // an application port element (05) was found
  uint16_t destinationPort = 0;
  uint16_t sourcePort = 0;
};

// Walks the elements 00 (length >= 3), 08 (length >= 4) and 05 (length > 1; originating port
// from octets 3-4 when present) over at most 399 octets of the header; other elements are
// skipped by their length. A concatenation whose count is smaller than its number, or whose
// count or number is 0, is ignored. Reading stops at the first non-hex digit or the end of
// the text: an element cut short is not taken. Null or empty text gives an empty result.
void ReadInboundUDH(const char* udhHex, InboundUdhInfo* info);

// ---- Names ---------------------------------------------------------------------------------
// Placeholder group of the "USASegmentFix" long-message fix.
constexpr uint32_t kUsaSegmentFixReference = 0x10000;
constexpr unsigned kUsaSegmentFixCount = 20;

// The sender as it stands in segment and lock names (see the comment at the top); long
// senders are cut so that every name stays a valid file name.
std::string EncodeSegmentSender(std::string_view sender);
// Back to the sender ("_" stays "_"); a broken "%" sequence is kept as it stands.
std::string DecodeSegmentSender(std::string_view encoded);
// "<encoded sender>-<reference lower-case hex>-<count>-<number>.SAR" (no folder).
std::string BuildSegmentFileName(std::string_view sender, uint32_t reference, unsigned count,
                                 unsigned number);

// ---- Parking (2-way branch of every inbound worker, before the WAP push test) ---------------
enum class SegmentParking {
  kNotSegment,  // not a segment: go on (WAP push test for a UDH message, then the commands)
  kLeftAlone,   // a segment, but "2WayLongMessageCombine" is off: handle it alone (commands)
  kParked,      // copied to its ".SAR" file: the inbound file is complete (delete it)
  kFailed,      // the ".SAR" file could not be written: keep the inbound file for a retry
};

// Decides whether the loaded message is a segment (the "USASegmentFix" placeholder group
// when usaSegmentFix is on and the message is neither binary nor "RecombineFlag", else the
// concatenation element of udh) and, with "2WayLongMessageCombine" on (default Yes), parks
// it: the whole inbound file open on claimedFd (read from offset 0; the worker keeps and
// closes it) is copied byte for byte into the segment file directly in the inbound folder
// (GetSMSInDirectory), replacing an older copy. usaSegmentFix is the worker's per-file read
// of [TOLLAN] "USASegmentFix".
SegmentParking ParkInboundSegment(int claimedFd, const SmsMessageRecord& record,
                                  const InboundUdhInfo& udh, bool usaSegmentFix);

// ---- Joining (role-1 worker, after each scan) ----------------------------------------------
// One pass over the ".SAR" files at the top of the inbound folder: every complete group, and
// every group whose scanned segment is older than "2WayLongMessageWait" seconds (0 = 120;
// at most 60 for the placeholder group; missing parts filled empty), becomes one unique
// ".in" file in the inbound folder (GetBulkSMSInDirectory) and "SMSINQSIZE" goes up by one.
// Groups that are locked, incomplete or cannot be written are left for the next pass; a
// name that does not parse (or has count or number 0) is moved to the dated archive as
// ".SMS". Stops between files once the gateway's stop flag is set. Never fails as a whole.
void RecombineSARMessages();
