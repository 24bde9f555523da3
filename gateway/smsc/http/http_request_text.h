// The text of the HTTP link's requests, built by the link and by its receive poll alike: a
// type's raw request file, its head and body, the request target and Host line, the
// place-holders and the masking of secrets in what the debug log shows.
#pragma once

#include <string>
#include <vector>

// The raw request file of a type (SENDTEXT.TXT, RECVPOLL.TXT): at most 8191 bytes, "" when
// it cannot be read.
std::string ReadRawRequestFile(const std::string& path);
// Its head (up to the first empty line, trailing CR and LF replaced by one CRLF) and body.
void SplitRawRequest(const std::string& text, std::string* head, std::string* body);
// RootURL in front of a request target that begins with "/", and the Host line; through a
// plain proxy the target is made absolute ("http://" + hostText) and no Host line is added.
void AddTargetAndHost(std::string* head, const std::string& rootUrl, const std::string& hostText, bool plainProxy);

// A request of the link, for building and logging.
struct HttpPlaceholder {
  std::string name;       // without the at-signs
  std::string value;
  bool headOnly = false;  // ExtraHttpArgList names
  bool asIs = false;      // "@@UDHBin@@", "@@DataBin@@": never encoded
};
enum class HttpBodyKind { kForm, kJson, kXml, kRaw };
// The body kind a request head declares.
HttpBodyKind BodyKindOf(const std::string& head, bool rawXmlValues);
// Replaces every place-holder of the list in one pass (names ignoring case): in a head
// URL-encoded, in a body by its kind. A value is never searched again for place-holders.
std::string FillPlaceholders(const std::string& text, const std::vector<HttpPlaceholder>& values, bool head,
                             HttpBodyKind kind);
// The request as the debug log shows it: each secret (as given, URL-encoded and JSON- or
// XML-escaped) and the Authorization line's value replaced by "*****".
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);
