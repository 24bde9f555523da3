// Reading the header fields of a queued binary MMS, one field at a time, for the outbound
// branches that turn it into another format.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

 private:
  std::span<const unsigned char> pdu_;
  std::vector<unsigned char> buffer_;
};
