// Diameter (RFC 3588 base, RFC 4006 credit control) as bytes: AVPs and message headers as
// the relay builds them, the answers it gives to the peer's watchdog and disconnect requests,
// and the readers of what a peer sends. Nothing here touches sockets or settings.
//
// Subtle: the relay sets only the V (0x80) and M (0x40) AVP flags; an AVP's length field
// never counts its padding, while the message length always does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kDiameterCapabilitiesExchange = 257;
inline constexpr uint32_t kDiameterCreditControl = 272;
inline constexpr uint32_t kDiameterDeviceWatchdog = 280;
inline constexpr uint32_t kDiameterDisconnectPeer = 282;
inline constexpr uint32_t kDiameterCreditControlApplication = 4;
inline constexpr uint32_t kDiameterResultCodeAvp = 268;
inline constexpr uint32_t kDiameterOriginHostAvp = 264;
inline constexpr uint32_t kDiameterOriginRealmAvp = 296;
inline constexpr uint32_t kDiameterSuccess = 2001;
inline constexpr uint16_t kDiameterDefaultPort = 3868;
inline constexpr size_t kDiameterHeaderSize = 20;
// The largest message the relay reads from a peer.
inline constexpr size_t kDiameterMaxMessage = 16384;

// One encoded AVP with its padding appended to buffer.
void AddDiameterAVP(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, const void* data,
                    size_t length);
void AddDiameterAVPString(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view text);
void AddDiameterAVPUnsigned32(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, uint32_t value);
void AddDiameterAVPUnsigned64(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, uint64_t value);
// Address family 1 (IPv4) and the four bytes of the dotted text (0.0.0.0 when unreadable).
void AddDiameterAVPAddress(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view dotted);
// Digits packed two a byte, first in the high nibble, an odd count ended by the filler F;
// a leading '+' skipped, at most 49 bytes.
void AddDiameterAVPDigits(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view digits);
// Child AVPs (already encoded) as a grouped AVP's data.
void AddDiameterAVPBuffer(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view avps);

// Encodes value by a template type name (case ignored): unsigned32, integer32, unsigned64,
// integer64, UTF8String, OctetString (hex pairs; an odd last digit ignored), IPAddress.
// False, and nothing appended, for any other name (grouped included).
bool AddDiameterAVPTyped(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view type,
                         std::string_view value);

// Decimal text to 32 bits (blanks and a sign allowed, no digits give 0; values written
// above 2147483647 keep their 32 bits) and to a signed 64-bit value.
uint32_t DiameterTextToUnsigned32(std::string_view text);
uint64_t DiameterTextToUnsigned64(std::string_view text);

// Header and AVPs as one request: flags 0x80 for Capabilities-Exchange, else 0xC0.
std::string BuildDiameterMessage(uint32_t command, uint32_t application, uint32_t hopByHop, uint32_t endToEnd,
                                 std::string_view avps);

struct DiameterHeader {
  uint8_t version = 0;
  uint32_t length = 0;   // 24 bits
  uint8_t flags = 0;
  uint32_t command = 0;  // 24 bits
  uint32_t application = 0;
  uint32_t hopByHop = 0;
  uint32_t endToEnd = 0;
  bool IsRequest() const { return (flags & 0x80) != 0; }
};
// The header of the first 20 bytes; false when fewer are given.
bool ReadDiameterHeader(const uint8_t* bytes, size_t length, DiameterHeader* header);

// The answer to a peer's request (its 20-byte header with the flags cleared, codes and ids
// kept): Result-Code 2001, Origin-Host and Origin-Realm.
std::string BuildDiameterPeerAnswer(const uint8_t* request, std::string_view originHost, std::string_view originRealm);

// The Result-Code of the message's top-level AVPs without the V flag (a later one wins); 0
// when there is none. Never reads past length; an AVP length below 8 ends the walk. log
// (may be null) receives one line per AVP looked at.
uint32_t ParseDiamterResultCode(const uint8_t* message, size_t length, std::vector<std::string>* log = nullptr);

// One AVP as read back: grouped contents stay undecoded in data.
struct DiameterAvp {
  uint32_t code = 0;
  uint8_t flags = 0;
  uint32_t vendor = 0;
  std::string data;
};
// The AVPs of an AVP area (a message's bytes after its header, or a grouped AVP's data) in
// order; false when an AVP does not fit (those before it are kept).
bool DecodeDiameterAVPs(const uint8_t* bytes, size_t length, std::vector<DiameterAvp>* out);
