// One WTP transaction seen from the initiator (a client of a WAP gateway): the invoke is sent
// in packet groups and retransmitted until the responder acknowledges it, and a class 2
// transaction's result is reassembled from its packets and acknowledged.
//
// Subtle: the machine does no input or output and reads no clock. Its owner feeds it each
// datagram and the time, and sends what TakeOutgoing() gives, so the same code runs against a
// real gateway on the steady clock and in tests on a manual one. Once done it still answers a
// repeated last result packet with its acknowledgement (the gateway retransmits the result
// when that acknowledgement was lost), so the owner keeps it until the next transaction. A
// result whose packet numbers would wrap (a 256th packet that is not the last) is refused
// whole: the numbers after the wrap would name packets already taken, and what came together
// would be a message cut short.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

struct WtpOptions {
  size_t segmentSize = 1400;       // user data octets in one packet
  unsigned groupSize = 3;          // packets sent before waiting for the group's acknowledgement
  int64_t retryIntervalMs = 2000;  // retransmission timer of an unacknowledged packet group
  unsigned maxRetransmissions = 8; // then the transaction is aborted as unanswered
  size_t maxResultSize = 8u << 20; // a longer result is aborted as too large
};

enum class WtpState {
  kSendingInvoke,  // packets out, waiting for the responder's acknowledgement
  kWaitingResult,  // invoke acknowledged (or class 0 sent), result not complete yet
  kDone,           // class 2: the whole result is here and acknowledged; class 0: sent
  kAborted,        // the responder aborted
  kFailed,         // no answer within the retransmissions, or an invoke/result too large
};

// The id after tid in the 15-bit id space; *wrapped is set when it went round to 0 (the next
// invoke then carries the TIDnew flag).
uint16_t NextWtpTid(uint16_t tid, bool* wrapped);

class WtpInitiator {
 public:
  static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

  // Starts the transaction at nowMs: its first packet group is ready in TakeOutgoing().
  WtpInitiator(uint16_t tid, bool tidNew, uint8_t transactionClass, std::string userData, const WtpOptions& options,
               int64_t nowMs);

  // One datagram from the responder; datagrams of other transactions are ignored.
  void OnDatagram(std::string_view datagram, int64_t nowMs);
  // Retransmits or gives up when nowMs has reached NextDeadlineMs().
  void OnTimer(int64_t nowMs);
  int64_t NextDeadlineMs() const { return deadlineMs_; }
  // The datagrams to send now, in order.
  std::vector<std::string> TakeOutgoing();

  WtpState state() const { return state_; }
  uint16_t tid() const { return tid_; }
  // kDone: the reassembled result (class 2).
  const std::string& result() const { return result_; }
  // kDone: the result's last packet and whether it came in more than one (its final
  // acknowledgement then names that packet).
  uint8_t lastResultPsn() const { return static_cast<uint8_t>(lastPsn_ < 0 ? 0 : lastPsn_); }
  bool resultSegmented() const { return segmented_; }
  // kAborted: the responder's abort type and reason; kFailed: the reason this side aborted with.
  uint8_t abortType() const { return abortType_; }
  uint8_t abortReason() const { return abortReason_; }
  // kFailed while the result came in: this side refused the result (larger than the limit,
  // or more packets than sequence numbers, which would wrap around); why, in words.
  bool resultRefused() const { return !refusal_.empty(); }
  const std::string& refusal() const { return refusal_; }
  // How many invoke packets went out again, for the owner's debug line.
  unsigned retransmissions() const { return retransmissionCount_; }

 private:
  size_t PacketCount() const { return packetCount_; }
  size_t GroupEnd(size_t group) const;
  void SendInvokePacket(size_t index, bool retransmission);
  void SendGroup(size_t group);
  void InvokeAcknowledged();
  void OnAck(bool tidVerify, bool hasPsn, uint8_t psn, int64_t nowMs);
  void OnNegativeAck(const std::vector<uint8_t>& missing, int64_t nowMs);
  void OnResultPacket(uint8_t psn, bool gtr, bool ttr, std::string_view data);
  void SendAck(bool hasPsn, uint8_t psn);
  void Fail(uint8_t reason);
  void RefuseResult(std::string why);

  uint16_t tid_;
  bool tidNew_;
  uint8_t class_;
  std::string invoke_;
  WtpOptions options_;
  size_t packetCount_ = 0;
  size_t group_ = 0;
  unsigned retries_ = 0;
  unsigned retransmissionCount_ = 0;
  int64_t deadlineMs_ = kNoDeadline;
  WtpState state_ = WtpState::kSendingInvoke;
  // The result's packets by sequence number, and which are here.
  std::vector<std::string> packets_;
  std::vector<bool> have_;
  size_t received_ = 0;
  int lastPsn_ = -1;        // the packet that ends the message, once seen
  int pendingEnd_ = -1;     // a group's (or the message's) end seen but not acknowledged yet
  bool segmented_ = false;  // the result came in more than one packet
  std::string result_;
  uint8_t abortType_ = 0;
  uint8_t abortReason_ = 0;
  std::string refusal_;
  std::vector<std::string> outgoing_;
};
