// The MMS header fields of the encoder: the field table (codes, the names of both naming
// families, value forms and token names) and the writing of the header lines as fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/kestro/text_form.h"

namespace kestro {

inline constexpr unsigned char kFieldContentType = 0x84;
inline constexpr unsigned char kFieldDate = 0x85;
inline constexpr unsigned char kFieldFrom = 0x89;
inline constexpr unsigned char kFieldMessageType = 0x8C;
inline constexpr unsigned char kFieldVersion = 0x8D;
inline constexpr unsigned char kFieldTransactionId = 0x98;

inline constexpr unsigned char kMessageTypeSendReq = 0x80;
inline constexpr unsigned char kMessageTypeNotificationInd = 0x82;
inline constexpr unsigned char kMessageTypeRetrieveConf = 0x84;
inline constexpr unsigned char kMessageTypeDeliveryInd = 0x86;
inline constexpr unsigned char kMessageTypeReadOrigInd = 0x88;
inline constexpr unsigned char kVersion12 = 0x92;
inline constexpr unsigned char kVersion13 = 0x93;

// What the header lines say about the fields that lead the PDU or end it; the first line
// of each name counts.
struct LeadingFields {
  std::string messageType;
  std::string transactionId;
  std::string version;
  bool haveFrom = false;
  bool version13Field = false;              // a field MMS 1.3 brought (the applic-id group on)
  const TextHeader* contentType = nullptr;  // into the headers given
};
LeadingFields ScanHeaderLines(const std::vector<TextHeader>& headers);

// The message type's value for its name ("m-send-req") or a decimal value; false when none.
bool FindMessageType(std::string_view name, unsigned char* value);
// "1.2" gives 0x92, "1" gives 0x9F (no minor number); major 0..7, minor 0..14.
bool ParseVersion(std::string_view text, unsigned char* octet);
// A transaction id of 8 hexadecimal digits for the types that need one.
std::string NewTransactionId();

// Appends every header line other than message type, transaction id, version and
// Content-Type as its field, in file order; names no table knows as application headers;
// the text form's own "X-SarvoMMS-" lines not at all. A value its field cannot take and a
// repeat of a field that occurs once are left out with a warning. Returns the codes written.
std::vector<unsigned char> AppendHeaderFields(const std::vector<TextHeader>& headers, std::string& pdu,
                                              std::vector<std::string>* warnings);

}  // namespace kestro
