// The MM1 branch's request and answer: the m-send-req built from the queued PDU and the
// route's settings, and the batch settled from the MMS centre's answer.
#include "relay/vasp/mm1/mm1_send_request.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/secret_mask.h"
#include "foundation/charset/charset.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/text/text_helpers.h"
#include "platform/ini/ini.h"
#include "platform/files/files.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/recipient_headers.h"

namespace {

constexpr const char* kMm1SendRequestTag = "ThreadProcessVASPQ";
constexpr size_t kSenderAddressMax = 149;
constexpr size_t kApplicIdMax = 99;
constexpr size_t kMm1SendRequestLastErrorTextMax = 500;
constexpr size_t kDeviceIdMax = 100;
constexpr size_t kMm1SendRequestHeaderValueSize = 1024;

// m-send-req and m-send-conf field codes.
constexpr unsigned char kBcc = 0x81;
constexpr unsigned char kCc = 0x82;
constexpr unsigned char kContentType = 0x84;
constexpr unsigned char kDeliveryReport = 0x86;
constexpr unsigned char kFrom = 0x89;
constexpr unsigned char kMessageId = 0x8B;
constexpr unsigned char kMessageType = 0x8C;
constexpr unsigned char kVersion = 0x8D;
constexpr unsigned char kResponseStatus = 0x92;
constexpr unsigned char kSubject = 0x96;
constexpr unsigned char kTo = 0x97;
constexpr unsigned char kTransactionId = 0x98;
constexpr unsigned char kApplicId = 0xB7;
constexpr unsigned char kReplyApplicId = 0xB8;

constexpr char kCompanionAnswerType[] = "application/x-sarvosms-inboundmessage-mms";
constexpr char kMmsMessageType[] = "application/vnd.wap.mms-message";
constexpr char kRejectedText[] = "Message Rejected by ORLIX";

void Debug(const std::string& text) { WriteDebugLog(kMm1SendRequestTag, EscapeLineValue(MaskSecrets(text)).c_str()); }

bool StartsWithNoCaseText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An address as it goes into a PDU field: control bytes (a zero would end the field early)
// left out.
std::string FieldText(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

bool HasTypeSuffix(std::string_view address) {
  return address.find('@') != std::string_view::npos || FindNoCase(std::string(address).c_str(), "/TYPE=") != nullptr;
}

std::string PlmnForm(std::string_view address) {
  std::string text = FieldText(address);
  if (!HasTypeSuffix(text)) text += "/TYPE=PLMN";
  return text;
}

// The address of a "TO:", "CC:" or "BCC:" entry with the given prefix; false for another.
bool HeaderEntryAddress(std::string_view entry, std::string_view prefix, std::string_view* address) {
  if (!StartsWithNoCaseText(entry, prefix)) return false;
  *address = entry.substr(prefix.size());
  return true;
}

// The queued PDU's header fields, read once.
class QueuedFields {
 public:
  explicit QueuedFields(const std::vector<unsigned char>& pdu) : pdu_(pdu), buffer_(pdu.size() + 1) {}

  // The whole field, code octet first; empty when absent.
  std::span<const unsigned char> Field(unsigned char code) {
    size_t length = 0;
    if (pdu_.empty() || !FindWSPHeaderField(pdu_.data(), pdu_.size(), code, buffer_.data(), length, buffer_.size()))
      return {};
    return std::span<const unsigned char>(buffer_.data(), length);
  }
  // A text value (0x20 to 0x7F first; a quote 0x7F skipped) up to its zero, at most max.
  std::string Text(unsigned char code, size_t max) {
    const std::span<const unsigned char> field = Field(code);
    if (field.size() < 2 || field[1] < 0x20) return {};
    size_t i = field[1] == 0x7F ? 2 : 1;
    std::string text;
    for (; i < field.size() && field[i] != 0 && text.size() < max; ++i) text += static_cast<char>(field[i]);
    return FieldText(text);
  }

 private:
  const std::vector<unsigned char>& pdu_;
  std::vector<unsigned char> buffer_;
};

// Offset of the first byte after the Content-Type field (the body), or npos when the PDU has
// no Content-Type; *fieldStart is where that field begins.
size_t BodyOffset(const std::vector<unsigned char>& pdu, size_t* fieldStart) {
  const unsigned char* begin = pdu.data();
  const unsigned char* end = begin + pdu.size();
  const unsigned char* cursor = begin;
  while (cursor < end) {
    const unsigned char* start = cursor;
    cursor = SkipWSPFieldValue(cursor, end);
    if (cursor < end) cursor = SkipWSPFieldValue(cursor, end);
    if (*start == kContentType) {
      *fieldStart = static_cast<size_t>(start - begin);
      return static_cast<size_t>(cursor - begin);
    }
  }
  return std::string::npos;
}

uint8_t VersionByte(std::string_view version) {
  if (version == "1.1") return 0x91;
  if (version == "1.2") return 0x92;
  if (version == "1.3") return 0x93;
  return 0x90;
}

void Append(std::vector<unsigned char>* pdu, std::span<const unsigned char> bytes) {
  pdu->insert(pdu->end(), bytes.begin(), bytes.end());
}

void AppendText(std::vector<unsigned char>* pdu, std::string_view text) {
  pdu->insert(pdu->end(), text.begin(), text.end());
  pdu->push_back(0);
}

void AppendFrom(std::vector<unsigned char>* pdu, const std::string& address, bool insertToken) {
  pdu->push_back(kFrom);
  if (address.empty() || insertToken) {
    pdu->push_back(0x01);
    pdu->push_back(0x81);
    return;
  }
  const size_t valueLength = address.size() + 2;
  if (valueLength <= 30) {
    pdu->push_back(static_cast<unsigned char>(valueLength));
  } else {
    unsigned char octets[5];
    uint32_t position = 0;
    WSPEncodeUintvar(static_cast<uint32_t>(valueLength), octets, position);
    pdu->push_back(0x1F);
    pdu->insert(pdu->end(), octets, octets + position);
  }
  pdu->push_back(0x80);
  AppendText(pdu, address);
}

void AppendSubject(std::vector<unsigned char>* pdu, const std::string& text) {
  pdu->push_back(kSubject);
  if (!HasNonASCII(text.c_str())) {
    AppendText(pdu, FieldText(text));
    return;
  }
  const std::vector<unsigned char> encoded = WSPEncodeHeaderText("=?UTF-8?Q?" + EncodedWordQText(text) + "?=");
  Append(pdu, encoded);
}

// The subject to write (false: none) by the route's rules.
bool ChooseSubject(const VaspRouteSettings& settings, const VaspQueuedFile& entry, std::string* subject) {
  bool found = false;
  std::string text = ReadStoredMmsSubject(std::span<const unsigned char>(entry.message.data(), entry.message.size()), &found);
  const bool embed = settings.forceSenderAddress && settings.embedSenderAddress;
  const bool write = found || settings.forceSubjectHeader || embed;
  if (!write) return false;
  if (text.empty()) text = GetTranslatedTextMultimediaMessage();
  if (embed) EmbedSenderAddress(entry.senderBare, &text);
  *subject = text;
  return true;
}

void AppendRecipients(const VaspWorkerState& worker, const VaspQueuedFile& entry, const VaspBatch& batch,
                      std::vector<unsigned char>* pdu) {
  const VaspRouteSettings& settings = worker.settings;
  if (settings.useCustomRecipHeaders && settings.wapGatewayIp.empty()) {
    // The batch travels in the request's own headers; the PDU keeps the message's To and Cc.
    for (const auto& [prefix, code] : {std::pair<std::string_view, unsigned char>{"TO:", kTo}, {"CC:", kCc}}) {
      for (const std::string& header : entry.headerRecipientList) {
        std::string_view address;
        if (!HeaderEntryAddress(header, prefix, &address) || address.empty()) continue;
        pdu->push_back(code);
        AppendText(pdu, PlmnForm(address));
      }
    }
    return;
  }
  const size_t end = std::min(batch.end, entry.recipientList.size());
  for (size_t i = batch.first; i < end; ++i) {
    const std::string address = PlmnForm(entry.recipientList[i]);
    unsigned char code = kBcc;
    if (!settings.forceBcc) {
      for (const auto& [prefix, fieldCode] : {std::pair<std::string_view, unsigned char>{"TO:", kTo}, {"CC:", kCc}}) {
        for (const std::string& header : entry.headerRecipientList) {
          std::string_view other;
          if (HeaderEntryAddress(header, prefix, &other) && EqualsNoCase(PlmnForm(other), address)) {
            code = fieldCode;
            break;
          }
        }
        if (code != kBcc) break;
      }
    }
    pdu->push_back(code);
    AppendText(pdu, address);
  }
}

void AppendCopiedFields(QueuedFields& fields, uint8_t version, std::vector<unsigned char>* pdu) {
  std::vector<unsigned char> codes = {0x8A, 0x88, 0x87, 0x8F, 0x94, 0x86};
  if (RelaySettings()->enableReadReceipt) codes.push_back(0x90);
  if (version >= 0x92) codes.insert(codes.end(), {0xA2, 0xA3, 0xA4});
  if (version >= 0x91) codes.insert(codes.end(), {0x9C, 0x9D, 0x9F, 0x9E});
  if (version >= 0x93) codes.insert(codes.end(), {0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC});
  for (unsigned char code : codes) {
    const std::span<const unsigned char> field = fields.Field(code);
    if (field.size() >= 2) Append(pdu, field);
  }
}

// The worker's records as the MM7 exchange's settlement takes them.
MM7ExchangeRoute RouteOf(const VaspWorkerState& worker) {
  MM7ExchangeRoute route;
  route.name = worker.routeName;
  return route;
}

MM7ExchangeBatch BatchOf(VaspQueuedFile& entry, const VaspBatch& vaspBatch, const Mm1SendRequest* request) {
  MM7ExchangeBatch batch = MM7BatchOf(entry, vaspBatch);
  batch.kind = IsMmsReportType(entry.messageType) ? MM7RequestKind::kDeliveryReportReq : MM7RequestKind::kSubmitReq;
  if (request != nullptr) {
    batch.deliveryReportAsked = request->deliveryReportAsked;
    batch.subject = request->subject;
    batch.applicID = request->applicId;
    batch.replyApplicID = request->replyApplicId;
  }
  return batch;
}

MM7WorkerState StateOf(const VaspWorkerState& worker, const VaspQueuedFile& entry) {
  MM7WorkerState state;
  state.connectErrorCount = worker.connectErrorCount;
  state.sendErrorCount = worker.sendErrorCount;
  state.processedCount = worker.processedCount;
  state.lastErrorText = entry.lastErrorText;
  return state;
}

void PutState(const MM7WorkerState& state, VaspWorkerState& worker, VaspQueuedFile& entry) {
  worker.connectErrorCount = state.connectErrorCount;
  worker.sendErrorCount = state.sendErrorCount;
  worker.processedCount = state.processedCount;
  entry.lastErrorText = state.lastErrorText;
}

// Address characters of a sender a companion device names: at most 100 of them.
std::string DeviceSender(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (out.size() >= kDeviceIdMax) break;
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("+-._@/=#*").find(c) != std::string_view::npos) out += c;
  }
  return out;
}

std::string Mm1SendRequestHeaderValue(const char* response, const char* name) {
  char value[kMm1SendRequestHeaderValueSize];
  value[0] = '\0';
  GetHttpHeaderValue(response, name, value, sizeof value);
  return value;
}

enum class Verdict { kSent, kRefused, kStays };

// The verdict of an m-send-conf body.
Verdict ReadSendConf(VaspWorkerState& worker, std::span<const unsigned char> body, const std::string& deviceId,
                     std::string* remoteId) {
  DumpPacketHex(kMm1SendRequestTag, body.data(), body.size());
  std::vector<unsigned char> conf(body.begin(), body.end());
  QueuedFields fields(conf);
  if (fields.Field(kMessageType).empty()) WriteDebugLog(kMm1SendRequestTag, "MM1 - no message type");
  if (fields.Field(kTransactionId).empty()) WriteDebugLog(kMm1SendRequestTag, "MM1 - no transaction id");
  const std::span<const unsigned char> status = fields.Field(kResponseStatus);
  if (status.size() >= 2 && status[1] != 0x80) {
    const unsigned char value = status[1];
    char line[64];
    std::snprintf(line, sizeof line, "MM1 - MMS Response Status indicates error %02X", value);
    WriteDebugLog(kMm1SendRequestTag, line);
    switch (value) {
      case 0x84:
      case 0xC1:
      case 0xE3:
        WriteDebugLog(kMm1SendRequestTag, "MM1 - MMS Response Status indicates unresolved sender");
        LearnMm1Sender(worker, deviceId);
        return Verdict::kStays;
      case 0x86:
      case 0xC0:
      case 0xC2:
      case 0xC3:
        WriteDebugLog(kMm1SendRequestTag, "MM1 - MMS Response Status indicates temporary problem");
        return Verdict::kStays;
      default:
        WriteDebugLog(kMm1SendRequestTag, "MM1 - MMS Response Status indicates error");
        return LearnMm1Sender(worker, deviceId) ? Verdict::kStays : Verdict::kRefused;
    }
  }
  *remoteId = fields.Text(kMessageId, kMm1SendRequestHeaderValueSize);
  if (remoteId->empty()) WriteDebugLog(kMm1SendRequestTag, "MM1 - no message id in response");
  return Verdict::kSent;
}

// The verdict of a 2xx answer; body is the answer's body inside response.
Verdict ReadOkAnswer(VaspWorkerState& worker, Mm1Answer& answer, std::string& response, size_t bodyStart,
                     std::string* remoteId) {
  WriteDebugLog(kMm1SendRequestTag, "MM1 - got http ok response");
  char contentType[kMm1SendRequestHeaderValueSize];
  contentType[0] = '\0';
  const bool hasType = GetHttpHeaderValue(response.c_str(), "Content-Type:", contentType, sizeof contentType);
  const std::string deviceId = Mm1SendRequestHeaderValue(response.c_str(), "X-SarvoSMS-DeviceID:");
  const bool direct = answer.path == Mm1Path::kDirect;
  if (direct && StartsWithNoCaseText(contentType, kCompanionAnswerType)) {
    const std::string deviceName = Mm1SendRequestHeaderValue(response.c_str(), "X-SarvoSMS-DeviceName:");
    UnscrambleRequestBody(response.data(), bodyStart, response.size(), deviceId, deviceName);
    std::copy(response.begin() + static_cast<std::ptrdiff_t>(bodyStart), response.end(),
              answer.bytes.begin() + static_cast<std::ptrdiff_t>(bodyStart));
    std::snprintf(contentType, sizeof contentType, "%s", kMmsMessageType);
  }
  if (StartsWithNoCaseText(contentType, kMmsMessageType)) {
    const auto* body = reinterpret_cast<const unsigned char*>(response.data()) + bodyStart;
    return ReadSendConf(worker, std::span<const unsigned char>(body, response.size() - bodyStart), deviceId, remoteId);
  }
  if (!hasType && !direct) {
    WriteDebugLog(kMm1SendRequestTag, "MM1 - missing content type in response");
    return Verdict::kRefused;
  }
  *remoteId = Mm1SendRequestHeaderValue(response.c_str(), "X-Nokia-MMSC-Message-Id:");
  if (!direct) {
    if (!remoteId->empty()) return Verdict::kSent;
    WriteDebugLog(kMm1SendRequestTag, "MM1 - invalid content type in response or no message-id");
    return Verdict::kRefused;
  }
  char version[kMm1SendRequestHeaderValueSize];
  if (GetHttpHeaderValue(response.c_str(), "X-Nokia-MMSC-Version:", version, sizeof version)) {
    WriteDebugLog(kMm1SendRequestTag, "MM1 - no message id in response (warning only)");
    return Verdict::kSent;
  }
  WriteDebugLog(kMm1SendRequestTag, "MM1 - invalid content type in response");
  return Verdict::kRefused;
}

}  // namespace

std::string ChooseMm1SenderAddress(const VaspRouteSettings& settings, std::string_view entrySender) {
  std::string address = FieldText(entrySender);
  if (settings.forceSenderAddress || address.empty() || !settings.senderOverride.empty()) {
    address = FieldText(settings.senderOverride.empty() ? settings.senderAddress : settings.senderOverride);
    if (address.size() > kSenderAddressMax) address.resize(kSenderAddressMax);
    if (!address.empty() && !HasTypeSuffix(address)) address += "/TYPE=PLMN";
  }
  return address;
}

Mm1SendRequest BuildMm1SendRequest(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch) {
  Mm1SendRequest request;
  if (batch.first >= std::min(batch.end, entry.recipientList.size())) return request;

  if (IsMmsReportType(entry.messageType)) {
    // A handset sends no reports of other handsets' messages.
    MM7ExchangeBatch reportBatch = BatchOf(entry, batch, nullptr);
    MM7WorkerState state = StateOf(worker, entry);
    DropMM7Report(RouteOf(worker), &reportBatch, &state);
    PutState(state, worker, entry);
    request.result = Mm1BuildResult::kReportDropped;
    return request;
  }

  const VaspRouteSettings& settings = worker.settings;
  try {
    QueuedFields fields(entry.message);
    std::vector<unsigned char>& pdu = request.pdu;
    pdu.reserve(entry.message.size() + 4096 + 64 * (entry.headerRecipientList.size() + (batch.end - batch.first)));
    pdu.insert(pdu.end(), {kMessageType, 0x80});
    char transaction[16];
    std::snprintf(transaction, sizeof transaction, "%08X", static_cast<unsigned>(GetNextRandomId()));
    pdu.push_back(kTransactionId);
    AppendText(&pdu, transaction);
    const uint8_t version = VersionByte(settings.mmsVersion);
    pdu.insert(pdu.end(), {kVersion, version});
    AppendFrom(&pdu, ChooseMm1SenderAddress(settings, entry.senderAddress), settings.embedSenderAddress);
    AppendRecipients(worker, entry, batch, &pdu);
    if (ChooseSubject(settings, entry, &request.subject)) AppendSubject(&pdu, request.subject);
    AppendCopiedFields(fields, version, &pdu);

    request.applicId = fields.Text(kApplicId, kApplicIdMax);
    request.replyApplicId = fields.Text(kReplyApplicId, kApplicIdMax);
    const std::span<const unsigned char> report = fields.Field(kDeliveryReport);
    request.deliveryReportAsked = report.size() >= 2 && report[1] == 0x80;

    size_t typeStart = 0;
    const size_t bodyOffset = BodyOffset(entry.message, &typeStart);
    if (bodyOffset == std::string::npos) {
      pdu.insert(pdu.end(), {kContentType, 0xB3});
    } else {
      pdu.insert(pdu.end(), entry.message.begin() + static_cast<std::ptrdiff_t>(typeStart), entry.message.end());
    }
  } catch (const std::bad_alloc&) {
    WriteDebugLog(kMm1SendRequestTag, "MM1 - unable to allocate request buffer");
    request.pdu.clear();
    request.result = Mm1BuildResult::kNoBuffer;
    return request;
  }
  entry.subject = request.subject;
  request.result = Mm1BuildResult::kBuilt;
  return request;
}

bool LearnMm1Sender(VaspWorkerState& worker, std::string_view deviceId) {
  VaspRouteSettings& settings = worker.settings;
  if (!settings.forceSenderAddress || !settings.senderAddress.empty()) return false;
  const std::string path = GetVaspRouteIniPath(worker.routeName);
  if (path.empty() || !PathExists(path)) return false;
  bool learned = false;
  if (!settings.senderOverride.empty()) {
    // The address learned before was refused too: the device's own sender is tried again.
    if (!IniWriteString(path, kVaspRouteSection, kVaspSenderOverrideKey, nullptr))
      WriteDebugLog(kMm1SendRequestTag, ("Unable to update " + EscapeLineValue(path)).c_str());
    settings.senderOverride.clear();
  } else {
    const std::string sender = DeviceSender(deviceId);
    if (sender.empty()) return false;
    if (IniWriteString(path, kVaspRouteSection, kVaspSenderOverrideKey, sender.c_str())) {
      settings.senderOverride = sender;
      learned = true;
      Debug("MM1 - learned sender address " + sender);
    } else {
      WriteDebugLog(kMm1SendRequestTag, ("Unable to update " + EscapeLineValue(path)).c_str());
    }
  }
  IniDropCache(path);
  return learned;
}

void SettleMm1Answer(VaspWorkerState& worker, VaspQueuedFile& entry, const VaspBatch& batch,
                     const Mm1SendRequest& request, Mm1Answer& answer) {
  if (!answer.received || answer.bytes.empty()) {
    entry.lastErrorText = "MM1 - timeout waiting for response";
    WriteDebugLog(kMm1SendRequestTag, entry.lastErrorText.c_str());
    ++worker.sendErrorCount;
    return;
  }
  DumpPacketHex(kMm1SendRequestTag, answer.bytes.data(), answer.bytes.size());
  // A text copy with its zero, for the header readers.
  std::string response(answer.bytes.begin(), answer.bytes.end());
  const unsigned status = GetHttpStatusCode(response.c_str(), response.c_str() + response.size());
  const bool final = (status >= 200 && status < 300) || (status >= 400 && status < 500 && status != 401 && status != 407);
  if (!final) {
    std::string statusText;
    const size_t blank = response.find(' ');
    if (blank != std::string::npos) statusText = response.substr(blank + 1);
    std::string text = "MM1 - got unknown response - HTTP Status: " + statusText;
    const auto control = std::find_if(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7F;
    });
    text.erase(control, text.end());
    if (text.size() > kMm1SendRequestLastErrorTextMax) text.resize(kMm1SendRequestLastErrorTextMax);
    entry.lastErrorText = text;
    Debug(text);
    Debug(response);
    worker.connectErrorCount = 0;
    ++worker.sendErrorCount;
    return;
  }

  Verdict verdict = Verdict::kRefused;
  std::string remoteId;
  if (status >= 400) {
    char line[64];
    std::snprintf(line, sizeof line, "MM1 - got http error %u", status);
    WriteDebugLog(kMm1SendRequestTag, line);
  } else {
    size_t bodyStart = GetHttpHeaderLength(response.c_str());
    if (bodyStart == 0 || bodyStart > response.size()) bodyStart = response.size();
    verdict = ReadOkAnswer(worker, answer, response, bodyStart, &remoteId);
  }
  if (verdict == Verdict::kStays) return;

  const MM7ExchangeRoute route = RouteOf(worker);
  MM7ExchangeBatch settled = BatchOf(entry, batch, &request);
  MM7WorkerState state = StateOf(worker, entry);
  state.connectErrorCount = 0;
  std::string storedId(remoteId);
  CutAtControlChar(storedId.data());
  storedId.resize(std::strlen(storedId.c_str()));
  if (!storedId.empty()) StoreMM7PeerMessageID(settled, storedId);
  if (verdict == Verdict::kSent) {
    SettleMM7BatchDelivered(route, answer.requestLength, &settled, &state);
    ++state.processedCount;
  } else {
    SettleMM7BatchRefused(route, kRejectedText, "FAILED", answer.requestLength, &settled, &state);
    state.sendErrorCount = 0;
    state.lastErrorText.clear();
  }
  PutState(state, worker, entry);
}
