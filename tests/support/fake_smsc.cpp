// The engine tests' SMS centre (see fake_smsc.h).
#include "tests/support/fake_smsc.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/loopback_sockets.h"

using pondrel::SmppPdu;

SmppPdu Reply(const SmppPdu& request, uint32_t status) {
  SmppPdu reply;
  reply.commandId = request.commandId | 0x80000000u;
  reply.commandStatus = status;
  reply.sequence = request.sequence;
  return reply;
}

SmppPdu TextDeliverSm(uint32_t sequence, const std::string& text) {
  SmppPdu deliver;
  deliver.commandId = pondrel::kDeliverSm;
  deliver.sequence = sequence;
  deliver.sourceAddrTon = 1;
  deliver.sourceAddrNpi = 1;
  deliver.sourceAddr = "447700900001";
  deliver.destinationAddr = "7000";
  deliver.shortMessage = text;
  return deliver;
}

FakeSmsc::FakeSmsc(Handler handler) : handler_(std::move(handler)) {
  listener_ = ListenOnLoopbackV4(4);
  port_ = BoundPort(listener_);
  thread_ = std::thread([this] { Run(); });
}

FakeSmsc::~FakeSmsc() {
  stop_ = true;
  thread_.join();
  if (peer_ >= 0) close(peer_);
  if (listener_ >= 0) close(listener_);
}

void FakeSmsc::Standard(FakeSmsc& smsc, const SmppPdu& pdu) {
  switch (pdu.commandId) {
    case pondrel::kBindReceiver:
    case pondrel::kBindTransmitter:
    case pondrel::kBindTransceiver: {
      SmppPdu reply = Reply(pdu);
      reply.systemId = "smsc";
      smsc.Send(reply);
      break;
    }
    case pondrel::kSubmitSm: {
      SmppPdu reply = Reply(pdu);
      reply.messageId = smsc.idPrefix + std::to_string(++smsc.submitted);
      smsc.Send(reply);
      break;
    }
    case pondrel::kEnquireLink:
    case pondrel::kUnbind:
      smsc.Send(Reply(pdu));
      break;
    default:
      break;
  }
}

void FakeSmsc::Send(const SmppPdu& pdu) { SendRaw(pondrel::EncodePdu(pdu)); }

void FakeSmsc::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (peer_ >= 0) (void)!send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeSmsc::Disconnect() {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);
}

std::vector<SmppPdu> FakeSmsc::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

std::vector<SmppPdu> FakeSmsc::ReceivedOf(uint32_t commandId) {
  std::vector<SmppPdu> found;
  for (const SmppPdu& pdu : Received()) {
    if (pdu.commandId == commandId) found.push_back(pdu);
  }
  return found;
}

size_t FakeSmsc::CountOf(uint32_t commandId) const {
  size_t count = 0;
  for (const SmppPdu& pdu : received_) {
    if (pdu.commandId == commandId) ++count;
  }
  return count;
}

bool FakeSmsc::WaitFor(uint32_t commandId, int timeoutMs) {
  return WaitForCount(commandId, 1, timeoutMs);
}

bool FakeSmsc::WaitForCount(uint32_t commandId, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return CountOf(commandId) >= count; });
}

void FakeSmsc::Run() {
  while (!stop_) {
    int accepted = -1;
    while (!stop_ && accepted < 0) accepted = AcceptWithin(listener_, 50, nullptr);
    if (accepted < 0) return;
    {
      std::lock_guard<std::mutex> hold(writeLock_);
      peer_ = accepted;
      ++connections_;
    }
    ServePeer();
    if (stop_) return;  // the destructor closes the peer
    std::lock_guard<std::mutex> hold(writeLock_);
    close(peer_);
    peer_ = -1;
  }
}

void FakeSmsc::ServePeer() {
  std::string buffer;
  while (!stop_) {
    pollfd waiting{peer_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t got = recv(peer_, chunk, sizeof(chunk), 0);
    if (got <= 0) return;
    buffer.append(chunk, static_cast<size_t>(got));
    for (;;) {
      SmppPdu pdu;
      size_t consumed = 0;
      const auto status = pondrel::DecodePdu(reinterpret_cast<const uint8_t*>(buffer.data()),
                                             buffer.size(), &pdu, &consumed);
      if (status == pondrel::DecodeStatus::kNeedMore) break;
      if (status == pondrel::DecodeStatus::kBadLength) return;
      buffer.erase(0, consumed);
      {
        std::lock_guard<std::mutex> hold(lock_);
        received_.push_back(pdu);
      }
      changed_.notify_all();
      handler_(*this, pdu);
    }
  }
}
