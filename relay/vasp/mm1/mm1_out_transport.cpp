// The transports of an MM1 route: WAP gateway (with dial-up and modem) or direct POST.
#include "relay/vasp/mm1/mm1_out_transport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/mime/mime.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/gateway/handset_identity_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/vasp/mm7/mm7_exchange.h"

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr size_t kLastErrorTextMax = 500;
constexpr unsigned kModemWaitSeconds = 60;
constexpr size_t kWspSessionSize = 2048;  // the module's session block
constexpr int kFirstRasError = 600;
constexpr int kLastRasError = 799;

std::atomic<const Mm1WapCalls*> g_installed{nullptr};

void FreeModuleBlock(char* block) {
  if (block != nullptr) GWfree(block);
}

Mm1WapCalls BindCalls() {
  Mm1WapCalls calls;
  if (BindWapLibrary() == nullptr) return calls;
  const auto entry = [](auto* slot, const char* name) {
    *slot = ModuleEntryAs<std::remove_reference_t<decltype(*slot)>>(BoundModule::kTeodra, name);
  };
  entry(&calls.rasDial, "WSPRasDial");
  entry(&calls.rasHangUp, "WSPRasHangUp");
  entry(&calls.rasErrorString, "WSPRasGetErrorString");
  entry(&calls.connect, "WSPConnect");
  entry(&calls.request, "WSPRequest");
  entry(&calls.disconnect, "WSPDisconnect");
  entry(&calls.modemAllocate, "ModemAllocate");
  entry(&calls.modemRequested, "ModemRequested");
  entry(&calls.modemRelease, "ModemRelease");
  calls.freeResponse = FreeModuleBlock;
  return calls;
}

// A value from a file or a queue entry as one header line's value: control bytes left out,
// so no value can end the line or start another.
std::string HeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

void AddLine(std::string* head, std::string_view name, std::string_view value) {
  *head += name;
  *head += HeaderValue(value);
  *head += "\r\n";
}

// The ExtraHeader text as the operator wrote it (its "\r\n" already line breaks), ended by a
// line break when it has none, so the empty line that follows still ends the head.
void AddExtraHeader(std::string* head, const std::string& extra) {
  if (extra.empty()) return;
  *head += extra;
  if (extra.size() < 2 || extra.compare(extra.size() - 2, 2, "\r\n") != 0) *head += "\r\n";
}

struct Identity {
  std::string userAgent;
  std::string profile;
};

// [ORLIX] HeaderUserAgent and HeaderProfile; over WSP the HTTP handset's defaults give way to
// the WAP handset's, and a profile set empty sends none.
Identity RequestIdentity(bool udp) {
  Identity identity{HeaderValue(ReadGatewaySetting(kMmsUserAgentSetting).text),
                    HeaderValue(ReadGatewaySetting(kMmsProfileSetting).text)};
  if (udp) {
    if (identity.userAgent == kDefaultMmsUserAgent) identity.userAgent = kDefaultWspUserAgent;
    if (identity.profile == kDefaultMmsProfile) identity.profile = kDefaultWspProfile;
  }
  return identity;
}

std::string IdentityLines(const Identity& identity) {
  std::string lines;
  if (!identity.userAgent.empty()) AddLine(&lines, "User-Agent: ", identity.userAgent);
  if (!identity.profile.empty()) AddLine(&lines, "x-wap-profile: ", identity.profile);
  return lines;
}

std::string AuthorizationLine(const VaspRouteSettings& s) {
  if (s.userName.empty()) return {};
  return "Authorization: Basic " + Base64EncodeString(s.userName + ":" + s.password) + "\r\n";
}

// The head for the debug log: the Authorization line keeps its name, never its value.
std::string LoggedHead(const std::string& head, const std::string& authorization) {
  std::string logged = head;
  if (!authorization.empty()) {
    const size_t at = logged.find(authorization);
    if (at != std::string::npos) logged.replace(at, authorization.size(), "Authorization: Basic ********\r\n");
  }
  return logged;
}

void DebugText(const std::string& text) { WriteDebugLog(kTag, EscapeLineValue(text).c_str()); }

// A request head on the debug log, a line each (the operator's ExtraHeader may hold any bytes).
void DebugHead(const std::string& head) {
  size_t at = 0;
  for (size_t end; (end = head.find("\r\n", at)) != std::string::npos && end > at; at = end + 2) {
    DebugText(head.substr(at, end - at));
  }
}

void ConnectionError(VaspWorkerState& worker, VaspQueuedFile& entry, std::string text) {
  if (text.size() > kLastErrorTextMax) text.resize(kLastErrorTextMax);
  entry.lastErrorText = text;
  DebugText(text);
  ++worker.connectErrorCount;
}

const volatile int* RelayStopFlag() {
  // The modem arbiter polls the flag while it waits; the atomic int is read as a plain int.
  return reinterpret_cast<const volatile int*>(&g_Gateway.stopFlag);
}

void HangUp(const Mm1WapCalls& wap, VaspWorkerState& worker, const char* mark) {
  if (worker.dialUpEntry.empty()) return;
  const std::string suffix = mark[0] != '\0' ? std::string(" (") + mark + ")" : std::string();
  const std::string profile = EscapeLineValue(worker.dialUpEntry);
  WriteDebugLogF(kTag, "Before WSPRasHangUp%s - %s", suffix.c_str(), profile.c_str());
  if (wap.rasHangUp != nullptr) wap.rasHangUp(worker.dialUpEntry.c_str());
  WriteDebugLogF(kTag, "After WSPRasHangUp%s - %s", suffix.c_str(), profile.c_str());
  worker.dialUpEntry.clear();
}

void ReleaseModem(const Mm1WapCalls& wap, VaspWorkerState& worker) {
  if (worker.modemHandle == 0) return;
  const std::string modem = EscapeLineValue(worker.modemName);
  WriteDebugLogF(kTag, "Before ModemRelease - %s", modem.c_str());
  if (wap.modemRelease != nullptr) wap.modemRelease(worker.modemHandle);
  WriteDebugLogF(kTag, "After ModemRelease - %s", modem.c_str());
  worker.modemHandle = 0;
  worker.modemName.clear();
}

// The modem and the dial-up connection the route asks for. False when the batch ends as a
// connection error.
bool Dial(const Mm1WapCalls& wap, VaspWorkerState& worker, VaspQueuedFile& entry) {
  const VaspRouteSettings& s = worker.settings;
  const std::string modem = EscapeLineValue(s.useModem);
  if (!s.useModem.empty()) {
    if (worker.modemHandle != 0 && (worker.dialUpEntry != s.dialUpProfile || worker.modemName != s.useModem)) {
      HangUp(wap, worker, "#1");
      ReleaseModem(wap, worker);
    }
    if (worker.modemHandle == 0) {
      WriteDebugLogF(kTag, "Before ModemAllocate - %s", modem.c_str());
      const uintptr_t handle =
          wap.modemAllocate != nullptr ? wap.modemAllocate(s.useModem.c_str(), kModemWaitSeconds, RelayStopFlag()) : 0;
      WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", modem.c_str(), handle != 0 ? "OK" : "Failed");
      if (handle == 0) {
        ConnectionError(worker, entry, "Modem Busy - " + modem);
        return false;
      }
      worker.modemHandle = handle;
      worker.modemName = s.useModem;
    }
  }
  if (!worker.dialUpEntry.empty() && worker.dialUpEntry != s.dialUpProfile) HangUp(wap, worker, "#2");

  WriteDebugLogF(kTag, "Before WSPRasDial - %s", EscapeLineValue(s.dialUpProfile).c_str());
  const int result = wap.rasDial != nullptr ? wap.rasDial(s.dialUpProfile.c_str(), s.apn.c_str(), s.apnLogin.c_str(),
                                                          s.apnPass.c_str(), s.wapGatewayIp.c_str())
                                            : 2;
  if (result == 0) {
    WriteDebugLog(kTag, "After WSPRasDial - OK");
    worker.dialUpEntry = s.dialUpProfile;
    return true;
  }
  if (result == 1) {
    WriteDebugLog(kTag, "After WSPRasDial - failed to connect to WAP gateway");
    ConnectionError(worker, entry, "Unable to connect to WAP Gateway");
    return false;
  }
  WriteDebugLog(kTag, "After WSPRasDial - failed");
  std::string text = "Network connection failed";
  if (result >= kFirstRasError && result <= kLastRasError) {
    text += " -- RAS Error " + std::to_string(result) + " -- ";
    if (wap.rasErrorString != nullptr) {
      char reason[kLastErrorTextMax + 1] = "";
      wap.rasErrorString(static_cast<unsigned>(result), reason, sizeof(reason));
      reason[sizeof(reason) - 1] = '\0';
      text += HeaderValue(reason);
    }
  }
  ConnectionError(worker, entry, text);
  return false;
}

// "http://" + Server unless it names its scheme; the settings keep Server without it.
std::string RequestUrl(const VaspRouteSettings& s, const std::string& server) {
  if (server.find("://") != std::string::npos) return server;
  return (s.useTls ? "https://" : "http://") + server;
}

void CarryByWap(const Mm1WapCalls& wap, VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch,
                std::string_view pdu, Mm1Carriage* out) {
  const VaspRouteSettings& s = worker.settings;
  out->answer.path = Mm1Path::kWap;
  if (!s.dialUpProfile.empty() && !Dial(wap, worker, entry)) return;

  const bool tcp = s.wapGatewayIp.find(':') != std::string::npos;
  int socket = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (socket >= 0 && bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    close(socket);
    socket = -1;
  }
  if (socket < 0) {
    ConnectionError(worker, entry, "MM1 - general socket error");
    return;
  }

  const Identity identity = RequestIdentity(!tcp);
  const std::string identityLines = IdentityLines(identity);
  std::vector<unsigned char> session(kWspSessionSize, 0);
  if (wap.connect(&socket, s.wapGatewayIp.c_str(), identityLines.c_str(), session.data(), s.dialUpProfile.c_str()) ==
      0) {
    if (socket >= 0) close(socket);
    ConnectionError(worker, entry, "MM1 - unable to connect to WAP Gateway " + EscapeLineValue(s.wapGatewayIp));
    return;
  }
  worker.connectErrorCount = 0;
  out->connected = true;

  const std::string url = RequestUrl(s, batch.server);
  const std::string authorization = AuthorizationLine(s);
  std::string head = "POST " + HeaderValue(url) + " HTTP/1.1\r\n";
  head += authorization;
  head += "Content-Length: " + std::to_string(pdu.size()) + "\r\n";
  head += "Content-Type: application/vnd.wap.mms-message\r\n";
  head += "Accept: application/vnd.wap.mms-message\r\n";
  head += "Cache-Control: No-Cache\r\n";
  AddLine(&head, "Host: ", GetHostFromURL(url));
  head += identityLines;
  if (!s.senderOverride.empty()) AddLine(&head, "X-SarvoSMS-SenderOverride: ", s.senderOverride);
  AddExtraHeader(&head, s.extraHeader);
  head += "\r\n";
  DebugHead(LoggedHead(head, authorization));
  DumpPacketHex(kTag, pdu.data(), pdu.size());

  std::string request = head;
  request.append(pdu.data(), pdu.size());
  out->answer.requestLength = request.size();
  char* response = nullptr;
  unsigned responseLength = 0;
  if (wap.request(&socket, s.wapGatewayIp.c_str(), session.data(), request.data(),
                  static_cast<unsigned>(request.size()), &response, &responseLength, s.dialUpProfile.c_str()) != 0 &&
      response != nullptr) {
    out->answer.received = true;
    out->answer.bytes.assign(response, response + responseLength);
  }
  if (response != nullptr && wap.freeResponse != nullptr) wap.freeResponse(response);
  wap.disconnect(&socket, s.wapGatewayIp.c_str(), session.data(), s.dialUpProfile.c_str());
  if (socket >= 0) close(socket);
}

void CarryDirect(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch, std::string_view pdu,
                 Mm1Carriage* out) {
  const VaspRouteSettings& s = worker.settings;
  out->answer.path = Mm1Path::kDirect;
  out->companion = StartsWithNoCase(batch.server, "sarvosmsmodem_");

  std::string hostPart, host, path;
  uint16_t port = 0;
  SplitMM7ServerText(batch.server, s.useTls, &hostPart, &host, &port, &path);
  const int socket = IPV6OpenSocket(GetLocalIPAddress(), 0);
  if (socket < 0) {
    ConnectionError(worker, entry, "MM1 - general socket error");
    return;
  }
  if (IPV6ConnectToINetServer(socket, host.c_str(), port) != 0) {
    close(socket);
    ConnectionError(worker, entry, "MM1 - unable to connect to server " + EscapeLineValue(hostPart));
    return;
  }
  SetTCPNoDelay(socket);
  void* tls = nullptr;
  if (s.useTls) {
    // The request never leaves without the TLS its route asked for.
    std::string message;
    if (TlsUsable()) tls = TlsInitSession(socket, host, s.sslVerifyServer, &message);
    if (tls == nullptr) {
      if (!message.empty()) DebugText(message);
      close(socket);
      ConnectionError(worker, entry,
                      "MM1 - unable to negotiate SSL/TLS connection with server " + EscapeLineValue(hostPart));
      return;
    }
    WriteDebugLog(kTag, "SSL OK");
    if (!message.empty()) DebugText(message);
  }
  worker.connectErrorCount = 0;
  out->connected = true;

  const Identity identity = RequestIdentity(false);
  const std::string authorization = AuthorizationLine(s);
  std::string head = "POST /" + HeaderValue(path) + " HTTP/1.1\r\n";
  head += authorization;
  AddLine(&head, "Host: ", hostPart);
  head += "Content-Length: " + std::to_string(pdu.size()) + "\r\n";
  head += std::string("Content-Type: ") +
          (out->companion ? kMm1CompanionContentType : "application/vnd.wap.mms-message") + "\r\n";
  head += "Accept: application/vnd.wap.mms-message, */*\r\n";
  if (s.useCustomRecipHeaders) {
    for (size_t i = batch.first; i < batch.end && i < entry.recipientList.size(); ++i) {
      std::string recipient = entry.recipientList[i];
      const size_t type = recipient.find("/TYPE=");
      if (type != std::string::npos) recipient.resize(type);
      AddLine(&head, "X-MMS-RCPT-TO: ", recipient);
    }
    AddLine(&head, "X-MMS-Message-ID: ", entry.messageId);
  }
  head += IdentityLines(identity);
  if (!s.sarvosmsModemMmsUrl.empty()) AddLine(&head, "X-SarvoSMS-MMSURL: ", s.sarvosmsModemMmsUrl);
  if (!s.sarvosmsModemMmsProxy.empty()) AddLine(&head, "X-SarvoSMS-MMSProxy: ", s.sarvosmsModemMmsProxy);
  if (!s.senderOverride.empty()) AddLine(&head, "X-SarvoSMS-SenderOverride: ", s.senderOverride);
  AddExtraHeader(&head, s.extraHeader);
  head += "\r\n";
  DebugHead(LoggedHead(head, authorization));

  // One buffer that grows with the head, so long addresses never overflow it.
  std::string request = head;
  request.append(pdu.data(), pdu.size());
  out->answer.requestLength = pdu.size();
  if (out->companion) {
    ScrambleResponseBody(request.data(), head.size(), request.size(), hostPart, identity.userAgent);
  }
  const bool sent = SendData(socket, tls, request.data(), static_cast<unsigned>(request.size()));
  DumpPacketHex(kTag, request.data(), request.size());
  if (sent) {
    char* response = nullptr;
    const unsigned length = RelayHttpResponseWait(socket, tls, &response, false, s.httpTimeout);
    if (length > 0 && response != nullptr) {
      out->answer.received = true;
      out->answer.bytes.assign(response, response + length);
    }
    if (response != nullptr) GWfree(response);
  }
  TlsFreeSession(tls);
  CloseSocketGracefully(socket);
}

}  // namespace

const Mm1WapCalls* GetMm1WapCalls() {
  if (const Mm1WapCalls* installed = g_installed.load()) return installed->Bound() ? installed : nullptr;
  static const Mm1WapCalls bound = BindCalls();
  return bound.Bound() ? &bound : nullptr;
}

void InstallMm1WapCallsForTest(const Mm1WapCalls* calls) { g_installed.store(calls); }

Mm1Carriage CarryMm1Request(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch,
                            std::string_view pdu) {
  Mm1Carriage carriage;
  const Mm1WapCalls* wap = worker.settings.wapGatewayIp.empty() ? nullptr : GetMm1WapCalls();
  if (wap != nullptr) {
    CarryByWap(*wap, worker, entry, batch, pdu, &carriage);
  } else {
    CarryDirect(worker, entry, batch, pdu, &carriage);
  }
  return carriage;
}

bool Mm1ModemMayBeKept(VaspWorkerState& worker) {
  if (worker.modemHandle == 0) return true;
  const Mm1WapCalls* wap = GetMm1WapCalls();
  return wap == nullptr || wap->modemRequested == nullptr || wap->modemRequested(worker.modemHandle) == 0;
}

void GiveBackMm1Modem(VaspWorkerState& worker, const char* mark) {
  const Mm1WapCalls* wap = GetMm1WapCalls();
  if (worker.modemHandle == 0 || wap == nullptr) return;
  HangUp(*wap, worker, mark);
  ReleaseModem(*wap, worker);
}

void ReleaseMm1Modem(VaspWorkerState& worker) {
  if (worker.modemHandle == 0 && worker.dialUpEntry.empty()) return;  // nothing held: no module needed
  const Mm1WapCalls* wap = GetMm1WapCalls();
  if (wap == nullptr) return;
  GiveBackMm1Modem(worker, "#4");
  HangUp(*wap, worker, "");
}
