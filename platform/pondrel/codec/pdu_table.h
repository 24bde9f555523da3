// The SMPP command table: for every command id its name and its ordered body fields. The
// encoder, the decoder and the dump walk these descriptors; no command has code of its own.
//
// Subtle: a descriptor names the record member it codes through a pointer to member, so the
// same member (sourceAddr, say) serves commands whose SMPP 3.4 size limits differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pondrel/codec/pdu.h"

namespace pondrel {

enum class FieldKind : uint8_t {
  kCString,       // C-octet string, at most maxSize octets including the zero
  kInt1,          // 1-octet integer
  kInt4,          // 4-octet integer, big-endian
  kShortMessage,  // sm_length octet, then that many octets of short_message
  kTlvs,          // optional parameters may follow (always the last descriptor)
};

struct FieldSpec {
  FieldKind kind;
  const char* name;
  uint16_t maxSize;
  std::string SmppPdu::*text;  // kCString, kShortMessage
  uint8_t SmppPdu::*octet;     // kInt1
  uint32_t SmppPdu::*word;     // kInt4
};

struct CommandSpec {
  uint32_t id;
  const char* name;
  const FieldSpec* fields;
  size_t fieldCount;
};

// sm_length is one octet and SMPP 3.4 allows at most 254 octets of short_message.
constexpr size_t kMaxShortMessage = 254;

// Null for a command id the table does not know.
const CommandSpec* FindCommand(uint32_t commandId);

inline bool IsResponse(uint32_t commandId) { return (commandId & 0x80000000u) != 0; }

}  // namespace pondrel
