// The WAP transaction protocol's datagrams (WTP, connection-oriented WSP rides on it over UDP
// port 9201): one struct for every PDU kind, a writer and a reader.
//
// Subtle: the top bit of the 16-bit transaction id tells the direction: the initiator sends
// its ids with the bit clear and the responder answers with it set, so `tid` here is the
// 15-bit id and `fromResponder` the bit. Every field of a datagram is read inside its
// length; a datagram that does not hold what its fixed header promises is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class WtpPduType : uint8_t {
  kInvoke = 1,
  kResult = 2,
  kAck = 3,
  kAbort = 4,
  kSegmentedInvoke = 5,
  kSegmentedResult = 6,
  kNegativeAck = 7,
};

// Abort types and the provider's abort reasons that this side sends or reads.
constexpr uint8_t kWtpAbortProvider = 0;
constexpr uint8_t kWtpAbortUser = 1;
constexpr uint8_t kWtpAbortUnknown = 0x00;
constexpr uint8_t kWtpAbortProtocolError = 0x01;
constexpr uint8_t kWtpAbortInvalidTid = 0x02;
constexpr uint8_t kWtpAbortNoResponse = 0x08;
constexpr uint8_t kWtpAbortMessageTooLarge = 0x09;

constexpr uint16_t kWtpTidMask = 0x7FFF;
// Packet sequence numbers are one octet: a message has at most this many packets.
constexpr unsigned kWtpMaxPackets = 256;

struct WtpPdu {
  WtpPduType type = WtpPduType::kInvoke;
  uint16_t tid = 0;             // 15 bits
  bool fromResponder = false;   // the direction bit of the transaction id
  bool rid = false;             // retransmission indicator
  bool gtr = false;             // last packet of a packet group
  bool ttr = false;             // last packet of the message
  // Invoke only.
  bool tidNew = false;
  bool userAck = false;
  uint8_t transactionClass = 2;
  // Segmented Invoke / Segmented Result: the packet's sequence number (0 for the first packet,
  // which is an Invoke or Result).
  uint8_t psn = 0;
  // Ack: TID verification (from a responder) or TID ok (from an initiator).
  bool tidVerify = false;
  // Ack: the packet sequence number TPI (a packet group's acknowledgement) when present.
  std::optional<uint8_t> ackedPsn;
  // Abort.
  uint8_t abortType = 0;
  uint8_t abortReason = 0;
  // Negative Ack: the missing packets' sequence numbers.
  std::vector<uint8_t> missing;
  // Invoke, Result and their segments: the user data after the header and the TPIs.
  std::string_view data;
};

// The datagram of pdu (its data appended after the header); empty for a PDU that cannot be
// written (a Negative Ack of more than 255 packets).
std::string WriteWtpPdu(const WtpPdu& pdu);

// The PDU in datagram, with `data` pointing into datagram; nullopt for a datagram that is
// short, of an unknown type or version, or whose TPIs run past its end.
std::optional<WtpPdu> ReadWtpPdu(std::string_view datagram);
