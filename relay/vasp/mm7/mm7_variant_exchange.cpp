// The exchange the MM7 dialect branches and the script post share.
#include "relay/vasp/mm7/mm7_variant_exchange.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/mime.h"
#include "platform/clock/clock.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/vasp/mem_ini.h"

namespace {

constexpr const char* kMm7VariantExchangeTag = "ThreadProcessVASPQ";

// The log masks secrets line by line and escapes line breaks itself; escaping first would let
// the mask of an Authorization value run to the end of the text.
void Mm7VariantExchangeDebugLine(std::string_view text) { WriteDebugLog(kMm7VariantExchangeTag, std::string(text).c_str()); }

// The status line after its first word, cut at its first control byte.
std::string StatusRest(std::string_view answer) {
  const size_t end = answer.find_first_of("\r\n");
  std::string_view line = answer.substr(0, end);
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {};
  line.remove_prefix(blank);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::string rest;
  for (char c : line) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) break;
    rest += c;
  }
  return rest;
}

bool IsSuccessStatus(std::string_view answer) {
  if (answer.size() < 5 || strncasecmp(answer.data(), "HTTP/", 5) != 0) return false;
  const std::string rest = StatusRest(answer);
  return !rest.empty() && rest[0] == '2';
}

}  // namespace

bool CutServerScheme(std::string* server) {
  bool tls = false;
  for (const char* scheme : {"https://", "http://"}) {
    const std::string_view prefix(scheme);
    if (server->size() >= prefix.size() && strncasecmp(server->c_str(), scheme, prefix.size()) == 0) {
      if (prefix.size() == 8) tls = true;
      server->erase(0, prefix.size());
    }
  }
  return tls;
}

MM7ExchangeBatch MM7BatchOf(VaspQueuedFile& entry, const VaspBatch& vaspBatch) {
  MM7ExchangeBatch batch;
  batch.messageID = entry.messageId;
  batch.sender = entry.senderAddress;
  batch.senderBare = entry.senderBare;
  const size_t end = std::min(vaspBatch.end, entry.recipientList.size());
  for (size_t i = vaspBatch.first; i < end; ++i) {
    batch.recipients.push_back(entry.recipientList[i]);
    batch.recipientKeys.push_back(i < entry.recipientKeyList.size() ? entry.recipientKeyList[i] : std::string());
  }
  batch.storedSize = entry.message.size();
  batch.removeRecipient = [&entry](const std::string& key) { MemIniSetString("Recipients", key, "", &entry.ini); };
  return batch;
}

MM7ExchangeRoute MM7ExchangeRouteFor(const std::string& routeName, const VaspRouteSettings& settings,
                                     const std::string& server) {
  MM7ExchangeRoute r;
  r.name = routeName;
  r.serverText = server;
  r.tls = CutServerScheme(&r.serverText) || settings.useTls;
  r.verify = settings.sslVerifyServer ? TlsVerifyChoice::kVerify : TlsVerifyChoice::kNoVerify;
  r.useKeepAlive = settings.useKeepAlive;
  r.httpTimeoutSeconds = settings.httpTimeout == 0 ? 600 : settings.httpTimeout;
  r.retryStatusCodes = settings.retryStatusCodes;
  r.successStatusCodes = settings.successStatusCodes;
  r.earlySchema = settings.schema10or11;
  return r;
}

MM7VariantCall BeginMM7VariantBatch(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& vaspBatch) {
  MM7VariantCall call;
  call.route = MM7ExchangeRouteFor(worker.routeName, worker.settings, vaspBatch.server);
  call.route.useKeepAlive = false;
  call.report = IsMmsReportType(entry.messageType);
  call.batch = MM7BatchOf(entry, vaspBatch);
  call.batch.kind = call.report ? MM7RequestKind::kDeliveryReportReq : MM7RequestKind::kSubmitReq;
  call.state.connectErrorCount = worker.connectErrorCount;
  call.state.sendErrorCount = worker.sendErrorCount;
  call.state.processedCount = worker.processedCount;
  call.state.lastErrorText = entry.lastErrorText;
  // A connection kept open by an earlier branch of this route is not used by these peers.
  if (worker.keepAlive.socket >= 0) CloseMM7Connection(&worker.keepAlive, true);
  return call;
}

void EndMM7VariantBatch(const MM7VariantCall& call, VaspWorkerState& worker, VaspQueuedFile& entry) {
  worker.connectErrorCount = call.state.connectErrorCount;
  worker.sendErrorCount = call.state.sendErrorCount;
  worker.processedCount = call.state.processedCount;
  entry.lastErrorText = call.state.lastErrorText;
  if (!call.batch.subject.empty()) entry.subject = call.batch.subject;
}

void DropMM7VariantReport(MM7VariantCall* call) {
  MM7ExchangeBatch& batch = call->batch;
  batch.kind = MM7RequestKind::kDeliveryReportReq;
  DropMM7Report(call->route, &batch, &call->state);
}

std::string MM7VariantBasicAuthLine(std::string_view userName, std::string_view password) {
  if (userName.empty()) return {};
  std::string credentials(userName);
  credentials += ':';
  credentials += password;
  return "Authorization: Basic " + Base64EncodeString(credentials) + "\r\n";
}

std::string MM7VariantHeadEnd(std::string_view extraHeader) {
  std::string head = "Connection: close\r\n";
  std::string extra(extraHeader);
  // An empty line would end the head early and turn the rest into body.
  while (!extra.empty() && (extra.back() == '\r' || extra.back() == '\n')) extra.pop_back();
  size_t blank;
  while ((blank = extra.find("\r\n\r\n")) != std::string::npos) extra.erase(blank, 2);
  while ((blank = extra.find("\n\n")) != std::string::npos) extra.erase(blank, 1);
  if (!extra.empty()) head += extra + "\r\n";
  head += "\r\n";
  return head;
}

bool ExchangeMM7VariantRequest(const MM7ExchangeRoute& route, std::string_view head, std::string_view body,
                               MM7WorkerState* state, std::string* answer, const MM7VariantExchangeOptions& options) {
  answer->clear();
  std::string hostPort, host, path;
  uint16_t port = 0;
  SplitMM7ServerText(route.serverText, route.tls, &hostPort, &host, &port, &path);
  if (state->keepAlive.socket >= 0) CloseMM7Connection(&state->keepAlive, true);
  if (!OpenMM7Connection(route, hostPort, host, port, options.tlsFailureIsSendError, state)) return false;
  state->connectErrorCount = 0;

  // The debug log sees the whole request; MaskSecrets hides the Authorization value.
  Mm7VariantExchangeDebugLine(std::string(head) + std::string(body));
  KeptHttpConnection& connection = state->keepAlive;
  // A broken connection shows as a missing answer; the send results are not needed.
  SendData(connection.socket, connection.tls, head.data(), static_cast<unsigned>(head.size()));
  if (!body.empty()) SendData(connection.socket, connection.tls, body.data(), static_cast<unsigned>(body.size()));
  char* buffer = nullptr;
  const unsigned length =
      RelayHttpResponseWait(connection.socket, connection.tls, &buffer, false, route.httpTimeoutSeconds);
  if (length > 0 && buffer != nullptr) answer->assign(buffer, length);
  if (buffer != nullptr) GWfree(buffer);
  // A peer that never answered would not close its side either: no wait for it.
  CloseMM7Connection(&connection, !answer->empty());

  if (answer->empty()) {
    state->lastErrorText = "MM7 - timeout waiting for response";
    Mm7VariantExchangeDebugLine(state->lastErrorText);
    ++state->sendErrorCount;
    return false;
  }
  if (!IsSuccessStatus(*answer)) {
    std::string text = options.unknownStatusPrefix + StatusRest(*answer);
    if (text.size() > kMM7LastErrorTextMax) text.resize(kMM7LastErrorTextMax);
    state->lastErrorText = text;
    Mm7VariantExchangeDebugLine(state->lastErrorText);
    Mm7VariantExchangeDebugLine(*answer);
    ++state->sendErrorCount;
    answer->clear();
    return false;
  }
  WriteDebugLog(kMm7VariantExchangeTag, "MM7 - got http ok response");
  Mm7VariantExchangeDebugLine(*answer);
  return true;
}

void SettleMM7VariantDelivered(MM7VariantCall* call, std::string_view peerMessageID, size_t bodySize) {
  if (!peerMessageID.empty()) {
    WriteDebugLog(kMm7VariantExchangeTag, "MM7 - got MessageID");
    StoreMM7PeerMessageID(call->batch, std::string(peerMessageID));
  }
  ++call->state.processedCount;
  SettleMM7Delivered(call->route, bodySize, &call->batch, &call->state);
  call->state.sendErrorCount = 0;
}

void SettleMM7VariantRefused(MM7VariantCall* call, std::string_view reportText, std::string_view activityStatus,
                             size_t bodySize) {
  MM7Refusal refusal;
  refusal.applicIDs = false;
  refusal.reportText = std::string(reportText.substr(0, kMM7ReportTextMax));
  refusal.activityStatus = std::string(activityStatus);
  refusal.size = bodySize;
  SettleMM7Refused(call->route, refusal, &call->batch, &call->state);
  call->state.sendErrorCount = 0;
}

void SettleMM7VariantSingleRecipient(MM7VariantCall* call, std::string_view lastErrorText) {
  // Written straight into the route's file; the workers take it at their next reload.
  if (!WriteVaspRouteKey(call->route.name, "MaxRecips", "1"))
    Mm7VariantExchangeDebugLine("MM7 - unable to write MaxRecips=1 for " + call->route.name);
  call->state.lastErrorText = std::string(lastErrorText.substr(0, kMM7LastErrorTextMax));
  Mm7VariantExchangeDebugLine(call->state.lastErrorText);
  ++call->state.sendErrorCount;
}

std::string NewMM7VariantTransactionId() {
  LocalTime now;
  GetLocalTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u-%08X@", now.year, now.month, now.day, now.hour, now.minute,
                now.second, GetNextRandomId());
  return text + GetMMSHostName();
}

void RecordMM7VariantBuildFailure(MM7BuildResult result, MM7VariantCall* call) {
  if (result == MM7BuildResult::kBuilt) return;
  if (result == MM7BuildResult::kInvalidMessageFormat) {
    RefuseMM7InvalidFormat(call->route, &call->batch, &call->state);
    return;
  }
  call->state.lastErrorText = MM7BuildResultText(result);
  WriteDebugLog(kMm7VariantExchangeTag, call->state.lastErrorText.c_str());
  ++call->state.connectErrorCount;
}
