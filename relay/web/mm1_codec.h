// The readers of an MM1 request that stand on bytes alone (no settings, files or log): the
// request target, the addressing of the URL, the header fields of the PDU with their texts,
// the recipients and the sender they name, and the answer PDU. A fuzz target drives them.
//
// Subtle: every length in a PDU comes from the phone; a field whose value runs past the end
// is cut at the end, and no reader looks at a byte outside [pdu, pdu + length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class Mm1Prefix { kNone, kMm1, kEaif };

inline constexpr size_t kMm1AccountMax = 500;
inline constexpr size_t kMm1PasswordMax = 100;
inline constexpr size_t kMm1ArgumentsMax = 8192;
inline constexpr size_t kMm1AddressMax = 100;

// What the request URL and headers say about the submitter.
struct Mm1Addressing {
  Mm1Prefix prefix = Mm1Prefix::kNone;
  std::string account;
  std::string password;
  std::vector<std::string> arguments;  // "name=value", URL-decoded
};

// The request target with "http://host" skipped (up to a blank or the end).
std::string_view RelayRequestPath(std::string_view request);

// "%XX" a byte; a '%' without two hexadecimal digits is dropped.
std::string Mm1UrlDecode(std::string_view text);

// The prefix, credentials (Basic ones when basicUser is not empty, else the path's, with the
// "name-password" split when isUser, may be null, does not know the whole name) and the
// arguments of a request target; account and password cut to their fields.
Mm1Addressing ParseMm1Path(std::string_view path, std::string_view basicUser, std::string_view basicPassword,
                           bool (*isUser)(const std::string& name));

// One header field of the PDU: its code and value bytes.
struct Mm1PduField {
  unsigned char code = 0;
  const unsigned char* value = nullptr;
  const unsigned char* end = nullptr;
};
// The header field at cursor (code and value; an application header, a text name, has code
// 0) with the cursor moved past it; false at the end or after the Content-Type (0x84), which
// ends the header fields.
bool Mm1NextHeaderField(const unsigned char*& cursor, const unsigned char* end, Mm1PduField* field);
// The header fields in order, up to and including the Content-Type. One record per field:
// callers count the fields first (Mm1CountHeaderFields) where the PDU is a stranger's.
std::vector<Mm1PduField> Mm1HeaderFields(const unsigned char* pdu, size_t length);
// The number of header fields, counting stopped at stopAbove + 1; nothing is kept.
size_t Mm1CountHeaderFields(const unsigned char* pdu, size_t length, size_t stopAbove);
// The first header field of code, found without keeping the others.
bool Mm1FindHeaderField(const unsigned char* pdu, size_t length, unsigned char code, Mm1PduField* field);
bool Mm1HasField(const std::vector<Mm1PduField>& fields, unsigned char code);
// An encoded-string value as text: plain text whole, value-length with its character set
// skipped; a token or an empty value gives "".
std::string Mm1FieldText(const Mm1PduField& field);
// The same text where it stands in the PDU (nothing copied).
std::string_view Mm1FieldTextInPdu(const Mm1PduField& field);
// The address of a From value with the address-present token; "" for the insert token.
std::string Mm1FromAddress(const Mm1PduField& field);

// The To, Cc and Bcc addresses as "TO: ", "CC: ", "BCC: " entries (display-only "D-TO: " and
// "D-CC: " and no Bcc when envelope), split at ',' and ';', trailing blanks removed, an
// e-mail address without its "/TYPE=" suffix.
void Mm1PduRecipients(const std::vector<Mm1PduField>& fields, bool envelope, std::vector<std::string>* entries);

// The client version of a PDU: its X-Mms-MMS-Version clamped to 0x90..0x93, else the default.
uint8_t Mm1ClientVersion(const unsigned char* pdu, size_t length, uint8_t defaultVersion);

// The answer PDU: message type, the request's transaction ID (at most 500 bytes, or "nil"),
// the version, the status and, when textCode is not 0, that field (0x93 text or 0x8B
// Message-ID) with text.
std::vector<unsigned char> BuildMm1AnswerPdu(uint8_t answerType, const unsigned char* requestPdu, size_t requestLength,
                                            uint8_t version, uint8_t status, uint8_t textCode = 0,
                                            std::string_view text = {});
