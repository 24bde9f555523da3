// The layout of a PDU a modem hands over (SMS-DELIVER and SMS-STATUS-REPORT of TS 23.040):
// the SMS centre field, the addresses, time stamps and user data as octets and septets,
// with nothing converted to the gateway's texts and nothing handed on.
//
// Subtle: the text comes from a modem, so the decoder trusts no length in it. Every field is
// checked against the octets actually read; a PDU that ends before a field (an address or
// header length larger than what is left included) is reported truncated at that field and
// nothing after it is filled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modem {

// A service-centre time stamp as sent: local time of the SMS centre and its zone.
struct PduTimestamp {
  int year = 0;  // four digits: above 79 is 19xx, else 20xx
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int zoneQuarters = 0;  // quarter hours east of UTC (negative: west)
  int zoneValue = 0;     // the zone octet's decimal value without its sign bit
};

// An originating or recipient address.
struct PduAddress {
  unsigned length = 0;  // as sent: digits, or semi-octets of an alphanumeric address
  uint8_t type = 0;
  bool alphanumeric = false;
  std::string text;  // numeric: the digits, "+" in front where the type says; alpha: septets
};

enum class PduKind { kDeliver, kStatusReport, kOther };

// The field a truncated PDU ended before.
enum class PduField {
  kNone,
  kSmsc,
  kFirstOctet,
  kReference,
  kAddress,
  kProtocol,
  kTimestamp,
  kDischargeTime,
  kStatus,
  kUserDataLength,
  kUserData,
};

struct DecodeOptions {
  bool alphaSenderAddressBug = false;          // alpha address length counts the type octet and octets
  bool disableInvalidStatusReportCheck = false;  // no missing-SMSC check
};

struct ReceivedPdu {
  std::vector<uint8_t> octets;  // as read (at most 1024)
  std::string smsc;             // "+" in front for type 91; empty when absent
  bool smscMissing = false;     // a status report sent without SMSC field was recognised
  size_t tpduStart = 0;
  uint8_t firstOctet = 0;
  PduKind kind = PduKind::kOther;
  PduField truncatedAt = PduField::kNone;  // kNone: every field of the kind was present

  PduAddress address;  // originator of a message, recipient of a report
  // SMS-DELIVER.
  bool udhi = false;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  PduTimestamp scts;
  unsigned udl = 0;
  std::vector<uint8_t> userData;  // every octet after the UDL
  // SMS-STATUS-REPORT.
  uint8_t reference = 0;
  PduTimestamp discharge;
  uint8_t status = 0;

  bool Truncated() const { return truncatedAt != PduField::kNone; }
};

ReceivedPdu DecodeReceivedPdu(std::string_view text, const DecodeOptions& options = {});

// The user data header of a message with TP-UDHI: its octets with the length octet, or
// nothing when the header's length runs past the user data.
bool SplitUserDataHeader(const ReceivedPdu& pdu, std::vector<uint8_t>* header, std::vector<uint8_t>* rest);

// The septets of 7-bit user data without a header: udl of them, and the eighth septet of a
// full seven-octet group beyond udl too when it is not 0.
std::string DeliverSeptets(const ReceivedPdu& pdu);

}  // namespace modem
