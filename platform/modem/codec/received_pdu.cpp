// Received PDU layout.
#include "platform/modem/codec/received_pdu.h"

#include <algorithm>

#include "platform/gsm7/packing.h"
#include "platform/modem/codec/pdu_fields.h"

namespace modem {

namespace {

constexpr size_t kMaxOctets = 1024;
constexpr uint8_t kTypeDeliver = 0x00;
constexpr uint8_t kTypeStatusReport = 0x02;

// A cursor over the octets read; every take is checked against what is left.
class Octets {
 public:
  Octets(const std::vector<uint8_t>& octets, size_t position) : octets_(octets), position_(position) {}
  bool Has(size_t count) const { return position_ <= octets_.size() && octets_.size() - position_ >= count; }
  uint8_t Take() { return octets_[position_++]; }
  const uint8_t* Here() const { return octets_.data() + position_; }
  void Skip(size_t count) { position_ += count; }
  void Seek(size_t position) { position_ = position; }
  size_t Position() const { return position_; }

 private:
  const std::vector<uint8_t>& octets_;
  size_t position_;
};

int Bcd(uint8_t octet) { return (octet & 0x0F) * 10 + (octet >> 4); }

std::string SemiOctetDigits(const uint8_t* octets, size_t count, size_t maxDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  for (size_t i = 0; i < count && digits.size() < maxDigits; ++i) {
    const uint8_t low = octets[i] & 0x0F;
    const uint8_t high = octets[i] >> 4;
    if (low == 0x0F) break;
    digits += kDigits[low];
    if (digits.size() >= maxDigits || high == 0x0F) break;
    digits += kDigits[high];
  }
  return digits;
}

PduTimestamp ReadTimestamp(Octets& in) {
  PduTimestamp stamp;
  const int year = Bcd(in.Take());
  stamp.year = year > 79 ? 1900 + year : 2000 + year;
  stamp.month = Bcd(in.Take());
  stamp.day = Bcd(in.Take());
  stamp.hour = Bcd(in.Take());
  stamp.minute = Bcd(in.Take());
  stamp.second = Bcd(in.Take());
  const uint8_t zone = in.Take();
  stamp.zoneValue = Bcd(zone & 0xF7);
  stamp.zoneQuarters = (zone & 0x08) ? -stamp.zoneValue : stamp.zoneValue;
  return stamp;
}

// Reads an address field. bugOctets: with the modem fault, the octets the address takes
// (the length counted the type octet too); 0 otherwise.
bool ReadAddress(Octets& in, bool alphanumeric, bool plusForF1, bool bug, PduAddress* address) {
  if (!in.Has(2)) return false;
  address->length = in.Take();
  address->type = in.Take();
  address->alphanumeric = alphanumeric;
  if (alphanumeric) {
    const size_t octets = bug ? (address->length > 0 ? address->length - 1 : 0) : (address->length + 1) / 2;
    if (!in.Has(octets)) return false;
    const size_t septets = bug ? octets * 8 / 7 : address->length * 4 / 7;
    address->text = gsm7::Unpack(std::string_view(reinterpret_cast<const char*>(in.Here()), octets), 0, septets);
    in.Skip(octets);
    return true;
  }
  const size_t octets = (address->length + 1) / 2;
  if (!in.Has(octets)) return false;
  address->text = SemiOctetDigits(in.Here(), octets, address->length);
  if (address->type == 0x91 || (plusForF1 && address->type == 0xF1)) address->text.insert(0, "+");
  in.Skip(octets);
  return true;
}

void DecodeSmsc(ReceivedPdu* pdu, const DecodeOptions& options) {
  const std::vector<uint8_t>& o = pdu->octets;
  const size_t length = o[0];
  pdu->tpduStart = 1 + length;
  if (length > 0) {
    const size_t end = std::min(o.size(), 1 + length);
    if (end > 2) pdu->smsc = SemiOctetDigits(o.data() + 2, end - 2, SIZE_MAX);
    if (o.size() > 1 && o[1] == 0x91) pdu->smsc.insert(0, "+");
  }
  // A status report sent without an SMSC field reads as one whose "address" is not a
  // number: first octet 06 or similar, the reference, the recipient's length and type.
  if (!options.disableInvalidStatusReportCheck && !pdu->smsc.empty() && !IsPhoneNumber(pdu->smsc) &&
      o.size() > 3 && (o[3] & 0xE0) == 0x80 && (o[0] & 0x03) == kTypeStatusReport) {
    pdu->smscMissing = true;
    pdu->smsc.clear();
    pdu->tpduStart = 0;
  }
}

void DecodeDeliver(ReceivedPdu* pdu, Octets& in, const DecodeOptions& options) {
  pdu->udhi = (pdu->firstOctet & 0x40) != 0;
  if (!in.Has(2)) {
    pdu->truncatedAt = PduField::kAddress;
    return;
  }
  const bool alpha = (in.Here()[1] & 0xF0) == 0xD0;
  const size_t addressStart = in.Position();
  if (!ReadAddress(in, alpha, true, alpha && options.alphaSenderAddressBug, &pdu->address)) {
    pdu->truncatedAt = PduField::kAddress;
    return;
  }
  // With the modem fault the protocol identifier sits length + 2 octets after the first octet.
  if (alpha && options.alphaSenderAddressBug) in.Seek(addressStart + 1 + pdu->address.length);
  if (!in.Has(2)) {
    pdu->truncatedAt = PduField::kProtocol;
    return;
  }
  pdu->pid = in.Take();
  pdu->dcs = in.Take();
  if (!in.Has(7)) {
    pdu->truncatedAt = PduField::kTimestamp;
    return;
  }
  pdu->scts = ReadTimestamp(in);
  if (!in.Has(1)) {
    pdu->truncatedAt = PduField::kUserDataLength;
    return;
  }
  pdu->udl = in.Take();
  if (pdu->udl > 0 && !in.Has(1)) {
    pdu->truncatedAt = PduField::kUserData;
    return;
  }
  pdu->userData.assign(in.Here(), static_cast<const uint8_t*>(pdu->octets.data() + pdu->octets.size()));
  if (pdu->udhi) {
    std::vector<uint8_t> header, rest;
    if (!SplitUserDataHeader(*pdu, &header, &rest)) pdu->truncatedAt = PduField::kUserData;
  }
}

void DecodeStatusReport(ReceivedPdu* pdu, Octets& in, const DecodeOptions& options) {
  if (!in.Has(1)) {
    pdu->truncatedAt = PduField::kReference;
    return;
  }
  pdu->reference = in.Take();
  if (!in.Has(2)) {
    pdu->truncatedAt = PduField::kAddress;
    return;
  }
  const bool alpha = (in.Here()[1] & 0xD0) == 0xD0;
  const size_t addressStart = in.Position();
  if (!ReadAddress(in, alpha, false, alpha && options.alphaSenderAddressBug, &pdu->address)) {
    pdu->truncatedAt = PduField::kAddress;
    return;
  }
  // With the modem fault the time stamp starts length + 3 octets after the first octet.
  if (alpha && options.alphaSenderAddressBug) in.Seek(addressStart + 1 + pdu->address.length);
  if (!in.Has(7)) {
    pdu->truncatedAt = PduField::kTimestamp;
    return;
  }
  pdu->scts = ReadTimestamp(in);
  if (!in.Has(7)) {
    pdu->truncatedAt = PduField::kDischargeTime;
    return;
  }
  pdu->discharge = ReadTimestamp(in);
  if (!in.Has(1)) {
    pdu->truncatedAt = PduField::kStatus;
    return;
  }
  pdu->status = in.Take();
}

}  // namespace

ReceivedPdu DecodeReceivedPdu(std::string_view text, const DecodeOptions& options) {
  ReceivedPdu pdu;
  pdu.octets = ReadPduOctets(text, kMaxOctets);
  if (pdu.octets.empty()) {
    pdu.truncatedAt = PduField::kSmsc;
    return pdu;
  }
  DecodeSmsc(&pdu, options);
  Octets in(pdu.octets, pdu.tpduStart);
  if (!in.Has(1)) {
    pdu.truncatedAt = PduField::kFirstOctet;
    return pdu;
  }
  pdu.firstOctet = in.Take();
  switch (pdu.firstOctet & 0x03) {
    case kTypeDeliver:
      pdu.kind = PduKind::kDeliver;
      DecodeDeliver(&pdu, in, options);
      break;
    case kTypeStatusReport:
      pdu.kind = PduKind::kStatusReport;
      DecodeStatusReport(&pdu, in, options);
      break;
    default:
      pdu.kind = PduKind::kOther;
      break;
  }
  return pdu;
}

bool SplitUserDataHeader(const ReceivedPdu& pdu, std::vector<uint8_t>* header, std::vector<uint8_t>* rest) {
  header->clear();
  rest->clear();
  if (pdu.userData.empty()) return false;
  const size_t length = pdu.userData[0] + 1u;
  if (length > pdu.userData.size()) return false;
  header->assign(pdu.userData.begin(), pdu.userData.begin() + static_cast<std::ptrdiff_t>(length));
  rest->assign(pdu.userData.begin() + static_cast<std::ptrdiff_t>(length), pdu.userData.end());
  return true;
}

std::string DeliverSeptets(const ReceivedPdu& pdu) {
  const size_t octets = std::min(pdu.userData.size(), (static_cast<size_t>(pdu.udl) * 7 + 7) / 8);
  std::string septets =
      gsm7::Unpack(std::string_view(reinterpret_cast<const char*>(pdu.userData.data()), octets), 0);
  if (septets.size() > pdu.udl) {
    // The top seven bits of a full group's seventh octet: padding when 0, else kept.
    const bool keepEighth = septets.size() == static_cast<size_t>(pdu.udl) + 1 && septets.back() != 0;
    septets.resize(keepEighth ? pdu.udl + 1u : pdu.udl);
  }
  return septets;
}

}  // namespace modem
