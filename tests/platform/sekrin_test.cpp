// test-exports
// The TLS module as the programs load it: client and server sessions over loopback sockets
// with certificates made by the openssl command, the certificate checks, the server
// certificate files, reading and closing.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/modules/library_binding.h"
#include "platform/modules/modules.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/sekrin/sekrin.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"

namespace {

// The module's entry points, looked up the way the programs do.
struct Module {
  // Everything starts null, so a module that could not be bound is recognised by its null entries.
  SslInitLibFn initLib = nullptr;
  SslTermLibFn termLib = nullptr;
  SslInitSessionFn initSession = nullptr;
  SslAcceptSessionFn acceptSession = nullptr;
  SslAcceptStartFn acceptStart = nullptr;
  SslHandshakeStepFn handshakeStep = nullptr;
  SslServerCertExistsFn serverCertExists = nullptr;
  int (*signedCertExists)() = nullptr;
  int (*generateCertificate)(const char*, char*) = nullptr;
  SslSendFn send = nullptr;
  SslRecvFn recv = nullptr;
  SslDataPendingFn dataPending = nullptr;
  SslFreeSessionFn freeSession = nullptr;
  SslSetHandshakeTimeoutFn setHandshakeTimeout = nullptr;
};

// The caller names the function type and the compiler cannot compare it with the symbol, so it
// must match the signature the module exports.
template <typename Function>
Function Entry(const char* name) {
  return ModuleEntryAs<Function>(BoundModule::kSekrin, name);
}

// Without a library handle the result keeps all its entries null; SetUp turns that into a test
// failure before anything is called.
Module BindModuleForTest() {
  Module module;
  void* handle = BindSslLibrary();
  if (handle == nullptr) return module;
  module.initLib = Entry<SslInitLibFn>("sslInitLib");
  module.termLib = Entry<SslTermLibFn>("sslTermLib");
  module.initSession = Entry<SslInitSessionFn>("sslInitSession");
  module.acceptSession = Entry<SslAcceptSessionFn>("sslAcceptSession");
  module.acceptStart = Entry<SslAcceptStartFn>("sslAcceptStart");
  module.handshakeStep = Entry<SslHandshakeStepFn>("sslHandshakeStep");
  module.serverCertExists = Entry<SslServerCertExistsFn>("sslServerCertExists");
  module.signedCertExists = Entry<int (*)()>("sslSignedCertExists");
  module.generateCertificate = Entry<int (*)(const char*, char*)>("sslGenerateCertificate");
  module.send = Entry<SslSendFn>("sslSend");
  module.recv = Entry<SslRecvFn>("sslRecv");
  module.dataPending = Entry<SslDataPendingFn>("sslDataPending");
  module.freeSession = Entry<SslFreeSessionFn>("sslFreeSession");
  // Looked up on the library handle directly and not through Entry, so SetUp checks this entry
  // separately.
  module.setHandshakeTimeout =
      reinterpret_cast<SslSetHandshakeTimeoutFn>(ModuleSymbol(handle, "sslSetHandshakeTimeout"));
  return module;
}

// Owns one descriptor and closes it when destroyed; -1 means none. Declaring the moves removes the
// copies, so two objects cannot end up closing the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    // Release runs before Reset closes anything, so even a move onto itself keeps the descriptor:
    // the member is already -1 by then and nothing is closed.
    Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held and then takes over fd; without an argument it just closes. The descriptor
  // passed in must not be the one already held, as that would be closed first.
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A connected pair of loopback sockets.
struct SocketPair {
  Fd client;
  Fd server;
};

// If listening or connecting fails, both ends of the result are -1. The listener closes on return,
// which does not touch the accepted connection.
SocketPair ConnectedPair() {
  SocketPair pair;
  Fd listener(ListenOnLoopbackV4(4));
  if (listener.get() < 0) return pair;
  Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(BoundPort(listener.get()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards.
  if (connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return pair;
  }
  pair.server.Reset(AcceptWithin(listener.get(), 5000, nullptr));
  pair.client = std::move(client);
  return pair;
}

// Also true on a hang-up or an error, which poll reports unasked. A timeout of 0 looks at the
// present state without waiting.
bool Readable(int fd, int timeoutMs) {
  pollfd waiting{fd, POLLIN, 0};
  return poll(&waiting, 1, timeoutMs) > 0;
}

// Reading the descriptor flags changes nothing and fails when the number is not open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
bool IsBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

class TlsModule : public CertificateSuite {
 protected:
  // The order matters: the data folder and the program directory are set before the directories
  // are reset and the module is bound, and the entries are checked before Trust calls initLib.
  // Each test therefore begins with the test CA trusted and the server pair configured.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    // A send into a reset connection must fail by its result, not kill the process.
    signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(UseDataFolder(data_));
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    ResetDataDirectoriesForTest();
    module_ = BindModuleForTest();
    ASSERT_NE(module_.initLib, nullptr) << "libsekrin.so not bound from " << BuildBinDir();
    ASSERT_NE(module_.setHandshakeTimeout, nullptr);
    Trust(Certificates().caCertificate);
    ServeWith(Certificates().server);
  }

  // Runs after a failed SetUp as well, hence the null check. The timeout and the environment
  // variable belong to the process and not to the fixture, so they are put back for the next test.
  void TearDown() override {
    if (module_.setHandshakeTimeout != nullptr) module_.setHandshakeTimeout(0);
    unsetenv("SSL_CERT_FILE");
  }

  // The client context reads SSL_CERT_FILE when sslInitLib makes it.
  void Trust(const std::string& caFile) {
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    // A failed assertion here leaves only this helper; the calling test goes on unless it checks
    // for fatal failures itself.
    ASSERT_NE(module_.initLib(), 0);
  }

  // Points [TOLLAN] at a certificate pair through a settings file of its own (a fresh file
  // is read at once, whatever the settings cache remembers of the previous one).
  void ServeWith(const CertificatePair& pair) {
    Settings("SSLCertificateFile=" + pair.certificate + "\r\nSSLKeyFile=" + pair.key + "\r\n");
  }

  // The counter gives TOLLAN-1.INI, TOLLAN-2.INI and so on. SetUp uses the first, so a test's own
  // first call writes the second. An empty argument leaves the section without keys, which selects
  // the default certificate files.
  void Settings(const std::string& lines) {
    const std::string file = data_.File("TOLLAN-" + std::to_string(++settingsFiles_) + ".INI");
    ASSERT_TRUE(WriteTextFile(file, "[TOLLAN]\r\n" + lines));
    SMSIniSetFilename(file.c_str());
  }

  // Creates the folders above the file but not the file itself, so a copy or a write can follow at
  // once.
  std::string PrivateFile(const std::string& name) {
    const std::string path = PrivateDataDirectory() + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
  }

  void CopyTo(const std::string& from, const std::string& to) {
    // Without overwrite_existing the copy would throw on an existing target, and one test replaces
    // certificate files in place.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

  // unique_ptr does not call its deleter for a null pointer, so a refused session needs no special
  // care. The tests declare the sockets before the sessions; destruction runs backwards, so
  // sessions are freed while their sockets still exist.
  struct Sessions {
    std::unique_ptr<void, SslFreeSessionFn> client{nullptr, nullptr};
    std::unique_ptr<void, SslFreeSessionFn> server{nullptr, nullptr};
    std::string clientMessage;
    std::string serverMessage;
  };

  // Both handshakes at once: the server side in a thread of its own.
  Sessions Handshake(const SocketPair& pair, const std::string& host, bool verify) {
    Sessions sessions;
    // Each side blocks until the other answers, so a single thread would wait for itself. The
    // lambda refers to the caller's pair, which stays valid because get() below waits for the
    // thread.
    auto server = std::async(std::launch::async, [&] {
      // Filled with 'x' so that the text and its terminating zero have to come from the module.
      std::vector<char> message(kSslServerMessageSize, 'x');
      void* session = module_.acceptSession(pair.server.get(), message.data());
      return std::make_pair(session, std::string(message.data()));
    });
    std::vector<char> message(kSslClientMessageSize, 'x');
    void* client = module_.initSession(pair.client.get(), host.c_str(), verify ? 1 : 0,
                                       message.data());
    // A refused client leaves the server waiting for the rest of its handshake.
    if (client == nullptr) shutdown(pair.client.get(), SHUT_RDWR);
    sessions.client = {client, module_.freeSession};
    sessions.clientMessage = message.data();
    auto [serverSession, serverMessage] = server.get();
    sessions.server = {serverSession, module_.freeSession};
    sessions.serverMessage = serverMessage;
    return sessions;
  }

  // sslRecv as a caller that polled the socket uses it: a record without application data
  // (a session ticket) gives -1 with EAGAIN and the caller reads again.
  int RecvData(void* session, char* buffer, int size) {
    // At most 5000 attempts with a pause of 1 ms, so about five seconds or more before giving up
    // with -1. Zero is returned at once, as end of stream, and errno is looked at only after a
    // negative result.
    for (int attempt = 0; attempt < 5000; ++attempt) {
      const int got = module_.recv(session, buffer, size);
      if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
      usleep(1000);
    }
    return -1;
  }

  // Stops early at end of stream or on an error, so a short result shows up in the caller's
  // comparison. It can also return more than asked for, since each read offers the whole buffer
  // and not just the missing part.
  std::string ReceiveAll(void* session, size_t bytes) {
    std::string received;
    std::vector<char> buffer(65536);
    while (received.size() < bytes) {
      const int got = RecvData(session, buffer.data(), static_cast<int>(buffer.size()));
      if (got <= 0) break;
      received.append(buffer.data(), static_cast<size_t>(got));
    }
    return received;
  }

  TempDir data_;
  Module module_;
  int settingsFiles_ = 0;
};

TEST_F(TlsModule, SessionCarriesDataBothWaysIncludingLargeSends) {
  SocketPair pair = ConnectedPair();
  Sessions sessions = Handshake(pair, "127.0.0.1", true);
  ASSERT_NE(sessions.client, nullptr) << sessions.clientMessage;
  ASSERT_NE(sessions.server, nullptr) << sessions.serverMessage;
  EXPECT_NE(sessions.clientMessage.find("TLSv1."), std::string::npos) << sessions.clientMessage;
  // The handshake must leave both sockets in the blocking mode they had before.
  EXPECT_TRUE(IsBlocking(pair.client.get()));
  EXPECT_TRUE(IsBlocking(pair.server.get()));

  EXPECT_EQ(module_.send(sessions.client.get(), "ping", 4), 4);
  EXPECT_EQ(ReceiveAll(sessions.server.get(), 4), "ping");

  // Far more than the socket buffers hold: sslSend must keep going until all is out.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The term i / 7 breaks the period of 256 that i * 131 alone would have: byte 0 is 0, but byte
  // 256 is 36. Lost, repeated or swapped blocks therefore change the comparison. The 17 extra
  // bytes leave a short rest after 192 full TLS records of 16384 bytes.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 7);
  // The reader has to run alongside, or the send would block as soon as the socket buffers are
  // full.
  auto reader = std::async(std::launch::async,
                           [&] { return ReceiveAll(sessions.client.get(), large.size()); });
  EXPECT_EQ(module_.send(sessions.server.get(), large.data(), static_cast<int>(large.size())),
            static_cast<int>(large.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(reader.get() == large);
}

struct CertificateCase {
  const char* name;
  // Pointers into the suite's certificates, not copies, so those must outlive the table.
  const CertificatePair* served;
  const std::string* trusted;
  const char* host;
  bool verify;
  bool accepted;
  const char* reason;  // part of the client's message when refused
};

TEST_F(TlsModule, ClientChecksChainAndNameOrAddress) {
  const TestCertificates& c = Certificates();
  const CertificateCase cases[] = {
      {"address in IP entry", &c.server, &c.caCertificate, "127.0.0.1", true, true, ""},
      {"name in DNS entry", &c.server, &c.caCertificate, "localhost", true, true, ""},
      {"bracketed address", &c.server, &c.caCertificate, "[127.0.0.1]", true, true, ""},
      {"no host: chain only", &c.server, &c.caCertificate, "", true, true, ""},
      {"other address", &c.server, &c.caCertificate, "127.0.0.2", true, false, "mismatch"},
      {"name not in certificate", &c.server, &c.caCertificate, kOtherHostName, true, false,
       "mismatch"},
      {"other name's certificate by address", &c.otherName, &c.caCertificate, "127.0.0.1", true,
       false, "mismatch"},
      {"other name's certificate by its name", &c.otherName, &c.caCertificate, kOtherHostName,
       true, true, ""},
      {"self-signed", &c.selfSigned, &c.caCertificate, "127.0.0.1", true, false, "self"},
      {"self-signed unchecked", &c.selfSigned, &c.caCertificate, "127.0.0.1", false, true, ""},
      {"CA not trusted", &c.server, &c.otherCaCertificate, "127.0.0.1", true, false,
       "local issuer"},
      {"CA not trusted unchecked", &c.server, &c.otherCaCertificate, "127.0.0.1", false, true,
       ""},
  };
  for (const CertificateCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Trust and served pair are both set anew for each case, so no case depends on the one before
    // it.
    Trust(*test.trusted);
    ServeWith(*test.served);
    SocketPair pair = ConnectedPair();
    Sessions sessions = Handshake(pair, test.host, test.verify);
    if (test.accepted) {
      EXPECT_NE(sessions.client, nullptr) << sessions.clientMessage;
      EXPECT_NE(sessions.server, nullptr) << sessions.serverMessage;
      if (!test.verify) {
        // An unverified session has to say so in its message, or the caller could take it for a
        // checked one.
        EXPECT_NE(sessions.clientMessage.find("not checked"), std::string::npos);
      }
    } else {
      EXPECT_EQ(sessions.client, nullptr);
      EXPECT_NE(sessions.clientMessage.find(test.reason), std::string::npos)
          << sessions.clientMessage;
    }
    // Accepted or refused, the socket stays the caller's: still open and back in blocking mode.
    EXPECT_TRUE(IsOpen(pair.client.get()));
    EXPECT_TRUE(IsBlocking(pair.client.get()));
  }
}

TEST_F(TlsModule, ServerCertificateFilesMustLoadAndMatch) {
  const TestCertificates& c = Certificates();
  // The default pair, and another pair under the private folder for relative settings.
  CopyTo(c.server.certificate, PrivateFile("SSL/server.crt"));
  CopyTo(c.server.key, PrivateFile("SSL/server.key"));
  CopyTo(c.otherName.certificate, PrivateFile("certs/mine.crt"));
  CopyTo(c.otherName.key, PrivateFile("certs/mine.key"));
  ASSERT_TRUE(
      WriteTextFile(PrivateFile("certs/garbage.crt"), "-----BEGIN CERTIFICATE-----\nAAAA\n"));

  struct Case {
    const char* name;
    std::string settings;
    int exists;
  };
  // A key that is absent or empty falls back to its own default, independently of the other.
  // "SSLKeyFile=certs/mine.key" alone thus pairs the default certificate with another pair's key:
  // both files load, but they do not belong together, so the answer is 0.
  const Case cases[] = {
      {"defaults under the private folder", "", 1},
      {"empty values mean the defaults", "SSLCertificateFile=\r\nSSLKeyFile=\r\n", 1},
      {"relative paths", "SSLCertificateFile=certs/mine.crt\r\nSSLKeyFile=certs/mine.key\r\n", 1},
      {"backslashes", "SSLCertificateFile=certs\\mine.crt\r\nSSLKeyFile=certs\\mine.key\r\n", 1},
      {"absolute paths",
       "SSLCertificateFile=" + c.selfSigned.certificate + "\r\nSSLKeyFile=" + c.selfSigned.key +
           "\r\n",
       1},
      {"key of another certificate", "SSLKeyFile=certs/mine.key\r\n", 0},
      {"certificate missing", "SSLCertificateFile=certs/none.crt\r\n", 0},
      {"key missing", "SSLKeyFile=certs/none.key\r\n", 0},
      {"certificate not PEM", "SSLCertificateFile=certs/garbage.crt\r\n", 0},
      {"key file is a certificate", "SSLKeyFile=SSL/server.crt\r\n", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Settings(test.settings);
    EXPECT_EQ(module_.serverCertExists(), test.exists);
  }
}

TEST_F(TlsModule, AcceptWithUnusableCertificateSaysWhy) {
  struct Case {
    const char* name;
    std::string settings;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "SSLCertificateFile=nowhere/server.crt\r\n", "not found"},
      {"mismatched key",
       "SSLCertificateFile=" + Certificates().server.certificate +
           "\r\nSSLKeyFile=" + Certificates().otherName.key + "\r\n",
       "does not match"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Settings(test.settings);
    SocketPair pair = ConnectedPair();
    std::vector<char> message(kSslServerMessageSize, 'x');
    // No client speaks here, so the expected reason can appear only if the certificate files are
    // examined before the wait for a hello.
    EXPECT_EQ(module_.acceptSession(pair.server.get(), message.data()), nullptr);
    EXPECT_NE(std::string(message.data()).find(test.reason), std::string::npos) << message.data();
    EXPECT_TRUE(IsOpen(pair.server.get()));
  }
}

TEST_F(TlsModule, ReplacedCertificateIsServedWithoutRestart) {
  const std::string certificate = PrivateFile("SSL/server.crt");
  const std::string key = PrivateFile("SSL/server.key");
  CopyTo(Certificates().server.certificate, certificate);
  CopyTo(Certificates().server.key, key);
  // No paths in the settings, so the server uses the default files copied just above.
  Settings("");
  {
    // The block frees the first sessions and closes their sockets before the files are replaced.
    SocketPair pair = ConnectedPair();
    Sessions sessions = Handshake(pair, "127.0.0.1", true);
    ASSERT_NE(sessions.client, nullptr) << sessions.clientMessage;
  }
  // The self-signed pair in the same files: the next handshake must present it.
  CopyTo(Certificates().selfSigned.certificate, certificate);
  // The settings and paths stay the same and only the contents change. The client trusts the test
  // CA alone, so a refusal naming "self" shows that the new pair was served and not a remembered
  // one.
  CopyTo(Certificates().selfSigned.key, key);
  SocketPair pair = ConnectedPair();
  Sessions sessions = Handshake(pair, "127.0.0.1", true);
  EXPECT_EQ(sessions.client, nullptr);
  EXPECT_NE(sessions.clientMessage.find("self"), std::string::npos) << sessions.clientMessage;
}

TEST_F(TlsModule, DataPendingCountsDecryptedBytesNotYetRead) {
  SocketPair pair = ConnectedPair();
  Sessions sessions = Handshake(pair, "127.0.0.1", true);
  ASSERT_NE(sessions.client, nullptr) << sessions.clientMessage;
  ASSERT_NE(sessions.server, nullptr) << sessions.serverMessage;
  EXPECT_EQ(module_.dataPending(sessions.client.get()), 0);

  ASSERT_EQ(module_.send(sessions.server.get(), "hello world", 11), 11);
  ASSERT_TRUE(Readable(pair.client.get(), 5000));
  char buffer[64] = {};
  // Reading 5 of the 11 bytes decrypts the whole record and leaves 11 - 5 = 6 in the session. A
  // caller that polls only the socket would wait for data it already has, so it must ask
  // dataPending as well.
  ASSERT_EQ(RecvData(sessions.client.get(), buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The rest of the record is decrypted already: the socket itself has nothing waiting.
  EXPECT_EQ(module_.dataPending(sessions.client.get()), 6);
  EXPECT_FALSE(Readable(pair.client.get(), 0));
  ASSERT_EQ(RecvData(sessions.client.get(), buffer, sizeof(buffer)), 6);
  EXPECT_EQ(std::string(buffer, 6), " world");
  EXPECT_EQ(module_.dataPending(sessions.client.get()), 0);
}

TEST_F(TlsModule, EndOfStreamReadsZeroWithOrWithoutCloseNotify) {
  for (const bool closeNotify : {true, false}) {
    SCOPED_TRACE(closeNotify ? "close notify" : "plain close");
    SocketPair pair = ConnectedPair();
    Sessions sessions = Handshake(pair, "127.0.0.1", true);
    ASSERT_NE(sessions.client, nullptr) << sessions.clientMessage;
    ASSERT_NE(sessions.server, nullptr) << sessions.serverMessage;
    ASSERT_EQ(module_.send(sessions.server.get(), "last", 4), 4);
    if (closeNotify) {
      // Freeing the session sends the close notification, while the other branch closes the socket
      // underneath the session and the peer sees nothing but the end of the connection.
      sessions.server.reset();
      // Freeing never closes the socket: its owner does.
      EXPECT_TRUE(IsOpen(pair.server.get()));
      EXPECT_TRUE(IsBlocking(pair.server.get()));
    } else {
      pair.server.Reset();
    }
    EXPECT_EQ(ReceiveAll(sessions.client.get(), 4), "last");
    char buffer[16];
    // Both endings read as 0 and not as an error, and only after the data sent before them has
    // been delivered.
    EXPECT_EQ(RecvData(sessions.client.get(), buffer, sizeof(buffer)), 0);
  }
}

// A dead connection is a failed send, never SIGPIPE (left at its default here).
TEST_F(TlsModule, SendOnDeadConnectionFailsWithoutSignal) {
  for (const bool peerResets : {true, false}) {
    SCOPED_TRACE(peerResets ? "peer reset the connection" : "own sending side shut");
    SocketPair pair = ConnectedPair();
    Sessions sessions = Handshake(pair, "127.0.0.1", true);
    ASSERT_NE(sessions.client, nullptr) << sessions.clientMessage;
    if (peerResets) {
      sessions.server.reset();
      // Lingering switched on with a time of 0 makes close send a reset instead of an orderly end.
      linger abort{1, 0};
      setsockopt(pair.server.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      pair.server.Reset();
    } else {
      shutdown(pair.client.get(), SHUT_WR);  // the next send meets EPIPE
    }
    const std::string block(64 * 1024, 'x');
    int result = 0;
    // The first sends may still succeed, because they only fill the local socket buffer before the
    // reset is noticed. The loop goes on until one fails, for at most 50 blocks of 64 KiB.
    for (int i = 0; i < 50 && result >= 0; ++i) {
      result = module_.send(sessions.client.get(), block.data(), static_cast<int>(block.size()));
    }
    EXPECT_EQ(result, -1);
    char buffer[16];
    // After the failed send the session is broken for reading too.
    EXPECT_EQ(module_.recv(sessions.client.get(), buffer, sizeof(buffer)), -1);
    sessions.client.reset();  // no close notification into a broken session
    EXPECT_TRUE(IsOpen(pair.client.get()));
  }
}

TEST_F(TlsModule, SilentPeerEndsHandshakeWithinLimit) {
  // Keeps the test short; TearDown sets the limit back to 0.
  module_.setHandshakeTimeout(300);
  SocketPair pair = ConnectedPair();
  std::vector<char> message(kSslClientMessageSize, 'x');
  // The server side never speaks: the client gives up.
  EXPECT_EQ(module_.initSession(pair.client.get(), "127.0.0.1", 1, message.data()), nullptr);
  EXPECT_NE(std::string(message.data()).find("timed out"), std::string::npos) << message.data();
  // A handshake that timed out must restore blocking mode just as a completed one does.
  EXPECT_TRUE(IsBlocking(pair.client.get()));
  // A client that connects and never says hello: the server gives up too.
  std::vector<char> serverMessage(kSslServerMessageSize, 'x');
  SocketPair other = ConnectedPair();
  EXPECT_EQ(module_.acceptSession(other.server.get(), serverMessage.data()), nullptr);
  EXPECT_NE(std::string(serverMessage.data()).find("timed out"), std::string::npos);
  EXPECT_TRUE(IsBlocking(other.server.get()));
}

TEST_F(TlsModule, PeerSpeakingPlainTextFailsHandshake) {
  SocketPair pair = ConnectedPair();
  const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  // Written before the handshake starts, so the client finds this text where it expects the
  // server's TLS reply.
  ASSERT_EQ(write(pair.server.get(), answer.data(), answer.size()),
            static_cast<ssize_t>(answer.size()));
  pair.server.Reset();
  std::vector<char> message(kSslClientMessageSize, '\0');
  EXPECT_EQ(module_.initSession(pair.client.get(), "127.0.0.1", 1, message.data()), nullptr);
  // The buffer began zeroed, so a first byte other than zero shows that a reason was written. Its
  // wording is left open.
  EXPECT_NE(message[0], '\0');
}

// The server side as an event loop drives it: steps on a non-blocking socket, each after the
// readiness the last one asked for; the session then carries data. A peer speaking plain text
// fails a step with the reason, and the session is only freed.
TEST_F(TlsModule, SteppedHandshakeOnANonBlockingSocket) {
  ASSERT_NE(module_.acceptStart, nullptr);
  ASSERT_NE(module_.handshakeStep, nullptr);
  // Steps until done or failed, waiting for the socket between them; the last result.
  const auto drive = [this](void* session, int socket, std::string* reason) {
    std::vector<char> message(kSslServerMessageSize, 'x');
    // The limits on rounds and on each poll keep a stalled handshake from hanging the test. It
    // then gives -99, which equals neither result the tests expect, and leaves reason unchanged.
    for (int round = 0; round < 1000; ++round) {
      const int step = module_.handshakeStep(session, message.data());
      if (step == kSslHandshakeDone || step == kSslHandshakeFailed) {
        *reason = message.data();
        return step;
      }
      // A step that wants to read waits for POLLIN and any other unfinished step for POLLOUT.
      // Waiting for the wrong one could stall the handshake or spin through the rounds.
      pollfd waiting{socket, static_cast<short>(step == kSslHandshakeWantRead ? POLLIN : POLLOUT), 0};
      if (poll(&waiting, 1, 5000) <= 0) break;
    }
    return -99;
  };
  SocketPair pair = ConnectedPair();
  // The existing flags are read first and kept; only O_NONBLOCK is added.
  ASSERT_EQ(fcntl(pair.server.get(), F_SETFL, fcntl(pair.server.get(), F_GETFL) | O_NONBLOCK), 0);
  std::vector<char> startMessage(kSslServerMessageSize, 'x');
  // acceptStart returns without waiting for the peer: the client begins only further down, and the
  // handshake itself happens in the steps.
  std::unique_ptr<void, SslFreeSessionFn> server{module_.acceptStart(pair.server.get(), startMessage.data()),
                                                 module_.freeSession};
  ASSERT_NE(server, nullptr) << startMessage.data();
  // initSession blocks until the handshake ends, so it needs its own thread while this one steps
  // the server.
  auto client = std::async(std::launch::async, [&] {
    std::vector<char> message(kSslClientMessageSize, 'x');
    return module_.initSession(pair.client.get(), "127.0.0.1", 1, message.data());
  });
  std::string reason;
  EXPECT_EQ(drive(server.get(), pair.server.get(), &reason), kSslHandshakeDone) << reason;
  // get() waits for the client's thread and hands over a raw session, which is owned from here on.
  std::unique_ptr<void, SslFreeSessionFn> clientSession{client.get(), module_.freeSession};
  ASSERT_NE(clientSession, nullptr);
  ASSERT_EQ(module_.send(clientSession.get(), "ping", 4), 4);
  ASSERT_TRUE(Readable(pair.server.get(), 5000));
  char buffer[16] = {};
  EXPECT_EQ(RecvData(server.get(), buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  SocketPair plain = ConnectedPair();
  ASSERT_EQ(fcntl(plain.server.get(), F_SETFL, fcntl(plain.server.get(), F_GETFL) | O_NONBLOCK), 0);
  std::unique_ptr<void, SslFreeSessionFn> refused{module_.acceptStart(plain.server.get(), startMessage.data()),
                                                  module_.freeSession};
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The request is already on its way before the first step, so the server reads plain text in
  // place of a hello.
  ASSERT_EQ(write(plain.client.get(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(drive(refused.get(), plain.server.get(), &reason), kSslHandshakeFailed);
  EXPECT_FALSE(reason.empty());
}

TEST_F(TlsModule, SessionsNeedAnInitialisedLibrary) {
  // Undoes the initialisation that SetUp performed through Trust.
  module_.termLib();
  SocketPair pair = ConnectedPair();
  std::vector<char> message(kSslClientMessageSize, '\0');
  EXPECT_EQ(module_.initSession(pair.client.get(), "127.0.0.1", 1, message.data()), nullptr);
  EXPECT_NE(std::string(message.data()).find("not initialised"), std::string::npos);

  ASSERT_NE(module_.initLib(), 0);
  // The same pair is used again: the refused call must have sent nothing over it, or this
  // handshake would fail.
  Sessions sessions = Handshake(pair, "127.0.0.1", true);
  EXPECT_NE(sessions.client, nullptr) << sessions.clientMessage;

  // A socket that is not one gives a reason, not a crash.
  EXPECT_EQ(module_.initSession(-1, "127.0.0.1", 1, message.data()), nullptr);
  EXPECT_NE(message[0], '\0');
}

TEST_F(TlsModule, CallsWithoutSessionAndUnusedCallsAreHarmless) {
  char buffer[16];
  EXPECT_EQ(module_.send(nullptr, "x", 1), -1);
  EXPECT_EQ(module_.recv(nullptr, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(module_.dataPending(nullptr), 0);
  module_.freeSession(nullptr);
  EXPECT_EQ(module_.signedCertExists(), 0);
  // Filled beforehand, so the empty string checked below must have been written by the call.
  char message[256] = "unchanged";
  EXPECT_EQ(module_.generateCertificate("gateway.example", message), 0);
  EXPECT_STREQ(message, "");
}

// Handshakes on several threads while the client context is made again and again: a session
// keeps the context it started with alive.
TEST_F(TlsModule, ConcurrentHandshakesSurviveReinitialisation) {
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Six threads with eight rounds each make 48 handshakes, and every one starts a further thread
  // for its server side. Failures are counted and checked once at the end.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        SocketPair pair = ConnectedPair();
        Sessions sessions = Handshake(pair, "127.0.0.1", true);
        // The order of the conditions keeps a null session from reaching send or receive.
        if (sessions.client == nullptr || sessions.server == nullptr ||
            module_.send(sessions.client.get(), "abc", 3) != 3 ||
            ReceiveAll(sessions.server.get(), 3) != "abc") {
          ++failures;
        }
      }
    });
  }
  std::thread reinit([&] {
    while (!done) {
      module_.initLib();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The workers are joined before done is set, so the context keeps being remade until the last
  // handshake is over. Setting done afterwards lets the remaining thread leave its loop; joining
  // that one first would wait for ever.
  for (std::thread& thread : threads) thread.join();
  done = true;
  reinit.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
