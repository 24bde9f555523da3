// Shared pieces inside the TLS module: the session record, the contexts, the socket BIO,
// the timed handshake, error texts and the calls back into the loading program.
//
// Subtle: the module runs inside a program that exports thousands of names; everything here
// stays internal (see sekrin.map), and program calls are looked up by name at run time so a
// program without them still gets working client sessions.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

// What sslInitSession/sslAcceptSession hand out.
struct SekrinSession {
  SSL* ssl = nullptr;
  int socket = -1;
  bool broken = false;  // a fatal error was seen: no close notification may follow
};

// ---- Contexts (library.cpp, server_context.cpp) -----------------------------------------
// The client context with one reference for the caller (SSL_CTX_free when done), or null
// when sslInitLib has not succeeded.
SSL_CTX* AcquireClientContext();
// The server context for the configured certificate pair, loaded or reloaded when the files
// changed; one reference for the caller. Null with the reason in *error.
SSL_CTX* AcquireServerContext(std::string* error);
void DropServerContext();
int HandshakeTimeoutMs();

// ---- Socket BIO (socket_bio.cpp) ---------------------------------------------------------
// A BIO over a socket the caller owns: never closes it, sends with MSG_NOSIGNAL.
BIO* NewSocketBio(int socket);

// ---- Handshake and errors (handshake.cpp) -----------------------------------------------
enum class HandshakeProgress { kDone, kWantRead, kWantWrite, kFailed };
// One SSL_accept or SSL_connect as far as the socket allows; kFailed with the reason in
// *error.
HandshakeProgress HandshakeStep(SSL* ssl, bool server, std::string* error);
// Runs SSL_connect or SSL_accept on a socket within timeoutMs, whatever the socket's
// blocking mode; the mode is restored afterwards. False with the reason in *error.
bool RunHandshake(SSL* ssl, int socket, bool server, int timeoutMs, std::string* error);
// The reasons OpenSSL queued on this thread (and the certificate check's verdict), emptied.
std::string TakeOpenSslErrors(const SSL* ssl);
// Copies text into a caller's message buffer of size bytes (always terminated).
void CopyMessage(char* message, size_t size, const std::string& text);

// ---- Calls into the loading program (program_calls.cpp) ---------------------------------
// [TOLLAN] value through the program's SMSIniGetProfileString; the default without it.
std::string ProgramSetting(const char* key, const char* defaultValue);
// The private data folder (ends with "/"), empty when the program does not offer it.
std::string ProgramPrivateFolder();
// A debug-log line through the program's WriteDebugLog, when present.
void ProgramLog(const char* tag, const std::string& text);
