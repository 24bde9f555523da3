// The session pieces both sides of an SMPP client link use: the engine's entry points, the
// connect / log-on / log-off sequence of one socket, and the receive registrations' lock.
#include "gateway/smsc/smpp/session/smpp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/text/text_helpers.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "platform/pondrel/pondrel.h"

// ---- Shared with the receiver thread ------------------------------------------------------------

bool SmppEngine::Usable() const {
  return connect != nullptr && bind != nullptr && submitMessage != nullptr &&
         enquireLink != nullptr && yield != nullptr && checkLinkStatus != nullptr &&
         unbind != nullptr && errorText != nullptr && receiveFromAsyncQ != nullptr;
}

std::string SmppEngine::ErrorText(int code) const {
  if (errorText != nullptr) {
    const char* text = errorText(code);
    if (text != nullptr) return text;
  }
  char fallback[48];
  std::snprintf(fallback, sizeof(fallback), "Unknown SMPP error 0x%08X",
                static_cast<unsigned>(code));
  return fallback;
}

std::string SmppEngine::EndReason(int socket) const {
  if (linkEndReason == nullptr || socket < 0) return "";
  char text[256] = "";
  if (linkEndReason(socket, text, sizeof(text)) == 0) return "";
  text[sizeof(text) - 1] = '\0';
  return text;
}

namespace {
std::atomic<const SmppEngine*> g_engineForTest{nullptr};
}  // namespace

void SetSmppEngineForTest(const SmppEngine* engine) { g_engineForTest = engine; }

SmppEngine LookUpSmppEngine() {
  if (const SmppEngine* scripted = g_engineForTest.load()) return *scripted;
  SmppEngine engine;
  if (BindSmppLibrary() == nullptr) return engine;
  constexpr BoundModule kModule = BoundModule::kPondrel;
  engine.setReceiveMessageCallback =
      ModuleEntryAs<SMPPSetReceiveMessageCallbackProc>(kModule, "SMPPSetReceiveMessageCallback");
  engine.connect = ModuleEntryAs<SMPPConnectFn>(kModule, "SMPPConnect");
  engine.bind = ModuleEntryAs<SMPPBindFn>(kModule, "SMPPBind");
  engine.submitMessage = ModuleEntryAs<SMPPSubmitMessageFn>(kModule, "SMPPSubmitMessage");
  engine.enquireLink = ModuleEntryAs<SMPPEnquireLinkFn>(kModule, "SMPPEnquireLink");
  engine.yield = ModuleEntryAs<SMPPYieldFn>(kModule, "SMPPYield");
  engine.checkLinkStatus = ModuleEntryAs<SMPPCheckLinkStatusFn>(kModule, "SMPPCheckLinkStatus");
  engine.unbind = ModuleEntryAs<SMPPUnbindFn>(kModule, "SMPPUnbind");
  engine.errorText = ModuleEntryAs<SMPPErrorTextFn>(kModule, "SMPPErrorText");
  engine.receiveFromAsyncQ =
      ModuleEntryAs<SMPPReceiveFromAsyncQFn>(kModule, "SMPPReceiveFromAsyncQ");
  engine.submitMessageAsync =
      ModuleEntryAs<SMPPSubmitMessageAsyncFn>(kModule, "SMPPSubmitMessageAsync");
  // Optional: an engine without it corks the socket instead.
  engine.holdSends = ModuleEntryAs<SMPPHoldSendsFn>(kModule, "SMPPHoldSends");
  engine.submitMessageWhileWaiting = ModuleEntryAs<SMPPSubmitMessageWhileWaitingFn>(
      kModule, "SMPPSubmitMessageWhileWaiting");
  engine.writeQueuedAnswers = ModuleEntryAs<SMPPWriteQueuedAnswersFn>(kModule, "SMPPWriteQueuedAnswers");
  engine.linkEndReason = ModuleEntryAs<SMPPLinkEndReasonFn>(kModule, "SMPPLinkEndReason");
  return engine;
}

SmppTarget ParseSmppTarget(const std::string& connectionName) {
  SmppTarget target;
  std::string_view rest = connectionName;
  constexpr std::string_view kPrefix = "SMPP - ";
  if (StartsWithNoCase(rest, kPrefix)) rest.remove_prefix(kPrefix.size());
  ParseHostAndPort(rest, &target.host, &target.port, false);
  target.hostForCalls = target.host;
  if (target.hostForCalls.size() >= 2 && target.hostForCalls.front() == '[' &&
      target.hostForCalls.back() == ']')
    target.hostForCalls = target.hostForCalls.substr(1, target.hostForCalls.size() - 2);
  return target;
}

namespace {

std::string FormatFailure(const SmppOpenRequest& request, const char* what,
                          const std::string& host, unsigned port) {
  char text[600];
  std::snprintf(text, sizeof(text), "%s -- %s %s:%u", request.failurePrefix, what, host.c_str(),
                port);
  return text;
}

// The connection's "SSLVerifyServer", else the program-wide default.
bool VerifyServerFor(const std::string& sectionName) {
  const std::string own = ReadSetting(kConnectionSslVerifyServerSetting, GatewaySettingsSource(sectionName)).text;
  if (!own.empty()) return IsTrueSetting(own);
  return TlsVerifyServerDefault();
}

}  // namespace

bool OpenSmppLink(const SmppEngine& engine, const std::string& connectionName,
                  const std::string& sectionName, const SmppTarget& target,
                  const SmppSettings& settings, const SmppOpenRequest& request,
                  SmppSocketLink* link, std::string* failureText) {
  *link = SmppSocketLink();
  const std::string prefix = request.failurePrefix;
  if (!engine.Usable()) {
    *failureText = prefix + " -- Support DLL PONDREL.DLL did not initialize";
    return false;
  }
  uint32_t localAddress = 0;
  if (!settings.bindIP.empty()) {
    in_addr address{};
    if (inet_pton(AF_INET, settings.bindIP.c_str(), &address) == 1)
      localAddress = address.s_addr;
    else
      WriteDebugLogF(request.debugTag, "BindIP %s is not an IPv4 address; any address used",
                     settings.bindIP.c_str());
  } else {
    localAddress = GetBindIPAddress();
  }
  const int socket = IPV6OpenSocket(localAddress, request.localPort);
  if (socket < 0) {
    *failureText = prefix + " -- General Socket Error";
    return false;
  }
  SetTCPNoDelay(socket);
  // Before connecting: the window scale is agreed in the handshake, and a receive buffer
  // shrunk afterwards leaves the SMS centre a window smaller than the segments it learned
  // to send, so it sends only as its zero-window probes back off (tens of seconds).
  SetSMPPSocketOptions(socket);

  const uint16_t port = request.remotePort != 0 ? request.remotePort : target.port;
  if (engine.connect(socket, connectionName.c_str(), target.hostForCalls.c_str(), port) != 0) {
    *failureText = FormatFailure(request, "Unable to connect to SMPP server at", target.host, port);
    close(socket);
    return false;
  }

  void* tls = nullptr;
  if (settings.useSSL) {
    // A link asked to be encrypted never falls back to plain text: the log-on would carry
    // the password in the clear.
    std::string message;
    if (TlsUsable()) {
      tls = TlsInitSession(socket, target.hostForCalls, VerifyServerFor(sectionName), &message);
    } else {
      message = "The TLS module is not available";
    }
    if (tls == nullptr) {
      *failureText = FormatFailure(
          request, "Unable to negotiate SSL/TLS connection with SMPP server at", target.host,
          target.port);
      // The failure text itself is reported by the caller.
      if (!message.empty()) WriteDebugLog(request.debugTag, message.c_str());
      CloseSocketGracefully(socket);
      return false;
    }
    if (!message.empty()) WriteDebugLog(request.debugTag, message.c_str());
  }

  const int code = engine.bind(socket, tls, connectionName.c_str(), settings.interfaceVersion,
                               request.bindType, settings.userName.c_str(),
                               settings.password.c_str(), settings.systemType.c_str());
  if (code != 0) {
    *failureText = prefix + " -- Unable to login to SMPP server with specified parameters:  " +
                   engine.ErrorText(code);
    TlsFreeSession(tls);
    CloseSocketGracefully(socket);
    return false;
  }
  link->socket = socket;
  link->tls = tls;
  link->bound = true;
  WriteDebugLog(request.debugTag, "SMPP connection OK");
  WriteDebugLog(request.debugTag, connectionName.c_str());
  return true;
}

void CloseSmppLink(const SmppEngine& engine, const std::string& connectionName, int version,
                   SmppSocketLink* link) {
  if (link->socket < 0) return;
  if (link->bound && engine.unbind != nullptr)
    engine.unbind(link->socket, link->tls, connectionName.c_str(), version);
  TlsFreeSession(link->tls);
  CloseSocketGracefully(link->socket);
  *link = SmppSocketLink();
}

std::recursive_mutex& SmppAsyncQueuesLock() {
  static std::recursive_mutex lock;
  return lock;
}
