// Incoming TLS sessions with the gateway's own certificate, and the certificate checks of
// start-up.
//
// Subtle: the server context is cached and reloaded only when a setting names other files or
// a file changed on disk, so a replaced certificate takes effect without a restart while an
// accept does not parse the files every time.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "platform/sekrin/sekrin.h"
#include "platform/sekrin/sekrin_internal.h"
#include "platform/sekrin/sekrin_settings.h"

namespace {

struct FileIdentity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& other) const {
    return present == other.present && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return identity;
  identity.present = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified = info.st_mtim;
  return identity;
}

struct ServerFiles {
  std::string certificate;
  std::string key;
  FileIdentity certificateIdentity;
  FileIdentity keyIdentity;
  bool operator==(const ServerFiles& other) const {
    return certificate == other.certificate && key == other.key &&
           certificateIdentity == other.certificateIdentity && keyIdentity == other.keyIdentity;
  }
};

// A setting's path: "\" accepted for "/", a relative path is under the private data folder.
std::string ServerFilePath(const char* key, const char* defaultPath) {
  std::string path = ProgramSetting(key, defaultPath);
  if (path.empty()) path = defaultPath;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.front() != '/') path = ProgramPrivateFolder() + path;
  return path;
}

ServerFiles ConfiguredServerFiles() {
  ServerFiles files;
  files.certificate = ServerFilePath(kSslCertificateFileSetting.key, kSslCertificateFileSetting.defaultText);
  files.key = ServerFilePath(kSslKeyFileSetting.key, kSslKeyFileSetting.defaultText);
  files.certificateIdentity = IdentityOf(files.certificate);
  files.keyIdentity = IdentityOf(files.key);
  return files;
}

bool KeyMismatchQueued() {
  const unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH;
}

SSL_CTX* LoadServerContext(const ServerFiles& files, std::string* error) {
  if (!files.certificateIdentity.present) {
    *error = "certificate file " + files.certificate + " not found";
    return nullptr;
  }
  if (!files.keyIdentity.present) {
    *error = "key file " + files.key + " not found";
    return nullptr;
  }
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    *error = "cannot make a server context: " + TakeOpenSslErrors(nullptr);
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE);
  // No automatic retry: a record without application data (a session ticket) must not
  // block a reader that polled the socket; sslRecv then reports EAGAIN.
  // An idle session gives its read and write buffers back: many connections may wait.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_clear_mode(context, SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1) {
    *error = "cannot load certificate " + files.certificate + ": " + TakeOpenSslErrors(nullptr);
  } else if (SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // OpenSSL compares the key with the certificate while loading it.
    if (KeyMismatchQueued()) {
      *error = "key " + files.key + " does not match certificate " + files.certificate;
      ERR_clear_error();
    } else {
      *error = "cannot load key " + files.key + ": " + TakeOpenSslErrors(nullptr);
    }
  } else if (SSL_CTX_check_private_key(context) != 1) {
    *error = "key " + files.key + " does not match certificate " + files.certificate;
    ERR_clear_error();
  } else {
    return context;
  }
  SSL_CTX_free(context);
  return nullptr;
}

// A server SSL on the socket, not yet shaken hands; null with the reason in message.
SSL* NewServerSsl(int socket, char* message) {
  CopyMessage(message, kSslServerMessageSize, "");
  std::string error;
  SSL_CTX* context = AcquireServerContext(&error);
  if (context == nullptr) {
    CopyMessage(message, kSslServerMessageSize, error);
    return nullptr;
  }
  ERR_clear_error();
  SSL* ssl = SSL_new(context);
  SSL_CTX_free(context);
  BIO* bio = ssl != nullptr ? NewSocketBio(socket) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    CopyMessage(message, kSslServerMessageSize, "cannot make a TLS session: " + TakeOpenSslErrors(nullptr));
    return nullptr;
  }
  SSL_set_bio(ssl, bio, bio);
  SSL_set_accept_state(ssl);
  return ssl;
}

std::mutex g_serverSessionLock;
SSL_CTX* g_server = nullptr;  // guarded by g_serverSessionLock, with the files it was loaded from
ServerFiles g_serverFiles;

}  // namespace

SSL_CTX* AcquireServerContext(std::string* error) {
  // The files are looked at (and, when changed, parsed) outside the lock.
  const ServerFiles files = ConfiguredServerFiles();
  {
    std::lock_guard<std::mutex> hold(g_serverSessionLock);
    if (g_server != nullptr && g_serverFiles == files) {
      SSL_CTX_up_ref(g_server);
      return g_server;
    }
  }
  SSL_CTX* fresh = LoadServerContext(files, error);
  if (fresh == nullptr) return nullptr;
  SSL_CTX* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_serverSessionLock);
    old = g_server;
    g_server = fresh;
    g_serverFiles = files;
    SSL_CTX_up_ref(fresh);
  }
  SSL_CTX_free(old);
  return fresh;
}

void DropServerContext() {
  SSL_CTX* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_serverSessionLock);
    old = g_server;
    g_server = nullptr;
    g_serverFiles = ServerFiles();
  }
  SSL_CTX_free(old);
}

extern "C" {

void* sslAcceptSession(int socket, char* message) {
  SSL* ssl = NewServerSsl(socket, message);
  if (ssl == nullptr) return nullptr;
  std::string error;
  if (!RunHandshake(ssl, socket, true, HandshakeTimeoutMs(), &error)) {
    SSL_free(ssl);
    CopyMessage(message, kSslServerMessageSize, error);
    return nullptr;
  }
  return new SekrinSession{ssl, socket, false};
}

void* sslAcceptStart(int socket, char* message) {
  SSL* ssl = NewServerSsl(socket, message);
  if (ssl == nullptr) return nullptr;
  return new SekrinSession{ssl, socket, false};
}

int sslHandshakeStep(void* session, char* message) {
  CopyMessage(message, kSslServerMessageSize, "");
  auto* tls = static_cast<SekrinSession*>(session);
  if (tls == nullptr || tls->broken) {
    CopyMessage(message, kSslServerMessageSize, "no usable session");
    return kSslHandshakeFailed;
  }
  std::string error;
  switch (HandshakeStep(tls->ssl, SSL_is_server(tls->ssl) == 1, &error)) {
    case HandshakeProgress::kDone:
      return kSslHandshakeDone;
    case HandshakeProgress::kWantRead:
      return kSslHandshakeWantRead;
    case HandshakeProgress::kWantWrite:
      return kSslHandshakeWantWrite;
    case HandshakeProgress::kFailed:
      break;
  }
  tls->broken = true;  // no close notification after a failed handshake
  CopyMessage(message, kSslServerMessageSize, error);
  return kSslHandshakeFailed;
}

int sslServerCertExists() {
  std::string error;
  SSL_CTX* context = AcquireServerContext(&error);
  if (context == nullptr) {
    ProgramLog("sslServerCertExists", error);
    return 0;
  }
  SSL_CTX_free(context);
  return 1;
}

// Certificates signed by an outside authority and generated ones come with a later need.
int sslSignedCertExists() { return 0; }

int sslGenerateCertificate(const char*, char* message) {
  if (message != nullptr) message[0] = '\0';
  return 0;
}

}  // extern "C"
