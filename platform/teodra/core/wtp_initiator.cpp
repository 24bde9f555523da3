// The initiator's transaction: segmentation of the invoke with group acknowledgements and
// selective retransmission, reassembly of the result with group acknowledgements and
// negative acknowledgements for missing packets.
//
// Subtle: a packet is taken once by its sequence number, so a duplicate or late packet never
// changes the result; a repeated group-ending or last packet is answered again (the sender
// repeats it when our acknowledgement was lost).
#include "platform/teodra/core/wtp_initiator.h"

#include <algorithm>
#include <string>

#include "platform/teodra/core/wtp_wire.h"

uint16_t NextWtpTid(uint16_t tid, bool* wrapped) {
  const uint16_t next = static_cast<uint16_t>((tid + 1) & kWtpTidMask);
  if (wrapped != nullptr) *wrapped = next == 0;
  return next;
}

WtpInitiator::WtpInitiator(uint16_t tid, bool tidNew, uint8_t transactionClass, std::string userData,
                           const WtpOptions& options, int64_t nowMs)
    : tid_(static_cast<uint16_t>(tid & kWtpTidMask)),
      tidNew_(tidNew),
      class_(transactionClass),
      invoke_(std::move(userData)),
      options_(options) {
  if (options_.segmentSize == 0) options_.segmentSize = 1;
  if (options_.groupSize == 0) options_.groupSize = 1;
  packetCount_ = std::max<size_t>(1, (invoke_.size() + options_.segmentSize - 1) / options_.segmentSize);
  if (class_ == 0) {
    // Unconfirmed: one packet, sent once.
    if (invoke_.size() > options_.segmentSize) {
      Fail(kWtpAbortMessageTooLarge);
      return;
    }
    SendInvokePacket(0, false);
    state_ = WtpState::kDone;
    return;
  }
  if (packetCount_ > kWtpMaxPackets) {
    Fail(kWtpAbortMessageTooLarge);
    return;
  }
  SendGroup(0);
  deadlineMs_ = nowMs + options_.retryIntervalMs;
}

size_t WtpInitiator::GroupEnd(size_t group) const {
  return std::min(PacketCount(), (group + 1) * options_.groupSize) - 1;
}

void WtpInitiator::SendInvokePacket(size_t index, bool retransmission) {
  WtpPdu pdu;
  pdu.tid = tid_;
  pdu.rid = retransmission;
  const size_t last = PacketCount() - 1;
  pdu.ttr = index == last;
  pdu.gtr = index != last && index == GroupEnd(index / options_.groupSize);
  const size_t start = index * options_.segmentSize;
  pdu.data = std::string_view(invoke_).substr(std::min(start, invoke_.size()), options_.segmentSize);
  if (index == 0) {
    pdu.type = WtpPduType::kInvoke;
    pdu.tidNew = tidNew_;
    pdu.transactionClass = class_;
  } else {
    pdu.type = WtpPduType::kSegmentedInvoke;
    pdu.psn = static_cast<uint8_t>(index);
  }
  outgoing_.push_back(WriteWtpPdu(pdu));
  if (retransmission) ++retransmissionCount_;
}

void WtpInitiator::SendGroup(size_t group) {
  group_ = group;
  retries_ = 0;
  for (size_t i = group * options_.groupSize; i <= GroupEnd(group); ++i) SendInvokePacket(i, false);
}

void WtpInitiator::InvokeAcknowledged() {
  if (state_ != WtpState::kSendingInvoke) return;
  state_ = WtpState::kWaitingResult;
  deadlineMs_ = kNoDeadline;  // the owner's wait limit bounds the wait for the result
}

void WtpInitiator::Fail(uint8_t reason) {
  WtpPdu abort;
  abort.type = WtpPduType::kAbort;
  abort.tid = tid_;
  abort.abortType = kWtpAbortProvider;
  abort.abortReason = reason;
  outgoing_.push_back(WriteWtpPdu(abort));
  abortType_ = kWtpAbortProvider;
  abortReason_ = reason;
  state_ = WtpState::kFailed;
  deadlineMs_ = kNoDeadline;
}

void WtpInitiator::RefuseResult(std::string why) {
  Fail(kWtpAbortMessageTooLarge);
  refusal_ = std::move(why);
  packets_.clear();
  have_.clear();
}

void WtpInitiator::SendAck(bool hasPsn, uint8_t psn) {
  WtpPdu ack;
  ack.type = WtpPduType::kAck;
  ack.tid = tid_;
  if (hasPsn) ack.ackedPsn = psn;
  outgoing_.push_back(WriteWtpPdu(ack));
}

void WtpInitiator::OnTimer(int64_t nowMs) {
  if (state_ != WtpState::kSendingInvoke || nowMs < deadlineMs_) return;
  if (retries_ >= options_.maxRetransmissions) {
    Fail(kWtpAbortNoResponse);
    return;
  }
  ++retries_;
  // The group's last packet again: the responder acknowledges the group or names what it
  // lacks.
  SendInvokePacket(GroupEnd(group_), true);
  deadlineMs_ = nowMs + options_.retryIntervalMs;
}

void WtpInitiator::OnAck(bool tidVerify, bool hasPsn, uint8_t psn, int64_t nowMs) {
  if (tidVerify) {
    // The responder checks that this transaction is ours: it is.
    WtpPdu ok;
    ok.type = WtpPduType::kAck;
    ok.tid = tid_;
    ok.tidVerify = true;
    outgoing_.push_back(WriteWtpPdu(ok));
    return;
  }
  if (state_ != WtpState::kSendingInvoke) return;
  const size_t last = PacketCount() - 1;
  // The whole invoke is in: the last packet's acknowledgement, or a plain one (the
  // responder's "hold on") once the last group is out.
  if ((hasPsn && psn == last) || (!hasPsn && GroupEnd(group_) == last)) {
    InvokeAcknowledged();
    return;
  }
  // A group acknowledgement names the group's last packet; a plain one can mean nothing else.
  if (hasPsn && psn != GroupEnd(group_)) return;  // a late acknowledgement of an earlier group
  SendGroup(group_ + 1);
  deadlineMs_ = nowMs + options_.retryIntervalMs;
}

void WtpInitiator::OnNegativeAck(const std::vector<uint8_t>& missing, int64_t nowMs) {
  if (state_ != WtpState::kSendingInvoke) return;
  const size_t first = group_ * options_.groupSize;
  const size_t end = GroupEnd(group_);
  if (missing.empty()) {
    for (size_t i = first; i <= end; ++i) SendInvokePacket(i, true);
  } else {
    for (const uint8_t psn : missing) {
      if (psn >= first && psn <= end) SendInvokePacket(psn, true);
    }
  }
  deadlineMs_ = nowMs + options_.retryIntervalMs;
}

void WtpInitiator::OnResultPacket(uint8_t psn, bool gtr, bool ttr, std::string_view data) {
  if (state_ == WtpState::kSendingInvoke) InvokeAcknowledged();  // a result acknowledges the invoke
  if (state_ == WtpState::kDone) {
    // Our last acknowledgement was lost: the responder repeats its last packet.
    if (ttr && static_cast<int>(psn) == lastPsn_) SendAck(segmented_, psn);
    return;
  }
  if (state_ != WtpState::kWaitingResult || class_ != 2) return;
  if (psn == kWtpMaxPackets - 1 && !ttr) {
    RefuseResult("it has more packets than one transaction may carry (" + std::to_string(kWtpMaxPackets) + ")");
    return;
  }
  if (packets_.size() <= psn) {
    packets_.resize(psn + 1u);
    have_.resize(psn + 1u, false);
  }
  if (!have_[psn]) {
    if (received_ + data.size() > options_.maxResultSize) {
      RefuseResult("it is larger than " + std::to_string(options_.maxResultSize) + " octets");
      return;
    }
    packets_[psn].assign(data);
    have_[psn] = true;
    received_ += data.size();
  }
  if (psn > 0) segmented_ = true;
  if (ttr) lastPsn_ = psn;
  // A group or the message ends at `end`: everything up to it must be in. A packet that
  // fills the last gap below an end already seen completes that group at once.
  const bool endsHere = gtr || ttr;
  if (endsHere) pendingEnd_ = std::max<int>(pendingEnd_, psn);
  if (pendingEnd_ < 0 || (!endsHere && psn > pendingEnd_)) return;
  const size_t end = static_cast<size_t>(pendingEnd_);
  std::vector<uint8_t> missing;
  for (size_t i = 0; i < end; ++i) {
    if (!have_[i]) missing.push_back(static_cast<uint8_t>(i));
  }
  if (!missing.empty()) {
    if (!endsHere) return;  // the rest of the retransmission is still on its way
    WtpPdu nack;
    nack.type = WtpPduType::kNegativeAck;
    nack.tid = tid_;
    nack.missing = std::move(missing);
    outgoing_.push_back(WriteWtpPdu(nack));
    return;
  }
  pendingEnd_ = -1;
  if (static_cast<int>(end) == lastPsn_) {
    // Packets past the last one are not part of the message.
    result_.clear();
    result_.reserve(received_);
    for (size_t i = 0; i <= end; ++i) result_ += packets_[i];
    packets_.clear();
    have_.clear();
    state_ = WtpState::kDone;
    SendAck(segmented_, static_cast<uint8_t>(end));
    return;
  }
  SendAck(true, static_cast<uint8_t>(end));
}

void WtpInitiator::OnDatagram(std::string_view datagram, int64_t nowMs) {
  const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
  if (!pdu || !pdu->fromResponder || pdu->tid != tid_) return;
  if (state_ == WtpState::kAborted || state_ == WtpState::kFailed) return;
  switch (pdu->type) {
    case WtpPduType::kAck:
      OnAck(pdu->tidVerify, pdu->ackedPsn.has_value(), pdu->ackedPsn.value_or(0), nowMs);
      break;
    case WtpPduType::kNegativeAck:
      OnNegativeAck(pdu->missing, nowMs);
      break;
    case WtpPduType::kResult:
      OnResultPacket(0, pdu->gtr && !pdu->ttr, pdu->ttr, pdu->data);
      break;
    case WtpPduType::kSegmentedResult:
      OnResultPacket(pdu->psn, pdu->gtr && !pdu->ttr, pdu->ttr, pdu->data);
      break;
    case WtpPduType::kAbort:
      if (state_ == WtpState::kDone) break;
      abortType_ = pdu->abortType;
      abortReason_ = pdu->abortReason;
      state_ = WtpState::kAborted;
      deadlineMs_ = kNoDeadline;
      break;
    case WtpPduType::kInvoke:
    case WtpPduType::kSegmentedInvoke:
      break;  // a responder never invokes
  }
}

std::vector<std::string> WtpInitiator::TakeOutgoing() {
  std::vector<std::string> out;
  out.swap(outgoing_);
  return out;
}
