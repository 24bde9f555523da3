// The EAIF branch: PDUs, request head, answer reading, the connection and the settlement.
#include "relay/vasp/eaif/eaif_out.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/accounting/link_counters.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/secret_mask.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/mm7/mm7_response.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/recipient_headers.h"
#include "relay/vasp/vasp_worker_state.h"

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr size_t kSenderAddressMax = 149;
constexpr char kEaifOutMmsContentType[] = "application/vnd.wap.mms-message";

// MMS header fields.
constexpr unsigned char kFieldContentType = 0x84;
constexpr unsigned char kFieldDate = 0x85;
constexpr unsigned char kFieldDeliveryReport = 0x86;
constexpr unsigned char kFieldDeliveryTime = 0x87;
constexpr unsigned char kFieldExpiry = 0x88;
constexpr unsigned char kFieldFrom = 0x89;
constexpr unsigned char kFieldMessageClass = 0x8A;
constexpr unsigned char kEaifOutFieldMessageId = 0x8B;
constexpr unsigned char kEaifOutFieldMessageType = 0x8C;
constexpr unsigned char kFieldVersion = 0x8D;
constexpr unsigned char kFieldPriority = 0x8F;
constexpr unsigned char kFieldReadReply = 0x90;
constexpr unsigned char kFieldStatus = 0x95;
constexpr unsigned char kFieldSubject = 0x96;
constexpr unsigned char kFieldTo = 0x97;
constexpr unsigned char kEaifOutFieldTransactionId = 0x98;
constexpr unsigned char kVersion10 = 0x90;
constexpr unsigned char kYes = 0x80;

using Bytes = std::vector<unsigned char>;

void AppendText(Bytes* out, std::string_view text) {
  // A zero inside would end the text early and shift every later field.
  for (char c : text) {
    if (c != '\0') out->push_back(static_cast<unsigned char>(c));
  }
  out->push_back(0);
}

void AppendTransactionId(Bytes* out) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", GetNextRandomId());
  out->push_back(kEaifOutFieldTransactionId);
  AppendText(out, id);
}

// A copy of the whole field (code octet first) when the queued PDU has it.
bool CopyField(std::span<const unsigned char> pdu, unsigned char code, Bytes* out, Bytes* scratch) {
  size_t length = 0;
  if (pdu.empty() || !FindWSPHeaderField(pdu.data(), pdu.size(), code, scratch->data(), length, scratch->size()) ||
      length < 2) {
    return false;
  }
  out->insert(out->end(), scratch->begin(), scratch->begin() + static_cast<long>(length));
  return true;
}

// The offset of the Content-Type field's code octet; the size when there is none.
size_t ContentTypeOffset(std::span<const unsigned char> pdu) {
  const unsigned char* cursor = pdu.data();
  const unsigned char* end = pdu.data() + pdu.size();
  while (cursor < end && *cursor != kFieldContentType) {
    // A well-known field is its code octet and value; an application field its name and value.
    cursor = (*cursor & 0x80) ? cursor + 1 : SkipWSPFieldValue(cursor, end);
    cursor = SkipWSPFieldValue(cursor, end);
  }
  return cursor < end ? static_cast<size_t>(cursor - pdu.data()) : pdu.size();
}

// A header value that came from a file or a peer, on one line whatever it holds.
std::string HeaderValue(std::string_view value) { return RemoveControlBytes(value); }

void DebugLine(const std::string& text) { WriteDebugLog(kTag, EscapeLineValue(MaskSecrets(text)).c_str()); }

std::string EaifOutBounded(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace

std::string EAIFPlmnAddress(std::string_view address) {
  std::string text(address);
  if (!text.empty() && text.find('@') == std::string::npos && FindNoCase(text.c_str(), "/TYPE=") == nullptr)
    text += "/TYPE=PLMN";
  return text;
}

EAIFMessagePdu BuildEAIFMessagePdu(const EAIFMessageInput& input) {
  EAIFMessagePdu result;
  Bytes& out = result.bytes;
  Bytes scratch(input.pdu.size() + 1);
  out.reserve(input.pdu.size() + 4096);
  out.push_back(kEaifOutFieldMessageType);
  out.push_back(kMmsTypeSendReq);
  AppendTransactionId(&out);
  out.push_back(kFieldVersion);
  out.push_back(kVersion10);

  std::string from = input.sender;
  if (input.forceSenderAddress || from.empty()) {
    from = input.senderAddress.substr(0, kSenderAddressMax);
    from = EAIFPlmnAddress(from);
  }
  from.erase(std::remove(from.begin(), from.end(), '\0'), from.end());
  result.from = from;
  out.push_back(kFieldFrom);
  if (from.empty()) {
    out.insert(out.end(), {0x01, 0x81});  // Insert-address-token
  } else {
    const auto valueLength = static_cast<uint32_t>(from.size() + 2);
    if (valueLength <= 30) {
      out.push_back(static_cast<unsigned char>(valueLength));
    } else {
      out.push_back(0x1F);
      unsigned char uintvar[8];
      uint32_t position = 0;
      WSPEncodeUintvar(valueLength, uintvar, position);
      out.insert(out.end(), uintvar, uintvar + position);
    }
    out.push_back(0x80);  // Address-present-token
    AppendText(&out, from);
  }
  for (const std::string& recipient : input.recipients) {
    out.push_back(kFieldTo);
    AppendText(&out, EAIFPlmnAddress(recipient));
  }

  size_t length = 0;
  if (!input.pdu.empty() &&
      FindWSPHeaderField(input.pdu.data(), input.pdu.size(), kFieldSubject, scratch.data(), length, scratch.size()) &&
      length > 2) {
    out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<long>(length));
    bool found = false;
    result.subject = ReadStoredMmsSubject(input.pdu, &found);
  }
  for (unsigned char code : {kFieldMessageClass, kFieldExpiry, kFieldDeliveryTime, kFieldPriority}) {
    CopyField(input.pdu, code, &out, &scratch);
  }
  const size_t before = out.size();
  if (CopyField(input.pdu, kFieldDeliveryReport, &out, &scratch)) result.deliveryReportAsked = out[before + 1] == kYes;
  if (input.copyReadReply) CopyField(input.pdu, kFieldReadReply, &out, &scratch);

  const size_t contentType = ContentTypeOffset(input.pdu);
  if (contentType < input.pdu.size()) {
    // The field and the body after it, as they stand.
    out.insert(out.end(), input.pdu.begin() + static_cast<long>(contentType), input.pdu.end());
  } else {
    out.insert(out.end(), {kFieldContentType, 0xB3});  // application/vnd.wap.multipart.related
  }
  return result;
}

std::vector<unsigned char> BuildEAIFDeliveryReportPdu(std::span<const unsigned char> report,
                                                      std::string_view messageId, std::string_view sender) {
  Bytes out;
  Bytes scratch(report.size() + 1);
  out.reserve(report.size() + 4096);
  out.push_back(kEaifOutFieldMessageType);
  out.push_back(kMmsTypeDeliveryInd);
  AppendTransactionId(&out);
  out.push_back(kFieldVersion);
  out.push_back(kVersion10);
  out.push_back(kEaifOutFieldMessageId);
  AppendText(&out, messageId);
  out.push_back(kFieldTo);
  AppendText(&out, sender);
  CopyField(report, kFieldDate, &out, &scratch);
  if (!CopyField(report, kFieldStatus, &out, &scratch)) out.insert(out.end(), {kFieldStatus, 0x81});  // Retrieved
  return out;
}

std::string BuildEAIFRequestHead(const EAIFHeadInput& input, std::string* logged) {
  std::string head = "POST /" + HeaderValue(input.path) + " HTTP/1.1\r\n";
  std::string shown = head;
  if (!input.userName.empty()) {
    head += "Authorization: Basic " + Base64EncodeString(input.userName + ":" + input.password) + "\r\n";
    shown += "Authorization: Basic\r\n";
  }
  std::string rest = "Host: " + HeaderValue(input.host) + "\r\n";
  rest += "Content-Length: " + std::to_string(input.contentLength) + "\r\n";
  rest += std::string("Content-Type: ") + kEaifOutMmsContentType + "\r\n";
  if (!input.useKeepAlive) rest += "Connection: close\r\n";
  if (!input.report && input.reverseCharging) rest += "x-nokia-mmsc-charged-party: Recipient\r\n";
  if (input.report || input.deliverMode) {
    rest += "x-nokia-mmsc-version: 2.0\r\n";
    rest += input.report ? "x-nokia-mmsc-message-type: DeliveryReport\r\n"
                         : "x-nokia-mmsc-message-type: MultiMediaMessage\r\n";
    if (!input.from.empty()) rest += "x-nokia-mmsc-from: " + HeaderValue(input.from) + "\r\n";
    if (!input.messageId.empty()) rest += "x-nokia-mmsc-message-id: " + HeaderValue(input.messageId) + "\r\n";
    for (const std::string& recipient : input.recipients) {
      const std::string line = "x-nokia-mmsc-to: " + HeaderValue(EAIFPlmnAddress(recipient)) + "\r\n";
      // The head with this line and a terminating zero must stay below the limit; a shorter
      // later line may still fit.
      if (head.size() + rest.size() + line.size() + 1 < kEAIFHeadLimit) rest += line;
    }
  }
  rest += ExtraHeaderLines(input.extraHeader);
  rest += "\r\n";
  head += rest;
  if (logged != nullptr) *logged = shown + rest;
  return head;
}

namespace {

// Reuses the kept connection while its peer is there, else opens a new one. False when no
// connection could be made (counters and LastErrorText set).
bool Connect(const VaspRouteSettings& settings, bool tls, const std::string& hostPort, const std::string& host,
             uint16_t port, MM7WorkerState* state) {
  const std::string target = VaspConnectionTarget(host, port, tls, settings.sslVerifyServer);
  if (ReuseKeptVaspConnection(settings.useKeepAlive, target, &state->keepAlive)) {
    state->reused = true;
    state->connectErrorCount = 0;
    return true;
  }
  const int socket = IPV6OpenSocket(GetLocalIPAddress(), 0);
  if (socket < 0) {
    state->lastErrorText = "EAIF - general socket error";
    DebugLine(state->lastErrorText);
    ++state->connectErrorCount;
    return false;
  }
  if (IPV6ConnectToINetServer(socket, host.c_str(), port) != 0) {
    state->lastErrorText = EaifOutBounded("EAIF - unable to connect to server " + EscapeLineValue(hostPort), kMM7LastErrorTextMax);
    DebugLine(state->lastErrorText);
    ++state->connectErrorCount;
    close(socket);
    return false;
  }
  SetTCPNoDelay(socket);
  void* session = nullptr;
  if (tls) {
    // The post never leaves without the TLS its route asked for.
    std::string message;
    if (TlsUsable()) session = TlsInitSession(socket, host, settings.sslVerifyServer, &message);
    if (session == nullptr) {
      if (!message.empty()) DebugLine(message);
      state->lastErrorText = EaifOutBounded(
          "EAIF - unable to negotiate SSL/TLS connection with server " + EscapeLineValue(hostPort), kMM7LastErrorTextMax);
      DebugLine(state->lastErrorText);
      ++state->connectErrorCount;
      close(socket);
      return false;
    }
    WriteDebugLog(kTag, "SSL OK");
    if (!message.empty()) DebugLine(message);
  }
  state->keepAlive.socket = socket;
  state->keepAlive.tls = session;
  state->keepAlive.target = target;
  state->connectErrorCount = 0;
  return true;
}

// A delivery report the peer refused for good: it leaves the entry like a refused message,
// without a non-delivery report (a report is never answered by a report).
void SettleReportRefused(const MM7ExchangeRoute& route, const std::string& status, size_t size,
                         MM7ExchangeBatch* batch, MM7WorkerState* state) {
  for (size_t i = 0; i < batch->recipients.size(); ++i) {
    const std::string& recipient = batch->recipients[i];
    if (batch->removeRecipient && i < batch->recipientKeys.size()) batch->removeRecipient(batch->recipientKeys[i]);
    ++state->processedCount;
    WriteActivityLogEntry("MMSOUT", ("VASP:" + route.name).c_str(), batch->senderBare.c_str(), recipient.c_str(),
                          status.c_str(), batch->messageID.c_str(), static_cast<unsigned>(size));
    MMSAccountingMMSOutFailed(batch->sender, recipient, batch->messageID, static_cast<unsigned>(size), route.name, "");
    IncrementLinkCounter(route.name.c_str(), kLinkCounterFailed, 1);
  }
}

// Posts the PDU and settles the batch from the answer.
void Exchange(const VaspRouteSettings& settings, const MM7ExchangeRoute& route, bool report,
              const EAIFHeadInput& headInput, const Bytes& pdu, MM7ExchangeBatch* batch, MM7WorkerState* state) {
  std::string hostPort, host, path;
  uint16_t port = 0;
  SplitMM7ServerText(route.serverText, route.tls, &hostPort, &host, &port, &path);
  if (!Connect(settings, route.tls, hostPort, host, port, state)) return;

  EAIFHeadInput input = headInput;
  input.path = path;
  input.host = hostPort;
  input.contentLength = pdu.size();
  std::string logged;
  const std::string head = BuildEAIFRequestHead(input, &logged);
  DebugLine(logged);
  DumpPacketHex(kTag, logged.data(), logged.size());
  DumpPacketHex(kTag, pdu.data(), pdu.size());
  // A broken connection shows as a missing answer; the send results are not needed.
  SendData(state->keepAlive.socket, state->keepAlive.tls, head.data(), static_cast<unsigned>(head.size()));
  SendData(state->keepAlive.socket, state->keepAlive.tls, reinterpret_cast<const char*>(pdu.data()),
           static_cast<unsigned>(pdu.size()));
  char* buffer = nullptr;
  const unsigned length =
      RelayHttpResponseWait(state->keepAlive.socket, state->keepAlive.tls, &buffer, false, route.httpTimeoutSeconds);
  std::string answer;
  if (buffer != nullptr) {
    answer.assign(buffer, length);
    GWfree(buffer);
  }
  if (!answer.empty()) {
    DebugLine(answer);
    DumpPacketHex(kTag, answer.data(), answer.size());
  }
  const EAIFAnswer outcome = ReadEAIFAnswer(answer, report);
  for (const std::string& line : outcome.debugLines) DebugLine(line);
  const size_t size = pdu.size();
  switch (outcome.verdict) {
    case EAIFVerdict::kSent:
      StoreMM7PeerMessageID(*batch, outcome.peerMessageID);
      ++state->processedCount;
      SettleMM7BatchDelivered(route, size, batch, state);
      break;
    case EAIFVerdict::kRefused: {
      state->lastErrorText = outcome.lastErrorText;
      const std::string status = outcome.lastErrorText.empty() ? std::string("FAILED") : outcome.lastErrorText;
      if (report) {
        SettleReportRefused(route, status, size, batch, state);
      } else {
        SettleMM7BatchRefused(route, "Message Rejected by ORLIX", status, size, batch, state);
      }
      state->sendErrorCount = 0;
      state->lastErrorText.clear();
      break;
    }
    case EAIFVerdict::kRetry:
      state->lastErrorText = outcome.lastErrorText;
      ++state->sendErrorCount;
      if (report) state->connectErrorCount = 0;
      break;
  }
  if (answer.empty()) {
    // A late answer on this connection would be read as the answer to the next post.
    CloseMM7Connection(&state->keepAlive, false);
    return;
  }
  if (!settings.useKeepAlive || outcome.closeRequested || !IsSocketConnected(state->keepAlive.socket))
    CloseMM7Connection(&state->keepAlive, true);
}

}  // namespace

void SendVaspBatchEAIF(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& vaspBatch) {
  const VaspRouteSettings& settings = worker.settings;
  MM7ExchangeRoute route;
  route.name = worker.routeName;
  route.serverText = vaspBatch.server;
  route.tls = CutServerScheme(&route.serverText) || settings.useTls;
  route.useKeepAlive = settings.useKeepAlive;
  route.httpTimeoutSeconds = settings.httpTimeout == 0 ? 600 : settings.httpTimeout;

  MM7ExchangeBatch batch = MM7BatchOf(entry, vaspBatch);
  if (batch.recipients.empty()) return;

  MM7WorkerState state;
  state.keepAlive = worker.keepAlive;
  state.reused = entry.reusedKeepAlive;
  state.connectErrorCount = worker.connectErrorCount;
  state.sendErrorCount = worker.sendErrorCount;
  state.processedCount = worker.processedCount;
  state.lastErrorText = entry.lastErrorText;

  const bool isReport = IsMmsReportType(entry.messageType);
  const bool postReport = entry.messageType == kMmsTypeDeliveryInd && RelaySettings()->routeEaifDeliveryReport;
  const std::span<const unsigned char> stored(entry.message.data(), entry.message.size());
  EAIFHeadInput head;
  head.userName = settings.userName;
  head.password = settings.password;
  head.useKeepAlive = settings.useKeepAlive;
  head.deliverMode = settings.mm7DeliverReq;
  head.reverseCharging = IsTrueSetting(settings.reverseCharging);
  head.messageId = entry.messageId;
  head.recipients = batch.recipients;
  head.extraHeader = settings.extraHeader;

  try {
    if (isReport && !postReport) {
      // Read reports never go over EAIF; delivery reports only when the relay says so.
      MM7ExchangeBatch one = batch;
      one.kind = MM7RequestKind::kDeliveryReportReq;
      for (size_t i = 0; i < batch.recipients.size(); ++i) {
        one.recipients = {batch.recipients[i]};
        one.recipientKeys = {batch.recipientKeys[i]};
        DropMM7Report(route, &one, &state);
      }
    } else if (postReport) {
      batch.kind = MM7RequestKind::kDeliveryReportReq;
      batch.recipients.resize(1);
      batch.recipientKeys.resize(1);
      head.recipients.resize(1);
      head.report = true;
      head.from = entry.senderAddress;
      const Bytes pdu = BuildEAIFDeliveryReportPdu(stored, entry.messageId, entry.senderAddress);
      Exchange(settings, route, true, head, pdu, &batch, &state);
    } else {
      EAIFMessageInput input;
      input.pdu = stored;
      input.sender = entry.senderAddress;
      input.recipients = batch.recipients;
      input.forceSenderAddress = settings.forceSenderAddress;
      input.senderAddress = settings.senderAddress;
      input.copyReadReply = RelaySettings()->enableReadReceipt;
      const EAIFMessagePdu pdu = BuildEAIFMessagePdu(input);
      batch.kind = MM7RequestKind::kSubmitReq;  // the tracking index takes its ID when a report was asked
      batch.deliveryReportAsked = pdu.deliveryReportAsked;
      batch.subject = pdu.subject;
      if (settings.forceSenderAddress && settings.embedSenderAddress) {
        EmbedSenderAddress(entry.senderBare, &batch.subject);
      }
      entry.subject = batch.subject;
      head.from = pdu.from;
      Exchange(settings, route, false, head, pdu.bytes, &batch, &state);
    }
  } catch (const std::bad_alloc&) {
    // No room for the PDU: the batch waits for a later attempt.
    state.lastErrorText = "EAIF - not enough memory for the message";
    DebugLine(state.lastErrorText);
    ++state.connectErrorCount;
  }

  worker.keepAlive = state.keepAlive;
  entry.reusedKeepAlive = state.reused;
  worker.connectErrorCount = state.connectErrorCount;
  worker.sendErrorCount = state.sendErrorCount;
  worker.processedCount = state.processedCount;
  entry.lastErrorText = state.lastErrorText;
}
