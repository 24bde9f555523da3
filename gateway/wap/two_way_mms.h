// The 2-way MMS thread's pieces: the values of a stored MMS header file, its part lines, the
// receipt text of an MMS report, and one pass over MMS-IN.
//
// Subtle: the "/TYPE=" cuts of the addresses are case-sensitive, unlike the header names,
// since the relay and the gateway always write that suffix in upper case and an address may
// itself hold "/type=" in another case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"

// The values read from the header lines before the first part line.
struct TwoWayMmsValues {
  std::string recipient;
  std::string connection;  // "X-SarvoMMS-Modem-Name:"
  std::string type;        // a report's type; "" for a plain message
  std::string sender;
  std::string subject;
  std::string status;
  std::string messageId;
  std::vector<std::string> parts;  // each "X-SarvoMMS-Content-Location:" value
};
TwoWayMmsValues ReadTwoWayMmsValues(std::string_view text);

// One part line: the file (relative to MMS-IN), the content type up to its first ';', the
// whole text after the file (type and parameters), and the "charset=" parameter.
struct TwoWayMmsPart {
  std::string file;
  std::string contentType;
  std::string fullType;
  std::string charset;
};
TwoWayMmsPart ParseTwoWayMmsPart(std::string_view line);

// "id:%s sub:001 dlvrd:%03d submit date:0000000000 done date:<now> stat:%s err:%03X".
std::string TwoWayMmsReceiptText(const TwoWayMmsValues& mms, const LocalTime& now);

// One cycle: reads the settings and posts or converts every complete message of MMS-IN.
// Returns the messages handed on (and removed).
unsigned Process2WayMMSPass();
