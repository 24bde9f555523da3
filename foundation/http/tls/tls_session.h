// foundation/http/tls/: the TLS sessions of sockets, through the loaded TLS module.
// Typed calls into the TLS module for the socket helpers, the HTTP client and the alert mail.
// Every call looks the entry point up in the bound module; when the module is missing (or
// was not initialised) sessions cannot start and the pass-through calls report failure.
//
// Subtle: TlsActive decides whether a socket's traffic goes through its session: a session
// is used only when one is given and the program's TLS-usable or server-TLS flag is set, so
// a stale handle is never touched after the module failed to start.
#pragma once

#include <string>
#include <string_view>

// True when the module is bound and sslInitLib succeeded (the TLS-usable flag).
bool TlsUsable();
// session non-null and a TLS flag of the program set.
bool TlsActive(void* session);

// [TOLLAN] "SSLVerifyServer" (default Yes), read at each call: whether outgoing TLS checks
// the server's certificate and host name. A connection's own setting, when present,
// overrides it for that connection's links.
bool TlsVerifyServerDefault();

// Starts a client session on a connected socket; host is the name or address the caller
// connected to (checked against the certificate when verify is true, and sent as SNI when a
// name). Null on failure with the module's reason in *message; on success *message holds an
// informational text or is empty.
void* TlsInitSession(int socket, std::string_view host, bool verify, std::string* message);
// Server session on an accepted socket; null with the reason in *message.
void* TlsAcceptSession(int socket, std::string* message);
// A server session whose handshake the caller drives on its non-blocking socket: null with
// the reason in *message (also when the module cannot do it). TlsHandshakeStep then runs as
// far as the socket allows each time it is ready as the last step asked.
void* TlsAcceptStart(int socket, std::string* message);
enum class TlsHandshake { kDone, kWantRead, kWantWrite, kFailed };
// kFailed with the reason in *message; the session is then only to be freed.
TlsHandshake TlsHandshakeStep(void* session, std::string* message);

int TlsSend(void* session, const void* data, int length);   // bytes sent or -1
int TlsRecv(void* session, void* buffer, int size);         // bytes, 0 at close, -1 error
int TlsDataPending(void* session);                          // decrypted bytes waiting
void TlsFreeSession(void* session);                         // null ignored
