// CIMD2 packets as the engine holds them: the operation code, the packet number and the
// parameters in the order they came or are to be sent.
//
// A packet on the wire: STX "OO:NNN" TAB, then "PPP:value" TAB for every parameter, then an
// optional checksum and ETX. OO is the two-digit operation code, NNN the packet number
// (odd numbers from the application, even from the SMS centre; a response carries the
// number of its request), PPP the three-digit parameter code. The checksum is the sum of
// every byte from STX up to and including the last TAB, modulo 256, as two upper-case
// hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// No packet of ours or of a sound SMS centre comes near this (without STX and ETX).
constexpr size_t kLongestPacket = 8192;

// Operation codes; a response is its request's code plus 50.
constexpr int kOpLogin = 1;
constexpr int kOpLogout = 2;
constexpr int kOpSubmit = 3;
constexpr int kOpDeliverMessage = 20;
constexpr int kOpDeliverStatusReport = 23;
constexpr int kOpAlive = 40;
constexpr int kResponseOffset = 50;
constexpr int kOpGeneralErrorResponse = 98;
constexpr int kOpNack = 99;

// Parameter codes.
constexpr int kParUserIdentity = 10;
constexpr int kParPassword = 11;
constexpr int kParDestinationAddress = 21;
constexpr int kParOriginatingAddress = 23;
constexpr int kParAlphanumericOriginator = 27;
constexpr int kParDataCodingScheme = 30;
constexpr int kParUserDataHeader = 32;
constexpr int kParUserData = 33;
constexpr int kParUserDataBinary = 34;
constexpr int kParProtocolIdentifier = 52;
constexpr int kParStatusReportRequest = 56;
constexpr int kParServiceCentreTimeStamp = 60;
constexpr int kParStatusCode = 61;
constexpr int kParStatusErrorCode = 62;
constexpr int kParDischargeTime = 63;
constexpr int kParErrorCode = 900;
constexpr int kParErrorText = 901;

struct Parameter {
  int code = 0;  // 0-999
  std::string value;
};

struct Packet {
  int op = 0;      // 0-99
  int number = 0;  // 0-999
  std::vector<Parameter> parameters;

  bool Has(int code) const;
  // The first value of the parameter ("" when absent).
  std::string Get(int code) const;
  // Replaces the parameter's value, or appends the parameter.
  void Set(int code, std::string value);
};

// A response to the request: its code plus 50, its number.
Packet MakeResponse(const Packet& request);
// The same with the error code parameter (900).
Packet MakeErrorResponse(const Packet& request, int errorCode);

// The characters between STX and ETX with the checksum; "" when a value holds a TAB, STX or
// ETX (they would break the packet) or the packet is too long.
std::string EncodePacket(const Packet& packet);
// The packet with STX and ETX.
std::string WirePacket(const Packet& packet);

enum class DecodeResult { kOk, kChecksum, kSyntax };
// The characters between STX and ETX. kChecksum fills op and number (the packet can be
// answered); kSyntax fills them when the header could be read (*headerRead set).
DecodeResult DecodePacket(std::string_view text, Packet* packet, bool* headerRead = nullptr);

// Two upper-case hexadecimal digits of the sum of the bytes, modulo 256.
std::string Checksum(std::string_view bytes);

// A dump for the debug log: the operation's name and every parameter, the password as "***"
// whatever it holds, control bytes escaped.
std::string DumpPacket(const Packet& packet);
// A dump of a packet's characters as sent or received: decoded when they decode, else the
// header alone for anything that may be a login, else the characters escaped.
std::string DumpWire(std::string_view text);

}  // namespace tovrin
