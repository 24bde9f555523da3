// Outgoing TLS sessions: the handshake on a connected socket with the certificate checks.
//
// Subtle: the host the caller connected to may be a name or an address literal. A name is
// checked against the certificate's DNS names and sent as SNI; an address is checked against
// its IP address entries and never sent as SNI (the extension carries names only).
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/sekrin/sekrin.h"
#include "platform/sekrin/sekrin_internal.h"

namespace {

// "[::1]" and "::1" both name the IPv6 loopback address.
std::string WithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Sets the name or address the certificate must carry, and SNI for a name.
bool SetExpectedPeer(SSL* ssl, const std::string& host, bool verify, std::string* error) {
  if (host.empty()) return true;
  if (IsAddressLiteral(host)) {
    if (verify && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      *error = "cannot check the address " + host;
      return false;
    }
    return true;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    *error = "host name not usable for SNI: " + host;
    return false;
  }
  if (verify) {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host.c_str()) != 1) {
      *error = "cannot check the host name " + host;
      return false;
    }
  }
  return true;
}

std::string SessionSummary(SSL* ssl, bool verify) {
  std::string text = SSL_get_version(ssl);
  text += " ";
  text += SSL_get_cipher_name(ssl);
  if (!verify) text += ", server certificate not checked";
  return text;
}

}  // namespace

extern "C" void* sslInitSession(int socket, const char* hostName, int verify, char* message) {
  CopyMessage(message, kSslClientMessageSize, "");
  SSL_CTX* context = AcquireClientContext();
  if (context == nullptr) {
    CopyMessage(message, kSslClientMessageSize, "TLS library not initialised");
    return nullptr;
  }
  ERR_clear_error();
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);  // the session holds its own reference
  BIO* bio = ssl != nullptr ? NewSocketBio(socket) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    CopyMessage(message, kSslClientMessageSize,
                "cannot make a TLS session: " + TakeOpenSslErrors(nullptr));
    return nullptr;
  }
  SSL_set_bio(ssl, bio, bio);

  const std::string host = WithoutBrackets(hostName != nullptr ? hostName : "");
  const bool checkPeer = verify != 0;
  SSL_set_verify(ssl, checkPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  std::string error;
  if (!SetExpectedPeer(ssl, host, checkPeer, &error) ||
      !RunHandshake(ssl, socket, false, HandshakeTimeoutMs(), &error)) {
    SSL_free(ssl);
    CopyMessage(message, kSslClientMessageSize, error);
    return nullptr;
  }
  CopyMessage(message, kSslClientMessageSize, SessionSummary(ssl, checkPeer));
  return new SekrinSession{ssl, socket, false};
}
