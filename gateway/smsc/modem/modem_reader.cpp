// Reading a modem's replies, and taking in what the modem pushes between them.
#include <algorithm>
#include <cerrno>
#include <optional>

#include "foundation/accounting/accounting.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/smsc/modem/modem_port.h"
#include "gateway/smsc/modem/modem_receive.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/modem/codec/pdu_fields.h"
#include "platform/modem/codec/unsolicited_blocks.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kReadTag[] = "ReceiveModemCommand";
constexpr char kFilterTag[] = "FilterCMTandCDS";
constexpr uint32_t kExtraCRWaitMs = 1000;
constexpr uint32_t kShortestWaitMs = 50;
constexpr uint32_t kModemReaderCompletionMs = 5000;
constexpr size_t kLongestOriginator = 49;
constexpr size_t kLongestText = 499;
constexpr size_t kReadChunk = 4096;
constexpr int kSimplePasses = 3;

std::string ModemReaderShown(std::string_view text) { return EscapeLineValue(MaskModemPin(text)); }

bool ModemReaderStopNow() { return g_Gateway.stopFlag.load() != 0 || SleepStopRequested(); }

// The "SMSOut" events of the connection and of its route name, created or opened.
class SendEvents {
 public:
  explicit SendEvents(const std::string& connection) {
    std::string route = ReadSetting(kRouteNameSetting, ConnectionSettingsSource(connection)).text;
    if (route.empty()) route = connection;
    events_[0] = Obtain(connection);
    events_[1] = Obtain(route);
  }
  ~SendEvents() {
    for (EventHandle event : events_) CloseEventForInterface(event);
  }
  SendEvents(const SendEvents&) = delete;
  SendEvents& operator=(const SendEvents&) = delete;
  bool valid() const { return events_[0] != nullptr && events_[1] != nullptr; }
  const EventHandle* events() const { return events_; }

 private:
  static EventHandle Obtain(const std::string& name) {
    EventHandle event = CreateEventForInterface("SMSOut", name.c_str());
    return event != nullptr ? event : OpenEventForInterface("SMSOut", name.c_str());
  }
  EventHandle events_[2] = {nullptr, nullptr};
};

// True when the reply is complete for the read's mode.
bool ReplyEnds(std::string_view reply, const ModemRead& read) {
  const size_t error = reply.find("ERROR");
  if (error != std::string_view::npos && reply.find_first_of("\r\n", error + 5) != std::string_view::npos) return true;
  if (read.mode == ModemReadMode::kPrompt) return reply.find('>') != std::string_view::npos;
  if (read.pattern.empty()) return modem::ReplyHasOK(reply);
  const size_t at = reply.find(read.pattern);
  return at != std::string_view::npos && modem::ReplyHasOK(reply.substr(at));
}

bool Debug2() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options && options->debug2;
}

// Appends what has arrived (NUL bytes as blanks); -1 after a read error.
long ReadInto(const ModemPort& port, std::string* reply, size_t size) {
  if (reply->size() >= size) return 0;
  char chunk[kReadChunk];
  const long got = ReadAvailable(port, chunk, std::min(sizeof(chunk), size - reply->size()));
  if (got <= 0) return got;
  std::replace(chunk, chunk + got, '\0', ' ');
  reply->append(chunk, static_cast<size_t>(got));
  return got;
}

// What a pushed message is owed, sent now or left to the caller.
void Acknowledge(const ModemPort& port, ModemAck ack, ModemAck* deferred, const ModemSession& session) {
  if (!session.acknowledge || ack == ModemAck::kNone) return;
  if (deferred != nullptr) {
    // One acknowledgement for the lot: a refusal wins, so the network sends again rather
    // than a message being lost.
    if (*deferred != ModemAck::kNegative) *deferred = ack;
    return;
  }
  const bool positive = ack == ModemAck::kPositive;
  SendModemCommand(port, positive ? "AT+CNMA\r" : "AT+CNMA=2\r");
  WriteDebugLogF(kFilterTag, positive ? "OUT: AT+CNMA" : "OUT: AT+CNMA=2");
}

// A text-mode "+CMT:" header and its text line, handed on; false when not stored.
bool TakeInTextMessage(std::string_view block, size_t bodyStart, const ModemSession& session) {
  std::string_view header = block.substr(5, block.find_first_of("\r\n") - 5);
  while (!header.empty() && (header.front() == ' ' || header.front() == '"')) header.remove_prefix(1);
  std::string originator;
  for (char c : header) {
    if (static_cast<unsigned char>(c) < ' ' || c == ',' || c == '"' || originator.size() >= kLongestOriginator) break;
    originator += c;
  }
  std::string text;
  for (char c : block.substr(bodyStart)) {
    if (static_cast<unsigned char>(c) < ' ' || text.size() >= kLongestText) break;
    text += c;
  }
  ModemInbound message;
  message.sender = originator;
  message.recipient = session.ownNumber;
  message.data = text;
  return HandModemMessageOn(session.connectionName, message) != ModemTakeIn::kNotStored;
}

// A header whose next line is no PDU: the block is logged with that line and cut out, and
// the scan goes on at the next header, so whatever follows in the same read is still taken.
// The modem is told the message was not taken, so the network may send it again.
void DropMalformedBlock(const ModemPort& port, std::string* buffer, const modem::UnsolicitedBlock& block,
                        ModemAck* deferredAck, const ModemSession& session) {
  const size_t nextLineEnd = buffer->find_first_of("\r\n", block.end);
  const size_t shownEnd = nextLineEnd == std::string::npos ? buffer->size() : nextLineEnd;
  WriteDebugLogF(kFilterTag, "Malformed %s block dropped: %s",
                 block.kind == modem::UnsolicitedKind::kStatusReport ? "+CDS:" : "+CMT:",
                 ModemReaderShown(std::string_view(*buffer).substr(block.start, shownEnd - block.start)).c_str());
  Acknowledge(port, ModemAck::kNegative, deferredAck, session);
  buffer->erase(block.start, block.end - block.start);
}

}  // namespace

bool FilterCMTandCDS(const ModemPort& port, std::string* buffer, ModemAck* deferredAck, const ModemSession& session,
                     int64_t* receiveActivity) {
  for (;;) {
    const modem::UnsolicitedBlock block = modem::FindUnsolicitedBlock(*buffer);
    if (block.start == std::string::npos) return true;
    WriteDebugLog(kReadTag, "Processing +CMT: Message");
    WriteDebugLog(kReadTag, ModemReaderShown(std::string_view(*buffer).substr(block.start)).c_str());
    if (!block.complete) {
      WriteDebugLog("FilterCMT", "Incomplete +CMT: or +CDS: Message");
      return false;
    }
    const std::string text = buffer->substr(block.start, block.end - block.start);
    const size_t body = block.bodyStart - block.start;
    ModemAck ack = ModemAck::kPositive;
    if (block.commas < 3) {
      if (body >= text.size() || !modem::IsHexDigit(text[body])) {
        DropMalformedBlock(port, buffer, block, deferredAck, session);
        continue;
      }
      std::string_view pdu = std::string_view(text).substr(body);
      while (!pdu.empty() && (pdu.back() == '\r' || pdu.back() == '\n')) pdu.remove_suffix(1);
      bool notStored = false;
      ModemDecodeReceivedPDU(port, session.connectionName, session.ownNumber, pdu, receiveActivity, &notStored);
      if (notStored) ack = ModemAck::kNegative;
    } else if (block.kind == modem::UnsolicitedKind::kMessage) {
      // Text mode has no refusal: an unstored message is recorded as lost by the inbound log.
      if (!TakeInTextMessage(text, body, session)) ack = ModemAck::kNone;
    }
    Acknowledge(port, ack, deferredAck, session);
    buffer->erase(block.start, block.end - block.start);
  }
}

size_t ReceiveModemCommand(const ModemPort& port, std::string* reply, size_t size, const ModemRead& read,
                           const ModemSession& session) {
  std::optional<SendEvents> events;
  if (read.idleWait) events.emplace(session.connectionName);
  reply->clear();
  int64_t timeoutMs = static_cast<int64_t>(read.timeoutSeconds) * 1000;
  int64_t start = MonotonicMs();
  bool extended = false;
  for (;;) {
    const int64_t elapsed = MonotonicMs() - start;
    if (ModemReaderStopNow() || elapsed >= timeoutMs || reply->size() >= size) {
      if (Debug2())
        WriteDebugLogF(kReadTag, "Timeout Returning %u bytes:  %s", static_cast<unsigned>(reply->size()),
                       ModemReaderShown(*reply).c_str());
      return reply->size();
    }
    long got = ReadInto(port, reply, size);
    if (got < 0) {
      WriteDebugLogF(kReadTag, "Error - %X", static_cast<unsigned>(errno));
      return 0;
    }
    // With the older time-outs a read goes on while characters come closer than the interval.
    while (got > 0 && port.timeouts.readInterval > 0 && reply->size() < size &&
           WaitForEventsOrSocket(nullptr, 0, port.fd(), port.timeouts.readInterval) == 0) {
      const long more = ReadInto(port, reply, size);
      if (more <= 0) break;
      got += more;
    }
    if (got > 0 && read.newMessage != nullptr && !*read.newMessage &&
        (reply->find("+CMTI:") != std::string::npos || reply->find("+CDSI:") != std::string::npos)) {
      *read.newMessage = true;
      WriteDebugLog(kReadTag, "Received New Message Notification");
      if (read.idleWait) return reply->size();
    }
    const bool complete = FilterCMTandCDS(port, reply, read.deferredAck, session, read.receiveActivity);
    if (!complete && !extended && timeoutMs - (MonotonicMs() - start) < kModemReaderCompletionMs) {
      start = MonotonicMs();
      timeoutMs = std::max<int64_t>(timeoutMs, kModemReaderCompletionMs);
      extended = true;
      WriteDebugLog(kReadTag, "Adjusting timeout to wait for +CMT to complete");
    }
    if (complete && !reply->empty() && ReplyEnds(*reply, read)) {
      if (Debug2())
        WriteDebugLogF(kReadTag, "Returning %u bytes:  %s", static_cast<unsigned>(reply->size()), ModemReaderShown(*reply).c_str());
      return reply->size();
    }
    if (read.extraCR && got > 0) {
      WriteDebugLog(kReadTag, "Sending extra CR");
      SendModemCommand(port, "\r");
    }
    if (got > 0) continue;
    // Nothing waiting: one poll until bytes arrive, the time-out or (idle) a send event.
    const int64_t left = timeoutMs - (MonotonicMs() - start);
    if (left <= 0) continue;
    uint32_t waitMs = read.extraCR ? kExtraCRWaitMs : static_cast<uint32_t>(std::max<int64_t>(left, kShortestWaitMs));
    waitMs = std::min<uint32_t>(waitMs, static_cast<uint32_t>(left));
    if (events && events->valid()) {
      const int woken = WaitForEventsOrSocket(events->events(), 2, port.fd(), waitMs);
      if (woken == 0 || woken == 1) {
        WriteDebugLog(kReadTag, "Signaled");
        return reply->size();
      }
    } else {
      WaitForEventsOrSocket(nullptr, 0, port.fd(), waitMs);
    }
  }
}

size_t ReceiveModemReply(const ModemPort& port, std::string* reply, size_t size, ModemRead read,
                         const ModemSession& session) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options && options->oldModemHandler) return ReceiveModemCommandSimple(port, reply, size, read.timeoutSeconds);
  read.mode = ModemReadMode::kReply;
  return ReceiveModemCommand(port, reply, size, read, session);
}

size_t ReceiveModemPrompt(const ModemPort& port, std::string* reply, size_t size, ModemRead read,
                          const ModemSession& session) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options && options->oldModemHandler) return ReceiveModemCommandSimple(port, reply, size, read.timeoutSeconds);
  read.mode = ModemReadMode::kPrompt;
  read.pattern = {};
  return ReceiveModemCommand(port, reply, size, read, session);
}

size_t ReceiveModemCommandSimple(const ModemPort& port, std::string* reply, size_t size, unsigned timeoutSeconds) {
  const uint32_t waitMs = std::max<uint32_t>(timeoutSeconds * 1000, kShortestWaitMs);
  for (int pass = 0; pass < kSimplePasses; ++pass) {
    reply->clear();
    if (WaitForEventsOrSocket(nullptr, 0, port.fd(), waitMs) == 0) {
      // Take what came within a short while, as one read of the whole buffer would.
      while (ReadInto(port, reply, size) > 0 && reply->size() < size &&
             WaitForEventsOrSocket(nullptr, 0, port.fd(), kShortestWaitMs) == 0) {
      }
      if (reply->empty() && ReadInto(port, reply, size) < 0) {
        WriteDebugLogF(kReadTag, "Error - %X", static_cast<unsigned>(errno));
        return 0;
      }
    }
    if (!reply->empty()) return reply->size();
    if (ModemReaderStopNow()) return 0;
    WriteDebugLog(kReadTag, "trying again...");
  }
  return 0;
}
