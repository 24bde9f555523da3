// WTP datagrams: a fixed header of three or four octets (the PDU type in the first octet, the
// transaction id in the next two), optional transport information items (TPIs) while the
// continue flag is set, then the user data.
//
// Subtle: the first octet's low three bits mean different things per PDU type (group and
// message ends with the retransmission flag, the TID-verification flag, or the abort type),
// so they are written and read in the one switch per direction.
#include "platform/teodra/core/wtp_wire.h"

namespace {

constexpr uint8_t kContinue = 0x80;
constexpr uint8_t kTpiPacketSequenceNumber = 3;

uint8_t TypeOctet(const WtpPdu& pdu, bool withTpi) {
  uint8_t octet = static_cast<uint8_t>(static_cast<uint8_t>(pdu.type) << 3);
  if (withTpi) octet |= kContinue;
  switch (pdu.type) {
    case WtpPduType::kInvoke:
    case WtpPduType::kResult:
    case WtpPduType::kSegmentedInvoke:
    case WtpPduType::kSegmentedResult:
      octet |= (pdu.gtr ? 0x04 : 0) | (pdu.ttr ? 0x02 : 0) | (pdu.rid ? 0x01 : 0);
      break;
    case WtpPduType::kAck:
      octet |= (pdu.tidVerify ? 0x04 : 0) | (pdu.rid ? 0x01 : 0);
      break;
    case WtpPduType::kAbort:
      octet |= pdu.abortType & 0x07;
      break;
    case WtpPduType::kNegativeAck:
      octet |= pdu.rid ? 0x01 : 0;
      break;
  }
  return octet;
}

bool KnownType(uint8_t type) { return type >= 1 && type <= 7; }

}  // namespace

std::string WriteWtpPdu(const WtpPdu& pdu) {
  const bool psnTpi = pdu.type == WtpPduType::kAck && pdu.ackedPsn.has_value();
  std::string out;
  out += static_cast<char>(TypeOctet(pdu, psnTpi));
  const uint16_t tid = static_cast<uint16_t>((pdu.tid & kWtpTidMask) | (pdu.fromResponder ? 0x8000 : 0));
  out += static_cast<char>(tid >> 8);
  out += static_cast<char>(tid & 0xFF);
  switch (pdu.type) {
    case WtpPduType::kInvoke:
      out += static_cast<char>((pdu.tidNew ? 0x20 : 0) | (pdu.userAck ? 0x10 : 0) | (pdu.transactionClass & 0x03));
      break;
    case WtpPduType::kAbort:
      out += static_cast<char>(pdu.abortReason);
      break;
    case WtpPduType::kSegmentedInvoke:
    case WtpPduType::kSegmentedResult:
      out += static_cast<char>(pdu.psn);
      break;
    case WtpPduType::kNegativeAck:
      if (pdu.missing.size() > 255) return "";
      out += static_cast<char>(pdu.missing.size());
      for (const uint8_t psn : pdu.missing) out += static_cast<char>(psn);
      break;
    case WtpPduType::kResult:
    case WtpPduType::kAck:
      break;
  }
  if (psnTpi) {
    out += static_cast<char>((kTpiPacketSequenceNumber << 3) | 1);  // short TPI, one octet
    out += static_cast<char>(*pdu.ackedPsn);
  }
  if (pdu.type == WtpPduType::kInvoke || pdu.type == WtpPduType::kResult ||
      pdu.type == WtpPduType::kSegmentedInvoke || pdu.type == WtpPduType::kSegmentedResult) {
    out.append(pdu.data.data(), pdu.data.size());
  }
  return out;
}

std::optional<WtpPdu> ReadWtpPdu(std::string_view datagram) {
  if (datagram.size() < 3) return std::nullopt;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(datagram[i]); };
  const uint8_t first = at(0);
  const uint8_t type = (first >> 3) & 0x0F;
  if (!KnownType(type)) return std::nullopt;
  WtpPdu pdu;
  pdu.type = static_cast<WtpPduType>(type);
  const uint16_t tid = static_cast<uint16_t>((at(1) << 8) | at(2));
  pdu.tid = tid & kWtpTidMask;
  pdu.fromResponder = (tid & 0x8000) != 0;
  size_t offset = 3;
  switch (pdu.type) {
    case WtpPduType::kInvoke: {
      if (datagram.size() < 4) return std::nullopt;
      const uint8_t fourth = at(3);
      if ((fourth >> 6) != 0) return std::nullopt;  // a WTP version this side does not speak
      pdu.tidNew = (fourth & 0x20) != 0;
      pdu.userAck = (fourth & 0x10) != 0;
      pdu.transactionClass = fourth & 0x03;
      if (pdu.transactionClass == 3) return std::nullopt;
      offset = 4;
      [[fallthrough]];
    }
    case WtpPduType::kResult:
      pdu.gtr = (first & 0x04) != 0;
      pdu.ttr = (first & 0x02) != 0;
      pdu.rid = (first & 0x01) != 0;
      break;
    case WtpPduType::kSegmentedInvoke:
    case WtpPduType::kSegmentedResult:
      if (datagram.size() < 4) return std::nullopt;
      pdu.gtr = (first & 0x04) != 0;
      pdu.ttr = (first & 0x02) != 0;
      pdu.rid = (first & 0x01) != 0;
      pdu.psn = at(3);
      offset = 4;
      break;
    case WtpPduType::kAck:
      pdu.tidVerify = (first & 0x04) != 0;
      pdu.rid = (first & 0x01) != 0;
      break;
    case WtpPduType::kAbort:
      if (datagram.size() < 4) return std::nullopt;
      pdu.abortType = first & 0x07;
      pdu.abortReason = at(3);
      offset = 4;
      break;
    case WtpPduType::kNegativeAck: {
      if (datagram.size() < 4) return std::nullopt;
      pdu.rid = (first & 0x01) != 0;
      const size_t count = at(3);
      if (datagram.size() < 4 + count) return std::nullopt;
      for (size_t i = 0; i < count; ++i) pdu.missing.push_back(at(4 + i));
      offset = 4 + count;
      break;
    }
  }
  // The TPIs: each says whether another follows; a long one carries its length in the next
  // octet.
  bool more = (first & kContinue) != 0;
  while (more) {
    if (offset >= datagram.size()) return std::nullopt;
    const uint8_t head = at(offset++);
    more = (head & kContinue) != 0;
    const uint8_t identity = (head >> 3) & 0x0F;
    size_t length = head & 0x03;
    if ((head & 0x04) != 0) {
      if (offset >= datagram.size()) return std::nullopt;
      length = at(offset++);
    }
    if (length > datagram.size() - offset) return std::nullopt;
    if (identity == kTpiPacketSequenceNumber && length >= 1 && pdu.type == WtpPduType::kAck) {
      pdu.ackedPsn = at(offset + length - 1);
    }
    offset += length;
  }
  if (pdu.type == WtpPduType::kInvoke || pdu.type == WtpPduType::kResult ||
      pdu.type == WtpPduType::kSegmentedInvoke || pdu.type == WtpPduType::kSegmentedResult) {
    pdu.data = datagram.substr(offset);
  }
  return pdu;
}
