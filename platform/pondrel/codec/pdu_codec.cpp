// Encoding and decoding of SMPP PDUs, driven by the command table.
//
// Subtle: every read checks the bytes left in this PDU's body first, so a lying
// command_length, sm_length, TLV length or a string without its zero can never move a read
// past the PDU; and a response with an empty body (what SMPP sends with an error status) is
// accepted with its fields left at their defaults, as is an error response whose body does
// not fit.
#include <cstring>
#include <utility>

#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/codec/pdu_table.h"

namespace pondrel {
namespace {

uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void AppendU32(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

void AppendU16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// The unread rest of one PDU's body.
struct BodyReader {
  const uint8_t* at;
  size_t left;

  bool ReadOctet(uint8_t* value) {
    if (left < 1) return false;
    *value = *at++;
    --left;
    return true;
  }

  bool ReadWord(uint32_t* value) {
    if (left < 4) return false;
    *value = ReadU32(at);
    at += 4;
    left -= 4;
    return true;
  }

  // The zero must come within maxSize octets (the limit includes it) and within the body.
  bool ReadCString(std::string* value, size_t maxSize) {
    size_t window = left < maxSize ? left : maxSize;
    const void* zero = std::memchr(at, 0, window);
    if (zero == nullptr) return false;
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - at);
    value->assign(reinterpret_cast<const char*>(at), length);
    at += length + 1;
    left -= length + 1;
    return true;
  }

  bool ReadShortMessage(std::string* value) {
    uint8_t length = 0;
    if (!ReadOctet(&length)) return false;
    if (length > kMaxShortMessage || length > left) return false;
    value->assign(reinterpret_cast<const char*>(at), length);
    at += length;
    left -= length;
    return true;
  }

  bool ReadTlvs(std::vector<Tlv>* tlvs) {
    while (left > 0) {
      if (left < 4) return false;
      uint16_t tag = static_cast<uint16_t>((at[0] << 8) | at[1]);
      size_t length = static_cast<size_t>((at[2] << 8) | at[3]);
      if (length > left - 4) return false;
      tlvs->push_back(Tlv{tag, std::string(reinterpret_cast<const char*>(at + 4), length)});
      at += 4 + length;
      left -= 4 + length;
    }
    return true;
  }
};

bool DecodeBody(const CommandSpec& command, BodyReader* body, SmppPdu* out) {
  for (size_t i = 0; i < command.fieldCount; ++i) {
    const FieldSpec& field = command.fields[i];
    bool ok = false;
    switch (field.kind) {
      case FieldKind::kCString:
        ok = body->ReadCString(&(out->*field.text), field.maxSize);
        break;
      case FieldKind::kInt1:
        ok = body->ReadOctet(&(out->*field.octet));
        break;
      case FieldKind::kInt4:
        ok = body->ReadWord(&(out->*field.word));
        break;
      case FieldKind::kShortMessage:
        ok = body->ReadShortMessage(&(out->*field.text));
        break;
      case FieldKind::kTlvs:
        ok = body->ReadTlvs(&out->tlvs);
        break;
    }
    if (!ok) return false;
  }
  // Octets after the last field of a command that takes no TLVs do not fit its layout.
  return body->left == 0;
}

// Octets of a string that go on the wire: up to its first zero, cut to maxSize - 1.
size_t WireLength(const std::string& value, size_t limit) {
  size_t length = value.size() < limit ? value.size() : limit;
  const void* zero = std::memchr(value.data(), 0, length);
  if (zero != nullptr) length = static_cast<size_t>(static_cast<const char*>(zero) - value.data());
  return length;
}

void EncodeBody(const CommandSpec& command, const SmppPdu& pdu, std::string* out) {
  for (size_t i = 0; i < command.fieldCount; ++i) {
    const FieldSpec& field = command.fields[i];
    switch (field.kind) {
      case FieldKind::kCString: {
        const std::string& value = pdu.*field.text;
        out->append(value.data(), WireLength(value, field.maxSize - 1u));
        out->push_back('\0');
        break;
      }
      case FieldKind::kInt1:
        out->push_back(static_cast<char>(pdu.*field.octet));
        break;
      case FieldKind::kInt4:
        AppendU32(out, pdu.*field.word);
        break;
      case FieldKind::kShortMessage: {
        const std::string& value = pdu.*field.text;
        size_t length = value.size() < kMaxShortMessage ? value.size() : kMaxShortMessage;
        out->push_back(static_cast<char>(length));
        out->append(value.data(), length);
        break;
      }
      case FieldKind::kTlvs:
        for (const Tlv& tlv : pdu.tlvs) {
          size_t length = tlv.value.size() < 0xFFFF ? tlv.value.size() : 0xFFFF;
          // A TLV that would make the PDU longer than SMPP allows is left out rather than
          // sending a PDU every peer must refuse.
          if (out->size() + 4 + length > kSmppMaxCommandLength) continue;
          AppendU16(out, tlv.tag);
          AppendU16(out, static_cast<uint16_t>(length));
          out->append(tlv.value.data(), length);
        }
        break;
    }
  }
}

}  // namespace

DecodeStatus DecodePdu(const uint8_t* data, size_t size, SmppPdu* out, size_t* consumed) {
  *consumed = 0;
  if (data == nullptr || size < 4) return DecodeStatus::kNeedMore;
  uint32_t length = ReadU32(data);
  if (length < kSmppHeaderSize || length > kSmppMaxCommandLength) return DecodeStatus::kBadLength;
  if (size < length) return DecodeStatus::kNeedMore;

  *out = SmppPdu{};
  out->commandId = ReadU32(data + 4);
  out->commandStatus = ReadU32(data + 8);
  out->sequence = ReadU32(data + 12);
  *consumed = length;

  const CommandSpec* command = FindCommand(out->commandId);
  if (command == nullptr) return DecodeStatus::kUnknown;
  BodyReader body{data + kSmppHeaderSize, length - kSmppHeaderSize};
  if (body.left == 0 && IsResponse(out->commandId)) return DecodeStatus::kOk;
  if (DecodeBody(*command, &body, out)) return DecodeStatus::kOk;
  if (IsResponse(out->commandId) && out->commandStatus != kEsmeRok) {
    // The status is what an error response carries; a body it should not have had is
    // dropped rather than losing, say, a throttling answer.
    SmppPdu header;
    header.commandId = out->commandId;
    header.commandStatus = out->commandStatus;
    header.sequence = out->sequence;
    *out = std::move(header);
    return DecodeStatus::kOk;
  }
  return DecodeStatus::kMalformed;
}

std::string EncodePdu(const SmppPdu& pdu) {
  std::string out;
  out.reserve(kSmppHeaderSize + 64 + pdu.shortMessage.size());
  AppendU32(&out, 0);  // command_length, filled in below
  AppendU32(&out, pdu.commandId);
  AppendU32(&out, pdu.commandStatus);
  AppendU32(&out, pdu.sequence);
  const CommandSpec* command = FindCommand(pdu.commandId);
  // SMPP returns no body with a response that reports an error.
  bool bodyless = IsResponse(pdu.commandId) && pdu.commandStatus != kEsmeRok;
  if (command != nullptr && !bodyless) EncodeBody(*command, pdu, &out);
  uint32_t length = static_cast<uint32_t>(out.size());
  out[0] = static_cast<char>(length >> 24);
  out[1] = static_cast<char>(length >> 16);
  out[2] = static_cast<char>(length >> 8);
  out[3] = static_cast<char>(length);
  return out;
}

const Tlv* FindTlv(const SmppPdu& pdu, uint16_t tag) {
  for (const Tlv& tlv : pdu.tlvs) {
    if (tlv.tag == tag) return &tlv;
  }
  return nullptr;
}

void AddTlv(SmppPdu* pdu, uint16_t tag, const std::string& value) {
  pdu->tlvs.push_back(Tlv{tag, value});
}

void AddTlvInt(SmppPdu* pdu, uint16_t tag, uint32_t value, int octets) {
  if (octets != 1 && octets != 2) octets = 4;
  std::string bytes;
  for (int shift = (octets - 1) * 8; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>(value >> shift));
  }
  pdu->tlvs.push_back(Tlv{static_cast<uint16_t>(tag), std::move(bytes)});
}

}  // namespace pondrel
