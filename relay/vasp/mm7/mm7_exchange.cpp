// The MM7 exchange: connection, request, answer and the settlement of the batch.
#include "relay/vasp/mm7/mm7_exchange.h"

#include <unistd.h>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/secret_mask.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/vasp/vasp_route_settings.h"

namespace {

constexpr const char* kMm7ExchangeTag = "ThreadProcessVASPQ";

std::string Bounded(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

void DebugLine(const std::string& text) { WriteDebugLog(kMm7ExchangeTag, EscapeLineValue(MaskSecrets(text)).c_str()); }

// The peer's answer on one debug line, its line breaks written as "\r" and "\n".
void DebugAnswer(std::string_view answer) {
  if (!answer.empty()) WriteDebugLog(kMm7ExchangeTag, EscapeLineValue(MaskSecrets(answer)).c_str());
}

std::string RouteId(const MM7ExchangeRoute& route) { return "VASP:" + route.name; }

}  // namespace

void CloseMM7Connection(KeptHttpConnection* connection, bool graceful) {
  if (connection->socket < 0) return;
  if (connection->tls != nullptr && TlsUsable()) TlsFreeSession(connection->tls);
  connection->tls = nullptr;
  if (graceful) {
    CloseSocketGracefully(connection->socket);
  } else {
    close(connection->socket);
  }
  connection->socket = -1;
  connection->target.clear();
}

namespace {

bool VerifyServer(TlsVerifyChoice choice) {
  if (choice == TlsVerifyChoice::kVerify) return true;
  if (choice == TlsVerifyChoice::kNoVerify) return false;
  return TlsVerifyServerDefault();
}

}  // namespace

std::string VaspConnectionTarget(const std::string& host, uint16_t port, bool tls, bool verify) {
  return KeptConnectionTarget({.host = host, .port = port, .tls = tls, .verified = tls && verify,
                               .via = {}, .account = {}});
}

bool ReuseKeptVaspConnection(bool useKeepAlive, const std::string& target, KeptHttpConnection* kept) {
  if (kept->socket < 0) return false;
  if (!useKeepAlive) {
    CloseMM7Connection(kept, true);
    return false;
  }
  if (kept->target != target) {
    WriteDebugLog(kMm7ExchangeTag, "closing keep-alive connection to the route's former server");
    CloseMM7Connection(kept, true);
    return false;
  }
  if (IsSocketConnected(kept->socket)) {
    WriteDebugLog(kMm7ExchangeTag, "Re-using keep-alive connection");
    return true;
  }
  WriteDebugLog(kMm7ExchangeTag, "Error Re-using keep-alive connection");
  CloseMM7Connection(kept, false);
  return false;
}

namespace {

bool IsMessageRequest(MM7RequestKind kind) {
  return kind == MM7RequestKind::kSubmitReq || kind == MM7RequestKind::kDeliverReq;
}

// Reuses the kept connection while its peer is there, else opens a new one. False when no
// connection could be made (counters and LastErrorText set).
bool Connect(const MM7ExchangeRoute& route, MM7RequestKind kind, const std::string& hostPort, const std::string& host,
             uint16_t port, MM7WorkerState* worker) {
  const std::string target = VaspConnectionTarget(host, port, route.tls, VerifyServer(route.verify));
  if (ReuseKeptVaspConnection(route.useKeepAlive, target, &worker->keepAlive)) {
    worker->reused = true;
    return true;
  }
  if (IsMessageRequest(kind)) WriteDebugLog(kMm7ExchangeTag, "Initiating new MM7 connection");
  return OpenMM7Connection(route, hostPort, host, port, false, worker);
}

void RemoveRecipient(MM7ExchangeBatch* batch, size_t index) {
  if (batch->removeRecipient && index < batch->recipientKeys.size()) batch->removeRecipient(batch->recipientKeys[index]);
}

const char* ReportEvent(MM7RequestKind kind) {
  return kind == MM7RequestKind::kReadReplyReq ? "MMSOUT-ReadReport" : "MMSOUT-DeliveryReport";
}

void SettleReportSent(const MM7ExchangeRoute& route, size_t size, MM7ExchangeBatch* batch, MM7WorkerState* worker) {
  worker->sendErrorCount = 0;
  worker->connectErrorCount = 0;
  worker->lastErrorText.clear();
  if (batch->recipients.empty()) return;
  RemoveRecipient(batch, 0);
  WriteActivityLogEntry(ReportEvent(batch->kind), RouteId(route).c_str(), batch->recipients[0].c_str(),
                        batch->senderBare.c_str(), "OK", batch->messageID.c_str(), static_cast<unsigned>(size));
  CountVASPOutQuota(route.name, 1, false);
  IncrementStatCounter(MMSOUT_VASP, 1);
  IncrementLinkCounter(route.name.c_str(), kLinkCounterSent, 1);
  ++worker->processedCount;
}

}  // namespace

void StoreMM7PeerMessageID(const MM7ExchangeBatch& batch, const std::string& peerId) {
  if (peerId.empty() || batch.messageID.empty()) return;
  using RemoteIdAdd = int (*)(const char*, const char*);
  if (BindSqlLibrary() != nullptr) {
    if (const auto add = ModuleEntryAs<RemoteIdAdd>(BoundModule::kVeldra, "sqlMMSRemoteIDAdd")) {
      add(peerId.c_str(), batch.messageID.c_str());
    }
  } else if (batch.deliveryReportAsked && batch.kind == MM7RequestKind::kSubmitReq) {
    AddMM7MessageIDTracking(peerId, batch.messageID);
  }
}

void SettleMM7Delivered(const MM7ExchangeRoute& route, size_t bodySize, MM7ExchangeBatch* batch, MM7WorkerState* worker) {
  const unsigned size = static_cast<unsigned>(bodySize);
  // The provider's delivery and read reports are taken for the messages its route carried.
  if (IsMessageRequest(batch->kind) && !AddCarrierTracking(route.name, batch->messageID)) {
    DebugLine("MM7 - unable to track the route of message " + batch->messageID);
  }
  for (size_t i = 0; i < batch->recipients.size(); ++i) {
    const std::string& recipient = batch->recipients[i];
    WriteActivityLogEntry("MMSOUT", RouteId(route).c_str(), batch->senderBare.c_str(), recipient.c_str(), "OK",
                          batch->messageID.c_str(), size);
    RemoveRecipient(batch, i);
    MMSAccountingMMSOut(batch->sender, recipient, batch->messageID, size, route.name, "");
  }
  const auto count = static_cast<unsigned>(batch->recipients.size());
  CountVASPOutQuota(route.name, count, false);
  IncrementStatCounter(MMSOUT_VASP, count);
  IncrementLinkCounter(route.name.c_str(), kLinkCounterSent, count);
  worker->sendErrorCount = 0;
  worker->lastErrorText.clear();
}

void SettleMM7Refused(const MM7ExchangeRoute& route, const MM7Refusal& refusal, MM7ExchangeBatch* batch,
                      MM7WorkerState* worker) {
  const auto size = static_cast<unsigned>(refusal.size);
  for (size_t i = 0; i < batch->recipients.size(); ++i) {
    const std::string& recipient = batch->recipients[i];
    std::string reported = recipient;
    if (!refusal.suffixOnlyWhenNotEmpty || !reported.empty()) reported += "/TYPE=PLMN";
    if (refusal.applicIDs) {
      GenerateEMailDeliveryReport(batch->sender, reported, batch->messageID, batch->subject, batch->replyApplicID,
                                  batch->applicID, "Rejected", refusal.reportText);
    } else {
      GenerateEMailDeliveryReport(batch->sender, reported, batch->messageID, "", "", "", "Rejected",
                                  refusal.reportText);
    }
    RemoveRecipient(batch, i);
    ++worker->processedCount;
    WriteActivityLogEntry("MMSOUT", RouteId(route).c_str(), batch->senderBare.c_str(), recipient.c_str(),
                          refusal.activityStatus.c_str(), batch->messageID.c_str(), size);
    MMSAccountingMMSOutFailed(batch->sender, recipient, batch->messageID, size, route.name, "");
    IncrementLinkCounter(route.name.c_str(), kLinkCounterFailed, 1);
  }
}

namespace {

// The answer to a SubmitReq or DeliverReq that came back with a 2xx status.
void SettleMessageAnswer(const MM7ExchangeRoute& route, const MM7Response& response, size_t bodySize,
                         MM7ExchangeBatch* batch, MM7WorkerState* worker) {
  MM7AnswerOutcome outcome =
      ClassifyMM7Answer(response, route.earlySchema, route.successStatusCodes, route.retryStatusCodes);
  switch (outcome.verdict) {
    case MM7Verdict::kDelivered:
      if (!outcome.peerMessageID.empty()) {
        WriteDebugLog(kMm7ExchangeTag, "MM7 - got MessageID");
        StoreMM7PeerMessageID(*batch, outcome.peerMessageID);
      } else {
        WriteDebugLog(kMm7ExchangeTag, "MM7 - got status OK (1000)");
      }
      ++worker->processedCount;
      SettleMM7Delivered(route, bodySize, batch, worker);
      return;
    case MM7Verdict::kSingleRecipientOnly:
      // Written straight into the route's file; the workers take it at their next reload.
      if (!WriteVaspRouteKey(route.name, "MaxRecips", "1")) DebugLine("MM7 - unable to write MaxRecips=1 for " + route.name);
      worker->lastErrorText = outcome.lastErrorText;
      DebugLine(worker->lastErrorText);
      ++worker->sendErrorCount;
      return;
    case MM7Verdict::kRetryLater:
      worker->lastErrorText = outcome.lastErrorText;
      ++worker->sendErrorCount;
      return;
    case MM7Verdict::kRefused: {
      worker->lastErrorText = outcome.lastErrorText;
      MM7Refusal refusal;
      refusal.reportText = outcome.reportText;
      refusal.activityStatus = outcome.lastErrorText;
      refusal.size = bodySize;
      SettleMM7Refused(route, refusal, batch, worker);
      worker->sendErrorCount = 0;
      worker->lastErrorText.clear();
      return;
    }
  }
}

// Closes the connection unless it may serve the next batch.
void EndExchange(const MM7ExchangeRoute& route, MM7WorkerState* worker) {
  if (worker->keepAlive.socket < 0) return;
  if (!route.useKeepAlive || worker->closeRequested || !IsSocketConnected(worker->keepAlive.socket))
    CloseMM7Connection(&worker->keepAlive, true);
}

}  // namespace

bool OpenMM7Connection(const MM7ExchangeRoute& route, const std::string& hostPort, const std::string& host,
                       uint16_t port, bool tlsFailureIsSendError, MM7WorkerState* worker) {
  const int socket = IPV6OpenSocket(GetLocalIPAddress(), 0);
  if (socket < 0) {
    worker->lastErrorText = "MM7 - general socket error";
    DebugLine(worker->lastErrorText);
    ++worker->connectErrorCount;
    return false;
  }
  if (IPV6ConnectToINetServer(socket, host.c_str(), port) != 0) {
    worker->lastErrorText = Bounded("MM7 - unable to connect to server " + EscapeLineValue(hostPort), kMM7LastErrorTextMax);
    DebugLine(worker->lastErrorText);
    ++worker->connectErrorCount;
    close(socket);
    return false;
  }
  SetTCPNoDelay(socket);
  void* tls = nullptr;
  if (route.tls) {
    // The request never leaves without the TLS its route asked for.
    std::string message;
    if (TlsUsable()) tls = TlsInitSession(socket, host, VerifyServer(route.verify), &message);
    if (tls == nullptr) {
      if (!message.empty()) DebugLine(message);
      worker->lastErrorText =
          Bounded("MM7 - unable to negotiate SSL/TLS connection with server " + EscapeLineValue(hostPort),
                  kMM7LastErrorTextMax);
      DebugLine(worker->lastErrorText);
      if (tlsFailureIsSendError) {
        ++worker->sendErrorCount;
      } else {
        ++worker->connectErrorCount;
      }
      close(socket);
      return false;
    }
    WriteDebugLog(kMm7ExchangeTag, "SSL OK");
    if (!message.empty()) DebugLine(message);
  }
  worker->keepAlive.socket = socket;
  worker->keepAlive.tls = tls;
  worker->keepAlive.target = VaspConnectionTarget(host, port, route.tls, VerifyServer(route.verify));
  return true;
}

void SettleMM7BatchDelivered(const MM7ExchangeRoute& route, size_t size, MM7ExchangeBatch* batch,
                             MM7WorkerState* worker) {
  SettleMM7Delivered(route, size, batch, worker);
}

void SettleMM7BatchRefused(const MM7ExchangeRoute& route, const std::string& reportText,
                           const std::string& activityStatus, size_t size, MM7ExchangeBatch* batch,
                           MM7WorkerState* worker) {
  MM7Refusal refusal;
  refusal.reportText = reportText;
  refusal.activityStatus = activityStatus;
  refusal.size = size;
  SettleMM7Refused(route, refusal, batch, worker);
}

void SplitMM7ServerText(std::string_view serverText, bool tls, std::string* hostPort, std::string* host,
                        uint16_t* port, std::string* path) {
  size_t cut = serverText.find('/');
  if (cut == std::string_view::npos) cut = serverText.find('\\');
  *hostPort = std::string(serverText.substr(0, cut));
  *path = cut == std::string_view::npos ? std::string() : std::string(serverText.substr(cut + 1));
  *port = 0;
  ParseHostAndPort(*hostPort, host, port, tls);
  if (*port == 0) *port = tls ? 443 : 80;
}

void ExchangeMM7Request(const MM7ExchangeRoute& route, const MM7ExchangeRequest& request, MM7ExchangeBatch* batch,
                        MM7WorkerState* worker, const MM7SaveChallenge& saveChallenge) {
  std::string hostPort, host, path;
  uint16_t port = 0;
  SplitMM7ServerText(route.serverText, route.tls, &hostPort, &host, &port, &path);
  bool digestRetried = false;
  for (;;) {
    if (!Connect(route, batch->kind, hostPort, host, port, worker)) return;
    const std::string head = request.buildHead ? request.buildHead() : std::string();
    // A broken connection shows as a missing answer; the send results are not needed.
    SendData(worker->keepAlive.socket, worker->keepAlive.tls, head.data(), static_cast<unsigned>(head.size()));
    if (!request.body.empty())
      SendData(worker->keepAlive.socket, worker->keepAlive.tls, request.body.data(),
               static_cast<unsigned>(request.body.size()));
    char* buffer = nullptr;
    const unsigned length = RelayHttpResponseWait(worker->keepAlive.socket, worker->keepAlive.tls, &buffer, false,
                                                  route.httpTimeoutSeconds);
    if (length == 0 || buffer == nullptr) {
      if (buffer != nullptr) GWfree(buffer);
      worker->lastErrorText = "MM7 - timeout waiting for response";
      DebugLine(worker->lastErrorText);
      worker->connectErrorCount = 0;
      ++worker->sendErrorCount;
      // A late answer on this connection would be read as the answer to the next request.
      CloseMM7Connection(&worker->keepAlive, false);
      return;
    }
    const std::string answer(buffer, length);
    GWfree(buffer);
    const MM7Response response = ParseMM7Response(answer);
    if (response.closeRequested) worker->closeRequested = true;

    if (response.challenge) {
      worker->lastErrorText = "MM7 - got authorization failure";
      DebugLine(worker->lastErrorText);
      DebugAnswer(answer);
      if (!digestRetried && saveChallenge && StartsWithNoCase(response.challengeText, "Digest") &&
          saveChallenge(route.name, response.proxyChallenge, response.challengeText)) {
        digestRetried = true;
        CloseMM7Connection(&worker->keepAlive, true);
        continue;
      }
      if (saveChallenge) saveChallenge(route.name, false, "");
      ++worker->connectErrorCount;
      EndExchange(route, worker);
      return;
    }
    if (!response.success) {
      worker->lastErrorText =
          Bounded("MM7 - got unknown response - HTTP status - " + response.status, kMM7LastErrorTextMax);
      DebugLine(worker->lastErrorText);
      DebugAnswer(answer);
      worker->connectErrorCount = 0;
      ++worker->sendErrorCount;
      EndExchange(route, worker);
      return;
    }
    worker->connectErrorCount = 0;
    WriteDebugLog(kMm7ExchangeTag, "MM7 - got http ok response");
    DebugAnswer(answer);
    if (IsMessageRequest(batch->kind)) {
      SettleMessageAnswer(route, response, request.body.size(), batch, worker);
    } else {
      SettleReportSent(route, request.body.size(), batch, worker);
    }
    EndExchange(route, worker);
    return;
  }
}

void DropMM7Report(const MM7ExchangeRoute& route, MM7ExchangeBatch* batch, MM7WorkerState* worker) {
  if (batch->recipients.empty()) return;
  RemoveRecipient(batch, 0);
  ++worker->processedCount;
  WriteActivityLogEntry(ReportEvent(batch->kind), RouteId(route).c_str(), batch->senderBare.c_str(),
                        batch->recipients[0].c_str(), "FAILED", batch->messageID.c_str(), 16);
}

void RefuseMM7InvalidFormat(const MM7ExchangeRoute& route, MM7ExchangeBatch* batch, MM7WorkerState* worker) {
  MM7Refusal refusal;
  refusal.suffixOnlyWhenNotEmpty = true;
  refusal.applicIDs = false;
  refusal.reportText = "Invalid Message Format";
  refusal.activityStatus = "FAILED";
  refusal.size = batch->storedSize;
  SettleMM7Refused(route, refusal, batch, worker);
}
