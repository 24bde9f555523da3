// The MM7 server on the relay's web port: providers (and MMS centres acting as one) post
// submissions, deliver requests, delivery and read reports, or PAP pushes to "/mm7"; each is
// checked, turned into an MMS PDU, handed to the delivery stage and answered in the dialect
// of the request.
//
// Subtle: a wrong password for an existing account is refused outright; only a request that
// names no account, or an unknown one, may be admitted by an account named after the peer's
// address. Nothing is stored for a refused request.
#pragma once

struct RelayRequest;

// Serves one request whose path begins with "/mm7"; the answer is sent before it returns.
void ProcessMM7Request(RelayRequest& request);

// Installs ProcessMM7Request as the web port's "/mm7" handler.
void InstallMm7Server();
