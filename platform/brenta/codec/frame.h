// UCP/EMI frames: the one table of operations the engine speaks (their fields in order, and
// the fields of their positive and negative results), and a frame as the codec holds it, its
// fields named by that table.
//
// A frame on the wire: STX "TRN/LEN/O|R/OT/" fields "/" checksum ETX, where TRN is the
// transaction reference 00-99, LEN the five-digit count of characters between STX and ETX,
// and the checksum the sum of every character from TRN to the "/" before it, modulo 256, as
// two upper-case hexadecimal digits.
//
// Subtle: a result frame's layout depends on its first field ("A" or "N"), so an ACK and a
// NACK of one operation have different field names for the same positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenta {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
// LEN has five digits: no frame is longer (without STX and ETX).
constexpr size_t kLongestFrame = 99999;

// Operations of the table.
constexpr int kOpAlert = 31;
constexpr int kOpSubmit = 51;
constexpr int kOpDeliver = 52;
constexpr int kOpNotification = 53;
constexpr int kOpSession = 60;

// Error codes of a NACK (EC).
constexpr int kErrorChecksum = 1;
constexpr int kErrorSyntax = 2;
constexpr int kErrorNotSupported = 3;
constexpr int kErrorNotAllowed = 4;

struct OperationForm {
  int op = 0;
  const char* name = "";
  std::span<const char* const> operation;  // fields of the "O" frame
  std::span<const char* const> ack;        // fields of a positive result ("A" first)
  std::span<const char* const> nack;       // fields of a negative result ("N" first)
};

// The form of an operation, or null when the engine does not know it.
const OperationForm* FindOperation(int op);
// The field names of a frame of that form: the operation's, or by the result's first field.
std::span<const char* const> FieldNames(const OperationForm& form, bool result, std::string_view firstField);

struct Frame {
  int trn = 0;           // 0-99
  bool result = false;   // "R" (a result) or "O" (an operation)
  int op = 0;
  std::vector<std::string> fields;  // in the table's order

  // A field by its table name ("" when absent or unknown).
  std::string Get(std::string_view name) const;
  // Sets a field by its table name; false when the form has no such field.
  bool Set(std::string_view name, std::string value);
  bool IsAck() const { return result && !fields.empty() && fields[0] == "A"; }
};

// An operation ("O") frame of a known op with every field empty; an "R" result frame with
// "A" or "N" in its first field.
Frame MakeOperation(int op, int trn);
Frame MakeAck(const Frame& request);
Frame MakeNack(const Frame& request, int errorCode);

// The characters between STX and ETX, LEN and checksum filled in; "" when a field holds a
// "/" or a control character (the table's fields never carry one) or the frame is too long.
std::string EncodeFrame(const Frame& frame);
// The frame with STX and ETX.
std::string WireFrame(const Frame& frame);

enum class DecodeResult { kOk, kChecksum, kSyntax, kUnknownOperation };
// The characters between STX and ETX. kUnknownOperation fills trn, result and op (so the
// frame can be answered); kChecksum fills them too. Never reads past the text.
DecodeResult DecodeFrame(std::string_view text, Frame* frame);

// Two upper-case hexadecimal digits of the sum of the characters, modulo 256.
std::string Checksum(std::string_view text);

// A dump of the frame for the debug log: every named field that is not empty, passwords
// (PWD, NPWD) written as "***" whatever they hold, control characters escaped.
std::string DumpFrame(const Frame& frame);
// A dump of a frame's characters as received or sent, with the password fields masked when
// the characters decode to a frame; else the characters themselves, escaped.
std::string DumpWire(std::string_view text);

}  // namespace brenta
