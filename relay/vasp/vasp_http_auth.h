// HTTP authentication of the relay towards its outbound routes: Basic until a peer (or a proxy
// in front of it) answers with an RFC 2617 Digest challenge, Digest (MD5) from then on. The
// challenge is kept per route in DIGEST.INI beside the route's VASP.INI, section [Digest]:
// realm, nonce, qop and opaque as received, nc (answers sent with this nonce) and ProxyAuth
// ("Yes" for a 407 challenge); a key the challenge lacked, and nc of a new challenge, stand
// empty. The file exists only while a usable challenge is stored.
//
// Subtle: every worker of a route shares the file, so the nonce count is raised with a
// check-and-set under the file's write lock and published before the request leaves: two
// workers never send the same count, and a request that then fails still uses its count up.
// A new challenge is written under the same lock in one publication, so a count raised at
// that moment can never bring the old challenge back.
// The file is created with mode 0600 and nothing here ever writes a credential to a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kDigestStateFileName[] = "DIGEST.INI";
inline constexpr char kDigestSection[] = "Digest";
// Longest realm, nonce, qop and opaque kept from a challenge.
inline constexpr size_t kDigestValueMax = 249;
// Length of a client nonce (hex digits).
inline constexpr size_t kDigestCNonceLength = 34;

// <VASP config>/VASPOUT/<route>/DIGEST.INI; empty for a route name that is not one safe
// path component.
std::string DigestStatePath(std::string_view route);

// One complete request header line ended by CR LF: "Authorization: Digest ..." (or
// "Proxy-Authorization: Digest ..." for a stored proxy challenge) when the route's DIGEST.INI
// holds a realm and a nonce, else "Authorization: Basic <base64 of user:password>". path is
// the request path without its leading '/'. The Digest form raises the stored nc first.
std::string BuildHTTPAuthorizationHeader(std::string_view route, std::string_view userName,
                                         std::string_view password, std::string_view path);

// Stores the value of a WWW-Authenticate (proxy false) or Proxy-Authenticate (proxy true)
// header, the text after the header name, as the route's challenge; nc starts again. False,
// and DIGEST.INI deleted, when realm or nonce is missing (an empty text clears the state).
bool SaveDigestChallenge(std::string_view route, bool proxy, std::string_view challenge);

// The value of parameter name (case ignored) in a challenge: the name counts only at the
// start of the text or after a blank, control byte or ','; then optional blanks, '=', optional
// blanks, and a value in single or double quotes (quotes dropped) or bare up to a blank,
// control byte or ','. At most size - 1 characters are kept. False when not found.
bool GetAuthParam(std::string_view challenge, std::string_view name, std::string* value, size_t size);

// A new client nonce: 34 lower-case hex digits from the system's random source.
std::string MakeDigestCNonce();

// The fields of one Digest answer; the header line follows from them alone.
struct DigestAnswerFields {
  std::string_view method = "POST";
  std::string_view userName;
  std::string_view password;
  std::string_view realm;
  std::string_view nonce;
  std::string_view uri;        // with its leading '/'
  bool qopAuth = false;        // the challenge offered "auth"
  std::string_view nc;         // eight lower-case hex digits (qop only)
  std::string_view cnonce;     // client nonce (qop only)
  std::string_view opaque;     // the stored value; left out when the peer gave none
  bool proxy = false;          // "Proxy-Authorization"
};
// The 32 lower-case hex digits of the response: MD5(HA1:nonce:nc:cnonce:auth:HA2) with qop,
// MD5(HA1:nonce:HA2) without; HA1 = MD5(user:realm:password), HA2 = MD5(method:uri).
std::string DigestResponse(const DigestAnswerFields& fields);
// The whole header line with its CR LF.
std::string FormatDigestAuthorization(const DigestAnswerFields& fields);
