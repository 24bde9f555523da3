// The WSP connectionless push PDU: transaction id, PDU type, headers length, content type
// with its parameters (and the provisioning MAC), header fields and body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Content encodings of CreateWAPPushBinary: hex digits, an XML document to compile; any
// other value sends the content text as it is.
inline constexpr int kPushContentHex = 1;
inline constexpr int kPushContentXml = 2;

// Builds the PDU into output. contentType: the type and its parameters (at most 499
// characters used). applicationId: the X-Wap-Application-Id value or empty. headers: CRLF
// separated HTTP-style lines or empty. macKeyMaterial: empty for no MAC, else the IMSI
// (optionally ":" and the user PIN) for the methods "NETWPIN"/"USERNETWPIN", or the user
// PIN for any other method. length: on entry the largest PDU allowed (0 means 1,000), on
// success the PDU's length. Returns 1 on success; 0 with errorText set on failure.
int CreateWAPPushBinary(const char* contentType, const char* content, int contentEncoding, const char* applicationId,
                        const char* headers, const char* macKeyMaterial, const char* macMethod, std::string& errorText,
                        std::vector<unsigned char>& output, uint32_t& length);
