// http/: the HTTP link ("HTTP - " SMS centres, "SarvoSMSModem - " devices, the SDK role): requests, poll, settings.

// The HTTP SMS centre kind of link ("HTTP - host[:port][#n]") and the companion device kind
// ("SarvoSMSModem - <device>"): messages go out one HTTP request each (or in CDMA parts),
// built from the type's SENDTEXT.TXT or the URL templates; between passes the link polls the
// SMS centre for received messages.
//
// Subtle: socket, connect, proxy and TLS failures are link failures: they end the pass and
// never use up a message's attempts. A reused keep-alive socket that gives no answer leaves
// the file exactly as it was, since the request may never have reached the centre.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/http/http_settings.h"

const LinkKind& HttpLinkKind();
const LinkKind& CompanionLinkKind();

// Who the HTTP request machinery serves: an SMS centre, a companion device, or the
// applications registered for the SDK link (sdk_link.h).
enum class HttpLinkRole { kSmsc, kCompanion, kSdk };
std::unique_ptr<Link> OpenHttpLink(ConnectionSeat& seat, HttpLinkRole role);
// The judgement of a failed request: answer-text refusals at once, link failures retried
// without using up attempts, the rest by the retry limit.
FailureDecision HttpLinkClassify(const OutcomeRules& rules, const SmsMessageRecord& message, int code, int fd);
// The request head of a URL template without a request file, up to (not including) the
// authorization, Accept and Connection lines: through a plain proxy the target is absolute.
std::string TemplateGetHead(const HttpSettings& settings, const std::string& hostText, const std::string& urlTemplate);

// Host and port of an "HTTP - " name: the port defaults to 80 and a "#digits" suffix is cut.
void ParseHttpConnectionName(const std::string& name, std::string* host, uint16_t* port);
// "sarvosmsmodem_" + the device name of a "SarvoSMSModem - " name (blanks around it removed,
// at most 249 characters in all).
std::string CompanionHostText(const std::string& name);

// The message id of an accepted answer by prefix: after the prefix (letter case ignored) and
// blanks, the run of characters above blank other than "<" and ">" (at most 149), trailing
// ".", "," and ";" removed. "" when the prefix is not there.
std::string MessageIdAfterPrefix(const std::string& answer, const std::string& prefix);
