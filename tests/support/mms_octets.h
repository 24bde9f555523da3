// Building MMS and WSP octets in tests: octet lists and zero-ended texts appended to a PDU.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using MmsOctets = std::vector<unsigned char>;

// Appends the octets (each taken as its low 8 bits).
void AppendOctets(MmsOctets* out, std::initializer_list<int> octets);
// Appends the text and its zero octet.
void AppendZeroText(MmsOctets* out, const std::string& text);

// The octets as a string (each taken as its low 8 bits).
std::string OctetText(std::initializer_list<int> octets);
// The text and its zero octet, as a string.
std::string ZeroText(std::string_view text);

// The headers of an m-send-req (transaction "T1") from +447700900001 to the recipient,
// asking for a delivery report, up to its subject: the content type and body follow.
void AppendSendReqHeaders(MmsOctets* pdu, const std::string& to, const std::string& subject);
// An m-send-req (transaction "T1") from +447700900001 to the recipient (a phone number),
// asking for a delivery report, with the subject and one text/plain part (below 128 octets).
MmsOctets TextSendReq(const std::string& to, const std::string& subject, const std::string& text);
