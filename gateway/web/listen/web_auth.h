// Login of the URL interface: the credentials of a request (Basic header, else the "User"
// and "Password" parameters), the loop-back account of the relay, the accounts of the SMS
// user file (through the per-account cache) and the failure answer with its delay.
//
// Subtle: the failed-login delay (foundation/http/access/failed_login_delay.h) is counted per peer
// and per name, and every request with a name is a login attempt opened before its account is
// looked up, so a passing request of a peer with wrong answers due waits for them; it then
// forgets only its own peer's failures at its own name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/records/sms_account_record.h"
#include "gateway/web/url_submission.h"

// The account name the relay uses on the loop-back interface.
constexpr char kLocalSystemUser[] = "localsystem";
// Longest user name and password taken from a request.
constexpr size_t kCredentialLength = 250;

// The credentials of a request: "Authorization: Basic", else (both empty) the "User" and
// "Password" parameters. fromUrl is set when a non-empty "User" parameter was used.
struct WebCredentials {
  std::string user;
  std::string password;
  bool fromUrl = false;
};
WebCredentials GetWebCredentials(UrlSubmission& submission);

// True when the peer may use the loop-back account: 127.0.0.1, ::1, an IPv4-mapped loopback
// or one of this host's own addresses.
bool IsLocalPeer(std::string_view peerAddress);

// The loop-back account check: name "localsystem" (any case) and the loop-back password
// (PasswordsMatch) from a local peer.
bool IsLocalSystemLogin(std::string_view user, std::string_view password, std::string_view peerAddress);

// The whole login. True when the request may go on (submission.submitUser is set for
// an account, empty with "WebAuth" off); false after the 401/403 answer was sent (handled).
bool AuthenticateWebRequest(const WebConnection& connection, UrlSubmission& submission);
