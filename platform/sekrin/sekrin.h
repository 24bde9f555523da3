// The call surface of the TLS module libsekrin.so (our own layer over OpenSSL). The gateway
// and the relay load it by name and look up each entry point; the types below are what the
// callers cast the looked-up addresses to.
//
// Subtle: a session is an opaque pointer owned by the module; every call taking one accepts
// only what sslInitSession or sslAcceptSession returned and has not been freed.
#pragma once

extern "C" {

// Prepares the library and the client context (system trust store; SSL_CERT_FILE honoured).
// Non-zero on success. Each call makes the context afresh (the trust store is read again);
// sslTermLib ends it, and sessions already started keep working either way.
int sslInitLib();
void sslTermLib();

// Client session on a connected socket. hostName may be null or empty (then no SNI and, with
// verification, only the chain is checked). verify non-zero checks the chain and that the
// certificate names hostName (a name or an IP address). message (8192 bytes) receives the
// reason on failure, or an informational text. Null on failure.
void* sslInitSession(int socket, const char* hostName, int verify, char* message);

// Server session on an accepted socket with the [TOLLAN] "SSLCertificateFile" and
// "SSLKeyFile" pair. message (2048 bytes) receives the reason on failure. Null on failure.
void* sslAcceptSession(int socket, char* message);

// The same server session without its handshake, for a caller that waits for the socket
// itself (an event loop holding many sockets): null with the reason in message (2048 bytes)
// when no session can be made. The caller then runs sslHandshakeStep each time the socket is
// ready as the last step asked, on a socket it has made non-blocking; until a step answers
// kSslHandshakeDone only sslHandshakeStep and sslFreeSession may be called.
void* sslAcceptStart(int socket, char* message);
// One step of the handshake as far as the socket allows without waiting.
int sslHandshakeStep(void* session, char* message);

// Non-zero when both server files load and the key matches the certificate.
int sslServerCertExists();
// Not used yet: both answer 0.
int sslSignedCertExists();
int sslGenerateCertificate(const char* commonName, char* message);

// Bytes sent (all of them unless the connection failed), or -1.
int sslSend(void* session, const void* data, int length);
// Bytes the connection takes now without waiting (0 when it has no room), or -1 when it
// failed. After 0 the caller offers the same bytes again (more may follow them), at any
// address.
int sslSendSome(void* session, const void* data, int length);
// Bytes received (0 when the peer closed), or -1 on an error.
int sslRecv(void* session, void* buffer, int size);
// Decrypted bytes waiting inside the session.
int sslDataPending(void* session);
// Sends the close notification and frees the session; null is ignored.
void sslFreeSession(void* session);

// Limit for each handshake (client and server), in milliseconds; default 20000. Not part of
// the bound table: tests look it up to make a silent peer fail quickly.
void sslSetHandshakeTimeout(int milliseconds);

}  // extern "C"

// Pointer types of the entry points, for the callers that look them up.
using SslInitLibFn = int (*)();
using SslTermLibFn = void (*)();
using SslInitSessionFn = void* (*)(int, const char*, int, char*);
using SslAcceptSessionFn = void* (*)(int, char*);
using SslAcceptStartFn = void* (*)(int, char*);
using SslHandshakeStepFn = int (*)(void*, char*);
using SslServerCertExistsFn = int (*)();
using SslSendFn = int (*)(void*, const void*, int);
using SslRecvFn = int (*)(void*, void*, int);
using SslDataPendingFn = int (*)(void*);
using SslFreeSessionFn = void (*)(void*);
using SslSetHandshakeTimeoutFn = void (*)(int);

// Results of sslHandshakeStep; on kSslHandshakeFailed its message holds the reason.
constexpr int kSslHandshakeDone = 0;
constexpr int kSslHandshakeWantRead = 1;
constexpr int kSslHandshakeWantWrite = 2;
constexpr int kSslHandshakeFailed = -1;

constexpr int kSslClientMessageSize = 8192;
constexpr int kSslServerMessageSize = 2048;
