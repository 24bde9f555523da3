// The scripted WAP gateway: its serving thread, the reading of the requests it is sent and the
// group-by-group sending of a segmented result.
#include "tests/support/scripted_wap_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/teodra/core/wsp_wire.h"

// Plays a WAP gateway on a UDP socket: a background thread receives WTP datagrams, answers a
// connect itself and passes Get and Post requests to the test's script. Answer then sends a bare
// acknowledgement, one result packet or, through SendSegmented, groups of packets that each wait
// for the client's acknowledgement. Peer carries the sender's address from Receive to the matching
// Send. All reading happens on the serving thread, also while a segmented result is under way, and
// mutex_ guards the received datagrams, the requests and the answered transaction ids that tests
// may look at meanwhile.
struct ScriptedWapGateway::Peer {
  sockaddr_in address{};
};

namespace {

constexpr unsigned short kWspPort = 9201;
constexpr int kPollMs = 20;
// A client that stays silent after a group is given 8 waits of 500 ms, about 4 seconds, before the
// transfer is dropped.
constexpr int kGroupAckWaitMs = 500;
constexpr unsigned kGroupAckTries = 8;

// The request a Get or Post invoke carries; nullopt for anything else.
std::optional<ScriptedWapRequest> ReadRequest(std::string_view pdu) {
  if (pdu.empty()) return std::nullopt;
  ScriptedWapRequest request;
  request.type = static_cast<uint8_t>(pdu[0]);
  size_t offset = 1;
  uint32_t uriLength = 0;
  uint32_t headersLength = 0;
  if (request.type == kWspGet) {
    // The announced length is checked against the bytes left: a Get that announces 20 octets with
    // 10 remaining is refused.
    if (!ReadUintvar(pdu, &offset, &uriLength) || uriLength > pdu.size() - offset) return std::nullopt;
  } else if (request.type == kWspPost) {
    // A Post gives both lengths before the data. The sum is formed in 64 bits, because two large
    // 32-bit lengths could wrap around and pass the check.
    if (!ReadUintvar(pdu, &offset, &uriLength) || !ReadUintvar(pdu, &offset, &headersLength) ||
        uint64_t{uriLength} + headersLength > pdu.size() - offset) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  request.uri = std::string(pdu.substr(offset, uriLength));
  // The request's headers are skipped; everything behind them is the body.
  if (request.type == kWspPost) request.body = std::string(pdu.substr(offset + uriLength + headersLength));
  return request;
}

}  // namespace

std::string WspReplyOf(const std::string& contentType, const std::string& body) {
  std::string headers = contentType;
  // The terminating zero belongs to the header and is counted in its length: "text/vnd.wap.wml"
  // has 16 characters and gives a length of 17.
  headers += '\0';
  std::string reply("\x04\x20", 2);  // Reply, 200 OK
  AppendUintvar(&reply, static_cast<uint32_t>(headers.size()));
  return reply + headers + body;
}

ScriptedWapGateway::ScriptedWapGateway(const char* host, Script script) : script_(std::move(script)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kWspPort);
  inet_pton(AF_INET, host, &address.sin_addr);
  bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // If the port on this host is already taken, no thread starts and bound_ stays false; the
  // destructor still closes the socket.
  if (bound_) thread_ = std::thread([this] { Serve(); });
}

ScriptedWapGateway::~ScriptedWapGateway() {
  stop_ = true;
  // The serving thread checks stop_ between its waits, so the join can take one acknowledgement
  // wait of 500 ms plus the time of a running script call. The socket is closed afterwards because
  // the thread reads from it.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::vector<WtpPdu> ScriptedWapGateway::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<WtpPdu> out;
  for (const std::string& datagram : received_) {
    // Datagrams are kept raw and parsed anew on each call; those that do not parse are left out.
    if (auto pdu = ReadWtpPdu(datagram)) out.push_back(*pdu);
  }
  return out;
}

std::vector<ScriptedWapRequest> ScriptedWapGateway::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedWapGateway::Saw(uint8_t wspType) {
  // Received() takes the mutex itself, so it must not be held here. Repeated invokes are recorded
  // too and count as seen.
  for (const WtpPdu& pdu : Received()) {
    if (pdu.type == WtpPduType::kInvoke && !pdu.data.empty() && static_cast<uint8_t>(pdu.data[0]) == wspType) {
      return true;
    }
  }
  return false;
}

bool ScriptedWapGateway::SawAbort() {
  for (const WtpPdu& pdu : Received()) {
    if (pdu.type == WtpPduType::kAbort) return true;
  }
  return false;
}

std::string ScriptedWapGateway::Receive(Peer* from, int waitMs) {
  pollfd waiting{fd_, POLLIN, 0};
  // An empty return stands for a time-out, an error and an empty datagram alike.
  if (poll(&waiting, 1, waitMs) <= 0) return "";
  // The buffer is larger than the biggest UDP payload, so no datagram is cut short.
  char buffer[65536];
  socklen_t length = sizeof(from->address);
  const ssize_t got =
      recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from->address), &length);
  if (got <= 0) return "";
  std::string datagram(buffer, static_cast<size_t>(got));
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(datagram);
  return datagram;
}

void ScriptedWapGateway::Send(const Peer& to, WtpPdu pdu) {
  // Everything sent is marked as coming from the responder; SendSegmented ignores incoming packets
  // that bear this mark.
  pdu.fromResponder = true;
  const std::string octets = WriteWtpPdu(pdu);
  sendto(fd_, octets.data(), octets.size(), 0, reinterpret_cast<const sockaddr*>(&to.address), sizeof(to.address));
}

void ScriptedWapGateway::Serve() {
  while (!stop_) {
    Peer from;
    const std::string datagram = Receive(&from, kPollMs);
    const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
    // Acknowledgements, aborts and invokes of other classes get no answer here, but Receive has
    // already recorded them.
    if (!pdu || pdu->type != WtpPduType::kInvoke || pdu->transactionClass != 2 || pdu->data.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A client repeats an invoke when the answer is slow. The id is noted before answering, so
      // the script runs once per transaction and a repeat is dropped; an id used again later gets
      // no answer either.
      if (std::find(answeredTids_.begin(), answeredTids_.end(), pdu->tid) != answeredTids_.end()) continue;
      answeredTids_.push_back(pdu->tid);
    }
    if (static_cast<uint8_t>(pdu->data[0]) == kWspConnect) {
      ScriptedWapAnswer accept;
      // The length is given explicitly because the reply contains zero octets; as a plain C string
      // it would end after two.
      accept.reply = std::string("\x02\x07\x00\x00", 4);  // ConnectReply: session 7, nothing more
      Answer(from, pdu->tid, accept);
      continue;
    }
    const std::optional<ScriptedWapRequest> request = ReadRequest(pdu->data);
    if (!request) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(*request);
    }
    // The script runs with the mutex released, so it may call Requests() and already finds the
    // current request there.
    Answer(from, pdu->tid, script_(*request));
  }
}

void ScriptedWapGateway::Answer(const Peer& to, uint16_t tid, const ScriptedWapAnswer& answer) {
  // The client learns that its request arrived but gets no result; the scripted reply is ignored.
  if (answer.holdOn) {
    WtpPdu ack;
    ack.type = WtpPduType::kAck;
    ack.tid = tid;
    Send(to, ack);
    return;
  }
  // A segment size of 0 turns splitting off, and a reply exactly as long as one segment still goes
  // out whole.
  if (answer.segmentSize == 0 || answer.reply.size() <= answer.segmentSize) {
    WtpPdu result;
    result.type = WtpPduType::kResult;
    result.tid = tid;
    result.ttr = true;
    result.data = answer.reply;
    Send(to, result);
    return;
  }
  SendSegmented(to, tid, answer);
}

void ScriptedWapGateway::SendSegmented(const Peer& to, uint16_t tid, const ScriptedWapAnswer& answer) {
  std::vector<std::string_view> packets;
  const std::string_view reply(answer.reply);
  // The packets are views into the answer's reply: 2500 octets with a segment size of 1000 give
  // pieces of 1000, 1000 and 500.
  for (size_t at = 0; at < reply.size(); at += answer.segmentSize) packets.push_back(reply.substr(at, answer.segmentSize));
  const size_t count = packets.size();
  // A group size of 0 is raised to 1; otherwise the subtraction below would wrap around for the
  // first group.
  const size_t groupSize = std::max(1u, answer.groupSize);
  for (size_t first = 0; first < count && !stop_;) {
    // With 5 packets in groups of 3, the first group covers 0 to 2 and the second 3 to 4.
    const size_t last = std::min(count, first + groupSize) - 1;
    const auto sendPacket = [&](size_t k, bool again) {
      WtpPdu packet;
      packet.type = k == 0 ? WtpPduType::kResult : WtpPduType::kSegmentedResult;
      packet.tid = tid;
      packet.psn = static_cast<uint8_t>(k & 0xFF);  // numbered on past 255 as a careless gateway would
      // The final packet carries ttr and the last packet of every earlier group gtr, never both;
      // that mark asks the client to acknowledge.
      packet.ttr = k + 1 == count;
      packet.gtr = !packet.ttr && k == last;
      packet.rid = again;
      packet.data = packets[k];
      Send(to, packet);
    };
    for (size_t k = first; k <= last; ++k) sendPacket(k, false);
    if (last + 1 == count) return;  // the client's final acknowledgement is read by the serving loop
    bool acknowledged = false;
    for (unsigned tries = 0; !acknowledged && !stop_ && tries < kGroupAckTries;) {
      Peer from;
      const std::string datagram = Receive(&from, kGroupAckWaitMs);
      if (datagram.empty()) {
        ++tries;
        // Repeating the group's last packet is enough to prompt the client, which then
        // acknowledges or names what it lacks. Only silence uses up a try.
        sendPacket(last, true);
        continue;
      }
      const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
      if (!pdu || pdu->fromResponder || pdu->tid != tid) continue;
      if (pdu->type == WtpPduType::kAbort) return;
      // Packet numbers are compared modulo 256: a group ending at packet 259 is acknowledged with
      // 3.
      if (pdu->type == WtpPduType::kAck && pdu->ackedPsn == static_cast<uint8_t>(last & 0xFF)) {
        acknowledged = true;
      } else if (pdu->type == WtpPduType::kNegativeAck) {
        for (const uint8_t psn : pdu->missing) {
          // A missing number is looked up in the current group only, as earlier groups are already
          // acknowledged. The wait then goes on until the whole group is confirmed.
          for (size_t k = first; k <= last; ++k) {
            if (static_cast<uint8_t>(k & 0xFF) == psn) sendPacket(k, true);
          }
        }
      }
    }
    // Without an acknowledgement the remaining groups are not sent, and the thread returns to
    // serving new requests.
    if (!acknowledged) return;
    first = last + 1;
  }
}
