// The WSP connectionless push PDU: transaction id, PDU type, headers length, content type
// with its parameters (and the provisioning MAC), header fields and body.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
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

// The security parameters of a signed provisioning push: the SEC octet (0x81 USERPIN; for
// the types "NETWPIN" and "USERNETWPIN", any case, 0x82 when the PIN holds ":" else 0x80)
// and the HMAC over the compiled document as 40 upper-case hex characters. The key is the
// PIN as given, or for the network types the IMSI before any ":" in its mobile-identity
// form followed by the user PIN after the ":". The key is never logged; a debug line under
// logTag says that the IMSI was encoded. False when the HMAC could not be computed.
struct PushSecurityValues {
  unsigned char sec = 0;
  std::string mac;
};
bool BuildPushSecurityValues(std::string_view pin, std::string_view pinType, const unsigned char* document,
                             size_t length, const char* logTag, PushSecurityValues* out);
