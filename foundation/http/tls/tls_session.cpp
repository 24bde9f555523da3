// Typed calls into the TLS module (see tls_session.h).
#include "foundation/http/tls/tls_session.h"

#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"
#include "platform/sekrin/sekrin.h"

// Turns each TLS operation into a call through an entry point looked up by name in the bound
// module. No session list is kept here: the handle the module returns goes to the caller, who
// passes it to the send, receive and pending calls and at last to TlsFreeSession. After
// TlsAcceptStart the caller repeats TlsHandshakeStep until it reports done or failed. A missing
// entry point turns into an ordinary failure value, so callers need no separate check for the
// module.
bool TlsUsable() { return g_Gateway.sslAvailable.load(); }

bool TlsActive(void* session) {
  // Either flag is enough here, while TlsInitSession needs sslAvailable itself: with only
  // serverCertificate set, a given session counts as active but no client session can start.
  return session != nullptr && (g_Gateway.sslAvailable.load() || g_Gateway.serverCertificate.load());
}

bool TlsVerifyServerDefault() {
  return ReadGatewaySetting(kSslVerifyServerSetting).Yes();
}

void* TlsInitSession(int socket, std::string_view host, bool verify, std::string* message) {
  if (message != nullptr) message->clear();
  auto init = ModuleEntryAs<SslInitSessionFn>(BoundModule::kSekrin, "sslInitSession");
  if (init == nullptr || !TlsUsable()) {
    if (message != nullptr) *message = "TLS is not available";
    return nullptr;
  }
  // Zero-filled, so a module that writes nothing leaves an empty message.
  std::vector<char> text(kSslClientMessageSize, '\0');
  // A string_view need not end in a zero byte, and the module takes a C string.
  const std::string hostName(host);
  void* session = init(socket, hostName.c_str(), verify ? 1 : 0, text.data());
  // Ends the text inside the buffer even if the module filled every byte.
  text.back() = '\0';
  if (message != nullptr) *message = text.data();
  return session;
}

namespace {

// A server session of the module's entry (sslAcceptSession or sslAcceptStart, of one type).
void* AcceptWith(const char* entry, int socket, std::string* message) {
  if (message != nullptr) message->clear();
  auto accept = ModuleEntryAs<SslAcceptSessionFn>(BoundModule::kSekrin, entry);
  if (accept == nullptr) {
    if (message != nullptr) *message = "TLS is not available";
    return nullptr;
  }
  std::vector<char> text(kSslServerMessageSize, '\0');
  void* session = accept(socket, text.data());
  text.back() = '\0';
  if (message != nullptr) *message = text.data();
  return session;
}

}  // namespace

void* TlsAcceptSession(int socket, std::string* message) { return AcceptWith("sslAcceptSession", socket, message); }

void* TlsAcceptStart(int socket, std::string* message) { return AcceptWith("sslAcceptStart", socket, message); }

TlsHandshake TlsHandshakeStep(void* session, std::string* message) {
  auto step = ModuleEntryAs<SslHandshakeStepFn>(BoundModule::kSekrin, "sslHandshakeStep");
  if (step == nullptr || session == nullptr) {
    if (message != nullptr) *message = "TLS is not available";
    return TlsHandshake::kFailed;
  }
  char text[kSslServerMessageSize] = "";
  const int result = step(session, text);
  text[sizeof(text) - 1] = '\0';
  // Replaced after every step, so a want-read or want-write answer also overwrites the text of the
  // step before.
  if (message != nullptr) *message = text;
  switch (result) {
    case kSslHandshakeDone:
      return TlsHandshake::kDone;
    case kSslHandshakeWantRead:
      return TlsHandshake::kWantRead;
    case kSslHandshakeWantWrite:
      return TlsHandshake::kWantWrite;
    // A result code outside the three known ones ends the handshake instead of being retried.
    default:
      return TlsHandshake::kFailed;
  }
}

int TlsSend(void* session, const void* data, int length) {
  auto send = ModuleEntryAs<SslSendFn>(BoundModule::kSekrin, "sslSend");
  return (send == nullptr || session == nullptr) ? -1 : send(session, data, length);
}

int TlsRecv(void* session, void* buffer, int size) {
  auto recv = ModuleEntryAs<SslRecvFn>(BoundModule::kSekrin, "sslRecv");
  return (recv == nullptr || session == nullptr) ? -1 : recv(session, buffer, size);
}

int TlsDataPending(void* session) {
  auto pending = ModuleEntryAs<SslDataPendingFn>(BoundModule::kSekrin, "sslDataPending");
  // 0 and not -1 here: without a module or session the answer is simply that nothing is waiting.
  return (pending == nullptr || session == nullptr) ? 0 : pending(session);
}

void TlsFreeSession(void* session) {
  if (session == nullptr) return;
  auto release = ModuleEntryAs<SslFreeSessionFn>(BoundModule::kSekrin, "sslFreeSession");
  if (release != nullptr) release(session);
}
