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

FakeSmsc::FakeSmsc(Handler handler) : handler_(std::move(handler)) { StartServing(); }

FakeSmsc::~FakeSmsc() { StopServing(); }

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

bool FakeSmsc::Consume(std::string& buffer) {
  for (;;) {
    SmppPdu pdu;
    size_t consumed = 0;
    const auto status = pondrel::DecodePdu(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), &pdu,
                                           &consumed);
    if (status == pondrel::DecodeStatus::kNeedMore) return true;
    if (status == pondrel::DecodeStatus::kBadLength) return false;
    buffer.erase(0, consumed);
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.push_back(pdu);
    }
    changed_.notify_all();
    handler_(*this, pdu);
  }
}
