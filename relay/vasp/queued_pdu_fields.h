// Reading the header fields of a queued binary MMS, one field at a time, for the outbound
// branches that turn it into another format.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Header field codes (high bit set) the outbound branches read.
inline constexpr unsigned char kFieldContentType = 0x84;
inline constexpr unsigned char kFieldDeliveryReport = 0x86;
inline constexpr unsigned char kFieldMessageClass = 0x8A;
inline constexpr unsigned char kFieldPriority = 0x8F;
inline constexpr unsigned char kFieldReadReport = 0x90;
inline constexpr unsigned char kFieldStatus = 0x95;
inline constexpr unsigned char kFieldSubject = 0x96;
inline constexpr unsigned char kFieldReadStatus = 0x9B;
inline constexpr unsigned char kFieldApplicId = 0xB7;
inline constexpr unsigned char kFieldReplyApplicId = 0xB8;
inline constexpr unsigned char kFieldAuxApplicInfo = 0xB9;

// The queued message's header fields. Each call copies the field into one buffer, so a
// returned view holds only until the next call.
class QueuedPduFields {
 public:
  explicit QueuedPduFields(std::span<const unsigned char> pdu) : pdu_(pdu), buffer_(pdu.size() + 1) {}

  // The field with its code octet first; empty when absent.
  std::string_view Field(unsigned char code);
  // The value octet of a one-octet field; 0 when absent.
  unsigned char Octet(unsigned char code);
  // A field whose value is a text string (first octet 0x20 to 0x7F, a leading quote 0x7F
  // skipped) up to its zero; empty otherwise. Control bytes are left as they stand.
  std::string Text(unsigned char code);
  // The Subject field's text in UTF-8, uncut: a text string as it stands, an encoded string
  // turned from its charset. *found when the field has a value longer than one octet.
  std::string SubjectUtf8(bool* found);

 private:
  std::span<const unsigned char> pdu_;
  std::vector<unsigned char> buffer_;
};
