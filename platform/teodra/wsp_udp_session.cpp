// The WSP session over UDP: Connect and the requests as class 2 WTP transactions, Disconnect
// as a class 0 one, each driven by a WtpInitiator on the caller's UDP socket, which is
// connected to the gateway's port so that an ICMP "port unreachable" ends the wait at once.
//
// Subtle: two clocks. Retransmissions follow the steady clock (the gateway is a real peer on
// real time), while the wait for an answer is bounded on the program's clock, the one the
// HTTP-proxy mode's 20 s connect and 600 s answer limits run on, so a gateway that does not
// answer gives the callers what a proxy that does not answer gives them.
#include "platform/teodra/wsp_udp_session.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "platform/modules/engine_program_calls.h"
#include "platform/modules/program_function.h"
#include "platform/teodra/core/wsp_wire.h"
#include "platform/teodra/core/wtp_initiator.h"
#include "platform/teodra/core/wtp_wire.h"
#include "platform/teodra/program_log.h"
#include "platform/teodra/teodra.h"

namespace {

constexpr uint32_t kUdpSessionMagic = 0x57535055;  // "WSPU"
constexpr const char* kWspUdpSessionTag = "WSPUdp";
constexpr unsigned kConnectSeconds = 20;
constexpr unsigned kWspUdpSessionAnswerSeconds = 600;
constexpr int64_t kPollSliceMs = 100;
// The largest SDU either side may send in this session: a message of this size fits in the
// 256 packets a transaction may have.
constexpr uint32_t kMaxSduSize = 256 * 1400;
// The largest datagram read; WTP packets of a gateway are far smaller.
constexpr size_t kMaxDatagram = 65536;

// The caller's session block (kTeodraSessionSize octets) as this mode keeps it.
struct UdpSession {
  uint32_t magic;
  uint32_t sessionId;
  uint32_t serverSduSize;  // what the gateway accepts from us (0: not said)
  uint16_t nextTid;
  uint8_t tidWrapped;
  // The last finished transaction, whose result may be repeated when our acknowledgement
  // was lost.
  uint8_t haveLast;
  uint16_t lastTid;
  uint8_t lastPsn;
  uint8_t lastSegmented;
  // Why the last request's answer was refused, zero-terminated; empty when it was not.
  char refusal[256];
};
static_assert(sizeof(UdpSession) <= kTeodraSessionSize);

void WspUdpSessionLog(const std::string& text) { TeodraLog(kWspUdpSessionTag, text); }

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

UdpSession* UdpSessionOf(void* block) {
  auto* session = static_cast<UdpSession*>(block);
  return session != nullptr && session->magic == kUdpSessionMagic ? session : nullptr;
}

WtpOptions SessionOptions() {
  WtpOptions options;
  options.maxResultSize = kMaxSduSize;
  return options;
}

// The header lines "Name: value\r\n" as a header list (lines that are not such are left out).
WspHeaderList HeaderLinesOf(const char* lines) {
  const std::string text = lines != nullptr ? lines : "";
  const std::optional<HttpRequestText> parsed = ReadHttpRequestText("GET / HTTP/1.1\r\n" + text + "\r\n");
  return parsed ? parsed->headers : WspHeaderList();
}

enum class Exchange { kDone, kNoAnswer, kRefused, kAborted, kFailed, kStopped };

const char* ExchangeText(Exchange exchange) {
  switch (exchange) {
    case Exchange::kDone: return "done";
    case Exchange::kNoAnswer: return "no answer within the wait limit";
    case Exchange::kRefused: return "refused (nothing listens on the gateway's port)";
    case Exchange::kAborted: return "aborted by the gateway";
    case Exchange::kFailed: return "not acknowledged by the gateway";
    case Exchange::kStopped: return "stopped by the program";
  }
  return "";
}

bool Refused(int error) { return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH; }

// Sends the machine's datagrams; false when the gateway's port refused them.
bool SendOutgoing(int socket, WtpInitiator& transaction) {
  for (const std::string& datagram : transaction.TakeOutgoing()) {
    if (send(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0 && Refused(errno)) return false;
  }
  return true;
}

// A repeated last packet of the session's previous transaction gets its acknowledgement again.
void AnswerRepeat(int socket, const UdpSession& session, std::string_view datagram) {
  const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
  if (!pdu || !session.haveLast || pdu->tid != session.lastTid || !pdu->ttr) return;
  if (pdu->type != WtpPduType::kResult && pdu->type != WtpPduType::kSegmentedResult) return;
  WtpPdu ack;
  ack.type = WtpPduType::kAck;
  ack.tid = session.lastTid;
  if (session.lastSegmented) ack.ackedPsn = session.lastPsn;
  const std::string octets = WriteWtpPdu(ack);
  send(socket, octets.data(), octets.size(), MSG_NOSIGNAL);
}

void SetRefusal(UdpSession& session, const std::string& why) {
  const size_t length = std::min(why.size(), sizeof(session.refusal) - 1);
  std::memcpy(session.refusal, why.data(), length);
  session.refusal[length] = '\0';
}

// Runs one transaction to its end or to the wait limit (waitSeconds on the program's clock).
Exchange Run(int socket, UdpSession& session, WtpInitiator& transaction, unsigned waitSeconds) {
  const int64_t limitAt = ProgramMonotonicMs() + static_cast<int64_t>(waitSeconds) * 1000;
  std::string buffer(kMaxDatagram, '\0');
  for (;;) {
    if (!SendOutgoing(socket, transaction)) return Exchange::kRefused;
    switch (transaction.state()) {
      case WtpState::kDone: return Exchange::kDone;
      case WtpState::kAborted: return Exchange::kAborted;
      case WtpState::kFailed: return Exchange::kFailed;
      default: break;
    }
    if (engine_calls::ProgramShuttingDown()) return Exchange::kStopped;
    if (ProgramMonotonicMs() >= limitAt) return Exchange::kNoAnswer;
    const int64_t now = SteadyMs();
    const int64_t untilTimer = transaction.NextDeadlineMs() == WtpInitiator::kNoDeadline
                                   ? kPollSliceMs
                                   : std::max<int64_t>(0, transaction.NextDeadlineMs() - now);
    pollfd waiting{socket, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min(untilTimer, kPollSliceMs)));
    if (ready > 0) {
      for (;;) {
        const ssize_t got = recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
          if (Refused(errno)) return Exchange::kRefused;
          break;  // EAGAIN: all read
        }
        const std::string_view datagram(buffer.data(), static_cast<size_t>(got));
        transaction.OnDatagram(datagram, SteadyMs());
        AnswerRepeat(socket, session, datagram);
      }
    }
    transaction.OnTimer(SteadyMs());
  }
}

// One class 2 transaction of the session: its result, or none with the reason logged.
std::optional<std::string> Transact(int socket, UdpSession& session, std::string pdu, unsigned waitSeconds,
                                    const char* what) {
  const uint16_t tid = session.nextTid;
  bool wrapped = false;
  session.nextTid = NextWtpTid(tid, &wrapped);
  WtpInitiator transaction(tid, session.tidWrapped != 0, 2, std::move(pdu), SessionOptions(), SteadyMs());
  session.tidWrapped = wrapped ? 1 : 0;
  const Exchange exchange = Run(socket, session, transaction, waitSeconds);
  if (transaction.retransmissions() > 0) {
    WspUdpSessionLog(std::string(what) + ": " + std::to_string(transaction.retransmissions()) + " packets sent again");
  }
  if (exchange != Exchange::kDone) {
    std::string line = std::string(what) + " " + ExchangeText(exchange);
    if (exchange == Exchange::kAborted || exchange == Exchange::kFailed) {
      line += " (reason " + std::to_string(transaction.abortReason()) + ")";
    }
    WspUdpSessionLog(line);
    if (transaction.resultRefused()) {
      WspUdpSessionLog(std::string(what) + " answer refused: " + transaction.refusal());
      SetRefusal(session, transaction.refusal());
    }
    if (exchange == Exchange::kNoAnswer || exchange == Exchange::kStopped) {
      // The gateway is told, so it does not keep the transaction.
      WtpPdu abort;
      abort.type = WtpPduType::kAbort;
      abort.tid = tid;
      abort.abortType = kWtpAbortProvider;
      abort.abortReason = kWtpAbortNoResponse;
      const std::string octets = WriteWtpPdu(abort);
      send(socket, octets.data(), octets.size(), MSG_NOSIGNAL);
    }
    return std::nullopt;
  }
  session.haveLast = 1;
  session.lastTid = tid;
  session.lastSegmented = transaction.resultSegmented() ? 1 : 0;
  session.lastPsn = transaction.lastResultPsn();
  return transaction.result();
}

// The gateway's UDP address (IPv4, as the callers' sockets are) on the session port.
bool ResolveGateway(const std::string& host, sockaddr_in* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(kWspSessionPort).c_str(), &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  std::memcpy(address, found->ai_addr, sizeof(sockaddr_in));
  freeaddrinfo(found);
  return true;
}

uint16_t FirstTid() {
  std::random_device random;
  return static_cast<uint16_t>(random() & kWtpTidMask);
}

}  // namespace

bool IsWspUdpGateway(const char* wapGateway) {
  return wapGateway != nullptr && wapGateway[0] != '\0' && std::strchr(wapGateway, ':') == nullptr;
}

bool IsWspUdpSession(const void* block) {
  return block != nullptr && static_cast<const UdpSession*>(block)->magic == kUdpSessionMagic;
}

int WspUdpConnect(int socket, const char* wapGateway, const char* headerLines, void* block) {
  std::memset(block, 0, kTeodraSessionSize);
  const std::string host = wapGateway != nullptr ? wapGateway : "";
  sockaddr_in address{};
  if (socket < 0 || !ResolveGateway(host, &address)) {
    WspUdpSessionLog("Unable to resolve WAP gateway " + host);
    return 0;
  }
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    WspUdpSessionLog("Unable to reach WAP gateway " + host + ": " + std::strerror(errno));
    return 0;
  }
  auto* session = static_cast<UdpSession*>(block);
  session->nextTid = FirstTid();
  WspCapabilities wanted;
  wanted.clientSduSize = kMaxSduSize;
  wanted.serverSduSize = kMaxSduSize;
  const std::optional<std::string> reply =
      Transact(socket, *session, WriteWspConnect(wanted, HeaderLinesOf(headerLines)), kConnectSeconds, "Connect");
  if (!reply) return 0;
  const std::optional<WspConnectReply> accepted = ReadWspConnectReply(*reply);
  if (!accepted) {
    WspUdpSessionLog("WAP gateway " + host + " did not accept the session (PDU type " +
        std::to_string(reply->empty() ? 0 : static_cast<uint8_t>((*reply)[0])) + ")");
    return 0;
  }
  session->sessionId = accepted->sessionId;
  session->serverSduSize = accepted->capabilities.serverSduSize;
  session->magic = kUdpSessionMagic;
  WspUdpSessionLog("Session " + std::to_string(session->sessionId) + " with " + host + ", client SDU size " +
      std::to_string(accepted->capabilities.clientSduSize) + ", server SDU size " +
      std::to_string(accepted->capabilities.serverSduSize));
  return 1;
}

int WspUdpRequest(int socket, void* block, const char* request, unsigned length, char** response,
                  unsigned* responseLength) {
  UdpSession* session = UdpSessionOf(block);
  if (session == nullptr || request == nullptr || response == nullptr) return 0;
  const std::optional<HttpRequestText> parsed = ReadHttpRequestText(std::string_view(request, length));
  if (!parsed) {
    WspUdpSessionLog("Request not understood: only GET and POST with plain header lines go over WSP");
    return 0;
  }
  SetRefusal(*session, "");
  std::string pdu = WriteWspRequest(*parsed);
  if (pdu.size() > kMaxSduSize || (session->serverSduSize != 0 && pdu.size() > session->serverSduSize)) {
    WspUdpSessionLog("Request of " + std::to_string(pdu.size()) + " octets is larger than the session allows");
    return 0;
  }
  const std::optional<std::string> reply = Transact(socket, *session, std::move(pdu), kWspUdpSessionAnswerSeconds, parsed->method.c_str());
  if (!reply) return 0;
  const std::optional<WspReplyPdu> read = ReadWspReply(*reply);
  if (!read) {
    WspUdpSessionLog("Answer of the WAP gateway is not a WSP Reply");
    SetRefusal(*session, "it is not a WSP Reply");
    return 0;
  }
  const std::string text = WspReplyAsHttp(*read);
  // The callers release the answer with GWfree: the program's own allocation.
  static ProgramFunction<char* (*)(unsigned)> allocate("ModuleAllocateAnswer");
  auto allocateAnswer = allocate.get();
  char* answer = allocateAnswer != nullptr ? allocateAnswer(static_cast<unsigned>(text.size())) : nullptr;
  if (answer == nullptr) return 0;
  std::memcpy(answer, text.data(), text.size());
  *response = answer;
  if (responseLength != nullptr) *responseLength = static_cast<unsigned>(text.size());
  return 1;
}

std::string WspUdpRequestRefusal(const void* block) {
  if (!IsWspUdpSession(block)) return "";
  const auto* session = static_cast<const UdpSession*>(block);
  return std::string(session->refusal, strnlen(session->refusal, sizeof(session->refusal)));
}

void WspUdpDisconnect(int socket, void* block) {
  UdpSession* session = UdpSessionOf(block);
  if (session == nullptr) return;
  const uint16_t tid = session->nextTid;
  session->nextTid = NextWtpTid(tid, nullptr);
  WtpInitiator disconnect(tid, false, 0, WriteWspDisconnect(session->sessionId), SessionOptions(), SteadyMs());
  SendOutgoing(socket, disconnect);
  session->magic = 0;
}
