// The WSP headers of the push PDUs the gateway builds: the settings-driven headers of pushes
// assembled as hex text, and the binary encoding of a requester's HTTP-style header lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Appends to `output` (which already holds the transaction id and PDU type as hex digits)
// the headers length, contentTypeHex unchanged, then the Date, X-Wap-Initiator-URI and
// Push-Flag fields as upper-case hex. A non-empty initiatorUri or pushFlag overrides
// "WAPPushInitiatorURI" / "WAPPushFlag"; "WAPPushIncludeDate" adds the Date.
void BuildWAPPushHeaders(std::string& output, const char* contentTypeHex, const char* initiatorUri,
                         const char* pushFlag);

// Encodes every recognised line of the CRLF-separated header text (length octets) as WSP
// header fields appended to output. versionMinor is the minor WSP encoding version (3 for
// 1.3); it picks the Content-Range code. Lines that cannot be encoded are dropped.
void WSPEncodeHeaders(const char* text, size_t length, std::vector<unsigned char>& output, unsigned versionMinor);

// The X-Wap-Application-Id field: fieldOctet, then the registered number of a known
// application name or a "0x" hex id as an Integer-value, or the value as text.
void WSPEncodeApplicationId(const char* value, unsigned char fieldOctet, std::vector<unsigned char>& output);

// The Cache-Control field from the first directive of value; nothing for an unknown one.
void WSPEncodeCacheControl(const char* value, std::vector<unsigned char>& output);
