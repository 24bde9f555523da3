// Text and binary SMS of the URL interface: choosing the encoding (GSM 7-bit, a national
// shift table, UCS-2 or the caller's hexadecimal binary data) and cutting long content into
// concatenated segments. The result is a plan the submission writes one file per recipient
// and segment from; nothing here writes files or admits messages.
//
// Subtle: segment boundaries never split a GSM escape pair or a UTF-16 surrogate pair, nor
// end packed septets where a link cannot tell a last blank from the packer's filler, so the
// segment count comes from walking the content, not from dividing its length; and the
// concatenation reference is taken once per message, shared by all of its segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/state/gateway_state_types.h"

constexpr unsigned kMaxSmsSegments = 100;       // text beyond this many segments is not sent
constexpr unsigned kMaxUnsegmentedDataBytes = 1023;

// The settings the encoding reads; take them with SmsEncodingSettingsNow() once per request.
struct SmsEncodingSettings {
  unsigned maxSegmentLengthText = 160;    // septets per SMS ("MaxSMSSegmentLengthText")
  unsigned maxSegmentLengthBinary = 140;  // octets of UDH and data ("MaxSMSSegmentLengthBinary")
  bool sendLongMessagesAsIs = false;
  bool concatRef16Bit = false;
  bool altLongText = false;
  bool repeatUdhAllSegments = true;
  uint8_t longTextDcs = 0x00;
  std::string shiftTables;  // [TOLLAN] "ShiftTables": comma list of language numbers
};

// From the options snapshot, with "ShiftTables" read from TOLLAN.INI now (it is read per
// request). Lengths below 40 are taken as the defaults.
SmsEncodingSettings SmsEncodingSettingsNow(const GatewayOptions& options);

// One request's content as the parameter reader left it.
struct SmsContent {
  std::string text;    // UTF-8 text, or hex digits when binary
  bool binary = false;
  std::string udh;     // hex digits, length octet first ("" = none)
  uint8_t pid = 0;
  uint8_t dcs = 0;
};

enum class SmsEncodingPath {
  Unsegmented,  // one SMS per recipient: the text or binary data as given
  LongBinary,   // binary data (or packed septets) with the request's UDH, split
  LongText,     // GSM 7-bit text, split
  Unicode,      // UCS-2 text, split when long
};

struct SmsSegment {
  std::string udh;   // hex with its length octet, "" for none
  std::string data;  // UTF-8 text (unsegmented text) or hex digits
};

struct SmsSegmentPlan {
  SmsEncodingPath path = SmsEncodingPath::Unsegmented;
  // The kind word of logs: "Text", "Binary" or "LongText" (a bulk job logs the long text
  // and UCS-2 paths as "Text" with the flag 0).
  const char* kind = "Text";
  // The kind word of the account's own log when it differs from the web log's (null: kind).
  const char* userKind = nullptr;
  bool binary = false;        // "Binary=1" in the files and the flag of the web log
  uint8_t pid = 0;
  uint8_t dcs = 0;
  // Long binary data: the whole file text is built per recipient, "pid=" and "dcs=" always.
  bool perRecipientText = false;
  // Segments admission counts per recipient: the count before the 100-segment cap.
  unsigned admissionSegments = 1;
  bool admissionBinary = false;  // binary flag of the admission call (UCS-2: false)
  // Message branches that offer the accounting pre-authorisation content of their own (not
  // the request's UDH and text): that UDH and data.
  bool admissionContentGiven = false;
  std::string admissionUdh;
  std::string admissionData;
  // Every segment in a file of its own with a unique name, not a segment group (segments
  // that carry their own reassembly header in the text).
  bool separateFiles = false;
  std::vector<SmsSegment> segments;  // in order, numbers 1..S
};

// Builds the plan of one request. Returns 0, or -1 with errorDetail set to the text of the
// "Invalid Parameter" page when the request's UDH leaves no room for data in a segment.
// Takes one concatenation reference (GetNextMessageRef) only when the content is split.
int BuildSmsSegmentPlan(const SmsContent& content, const SmsEncodingSettings& settings,
                        SmsSegmentPlan* plan, std::string* errorDetail);

// Helpers the plan is made of, for the other message branches that send long binary data.

// The request UDH's information elements without the concatenation elements (00 and 08):
// hex digits of the elements only, no length octet (the SMPP link's RemoveConcatenationElements
// puts a length octet in front, for headers it forwards). The length octet is capped at 149 and at
// the digits given; an element that runs past the end ends the list.
std::string UdhElementsWithoutConcatenation(const std::string& udhHex);

// Slice ends over UTF-16 units: each slice holds at most perSlice units and never ends between
// the two halves of a surrogate pair (GSM septets: gsm7::SliceSeptets).
std::vector<unsigned> SliceUnits(const uint16_t* units, unsigned count, unsigned perSlice);
