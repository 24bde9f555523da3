// The password-recovery page under "/PASSWORD": a relay user who has forgotten the portal
// password gives the phone number, and the relay has the gateway send the login name and the
// password by SMS to that phone, so only the holder of the phone learns them.
//
// Subtle: the page names whether a number has an account, so every request that sends or
// finds nothing waits the failed-login delay; no password ever reaches a page or a log.
#pragma once

struct RelayRequest;

// The handler of "/PASSWORD" requests.
void ProcessPasswordRecoveryRequest(RelayRequest& request);
