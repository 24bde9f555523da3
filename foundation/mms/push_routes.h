// The two roads of a ready WAP push PDU that are not SMS: one UDP datagram straight to a
// phone known by its IPv4 address, and a request file for the relay's push proxy gateway
// client in the OUTPPGQ folder. Both take the PDU as the upper-case hexadecimal text the
// push builders make.
//
// Subtle: the datagram always leaves from local port 9200 (the port phones expect a WAP
// gateway to push from). The socket sets SO_REUSEADDR so that pushes on several connection
// threads and the relay's notifier share the port; when the bind fails all the same, the
// datagram leaves from any port rather than not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t kWapPushSourcePort = 9200;
inline constexpr uint16_t kWapPushDestinationPort = 2948;

// The octets of hex text: pairs become octets up to the first character that is not a hex
// digit or until limit octets are made; a last single digit becomes an octet of its own
// value.
std::vector<unsigned char> PushHexToOctets(std::string_view hex, size_t limit);

// Sends the octets in one datagram from 0.0.0.0:9200 to port 2948 of the dotted IPv4
// address. False when the address is not dotted IPv4, no socket could be opened or the send
// failed (nothing is logged here).
bool SendWAPPushDatagram(const char* ipv4Address, const unsigned char* octets, size_t length);
// The same for PDU hex text, cut at limit octets (PushHexToOctets).
bool SendWAPPushDatagram(const char* ipv4Address, std::string_view pduHex, size_t limit);

// The "Data=" value of a push proxy request: the PDU text without its transaction id, PDU
// type, headers-length uintvar and headers. Empty when the text is too short for the headers
// length it declares.
std::string PushPduBodyHex(std::string_view pduHex);

// Writes "[WAPPUSH]", "PhoneNumber=", "ContentType=", "XWapApplicationId=" (when an
// application id is given) and "Data=" (PushPduBodyHex) as a new unique ".req" file in
// <program data>/OUTPPGQ/ (created when missing). The file appears only complete. True when
// it was published; *path (may be null) receives its name.
bool WritePpgQueueFile(std::string_view recipient, std::string_view contentType,
                       std::string_view pduHex, std::string* path = nullptr,
                       std::string_view applicationId = "");

// What a push proxy request file holds.
struct PpgQueueEntry {
  std::string phoneNumber;
  std::string contentType;
  std::string applicationId;
  std::string dataHex;  // the push body, taken whole however long it is
};
// Reads the text of a push proxy request file: "PhoneNumber=", "ContentType=",
// "XWapApplicationId=" and "Data=" at line starts (case ignored), blanks and tabs after "="
// skipped, other lines ignored, up to the first empty line. The first three keep at most
// kPpgQueueValueMax characters.
inline constexpr size_t kPpgQueueValueMax = 99;
PpgQueueEntry ReadPpgQueueFile(std::string_view text);
