// SMS-SUBMIT and CDMA submit PDUs.
#include "gateway/smsc/pdu/modem_pdu.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/log/activity_logs.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/udh.h"
#include "platform/modem/codec/pdu_fields.h"

namespace {

constexpr unsigned kMaxOctets = 140;
constexpr unsigned kMaxSeptets = 160;
constexpr unsigned kTextSeptetRoom = 500;
constexpr size_t kMaxCdmaText = 499;
constexpr uint16_t kWapPushPort = 2948;

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ByteHex(unsigned value) { const uint8_t octet = static_cast<uint8_t>(value); return modem::HexOf(&octet, 1); }

// The SMSC field: the address field with its digit count replaced by its octet count.
std::string SmscField(std::string_view smsc) {
  if (smsc.empty()) return "00";
  const std::string address = modem::EncodeSemiOctetAddress(smsc);
  return ByteHex(static_cast<unsigned>((address.size() - 2) / 2)) + address.substr(2);
}

int ValidityOctet(std::string_view validity) {
  unsigned days = 0, hours = 0, minutes = 0;
  const std::string text(validity);
  if (text.empty() || !ParseValidityPeriod(text.c_str(), &days, &hours, &minutes)) return -1;
  return modem::RelativeValidityOctet(days, hours, minutes);
}

// The septets of UTF-8 text as the GSM converter gives them (count may exceed the limit).
std::string GsmSeptets(std::string_view text, unsigned room) {
  std::vector<unsigned char> gsm(room + 2);
  unsigned count = room;
  UTF8ToGSM7(std::string(text).c_str(), gsm.data(), &count);
  return std::string(reinterpret_cast<const char*>(gsm.data()), count);
}

std::string PackedHex(std::string_view septets, unsigned headerOctets, bool msbFirst) {
  std::string hex(septets.size() * 2 + 4, '\0');
  const auto* gsm = reinterpret_cast<const unsigned char*>(septets.data());
  const unsigned size = static_cast<unsigned>(hex.size());
  const unsigned written = msbFirst ? PackSeptetsToHexReversed(gsm, static_cast<unsigned>(septets.size()), hex.data(), size, headerOctets)
                                    : PackSeptetsToHex(gsm, static_cast<unsigned>(septets.size()), hex.data(), size, headerOctets);
  hex.resize(written);
  return hex;
}

struct UserData {
  std::string hex;
  unsigned udl = 0;
};

std::string TooManySeptets(size_t count) {
  return "Text of " + std::to_string(count) + " characters does not fit one message (160)";
}
std::string TooManyOctets(size_t count) {
  return "User data of " + std::to_string(count) + " octets does not fit one message (140)";
}

bool Fail(BuiltPdu* out, std::string error) {
  out->pdu.clear();
  out->tpduLength = 0;
  out->error = std::move(error);
  return false;
}

// The user data and its TP-UDL by the rules of text and hex mode.
bool SubmitUserData(const SubmitPduRequest& r, UserData* ud, std::string* error) {
  const bool sevenBit = IsDCSDefaultAlphabet(r.dcs);
  if (r.textMode && sevenBit) {
    const std::string septets = GsmSeptets(r.userData, kTextSeptetRoom);
    if (septets.size() > kMaxSeptets) {
      *error = TooManySeptets(septets.size());
      return false;
    }
    ud->hex = PackedHex(septets, 0, false);
    ud->udl = static_cast<unsigned>(septets.size());
    return true;
  }
  ud->hex = r.textMode ? modem::HexOf(r.userData) : std::string(r.userData);
  unsigned n = static_cast<unsigned>(ud->hex.size() / 2);
  if (n > kMaxOctets) {
    *error = TooManyOctets(n);
    return false;
  }
  if (n == 0 || !sevenBit) {
    ud->udl = n;
    return true;
  }
  // Hex 7-bit data is taken as septets packed already.
  const std::vector<uint8_t> octets = modem::ReadPduOctets(ud->hex);
  if (r.udhi && !octets.empty() && n == octets[0] + 1u) {
    // A header alone: pad it so the septet count covers its fill bits.
    if (n % 7 > 1) ud->hex += "00", ++n;
    ud->udl = n * 8 / 7;
    return true;
  }
  ud->udl = n * 8 / 7;
  if (ud->udl % 8 == 0 && ud->udl != 0 && ud->udl != kMaxSeptets && ud->hex.size() >= 2) {
    // A last octet of 40 or 41 holds a blank in its top seven bits: the packer's filler.
    const std::string last = UpperCase(ud->hex.substr(ud->hex.size() - 2));
    if (last == "40" || last == "41") {
      ud->hex[ud->hex.size() - 2] = '0';
      --ud->udl;
    }
  }
  return true;
}

}  // namespace

bool BuildSubmitPDU(const SubmitPduRequest& r, BuiltPdu* out) {
  out->error.clear();
  UserData ud;
  std::string error;
  if (!SubmitUserData(r, &ud, &error)) return Fail(out, error);

  const std::string smsc = r.omitSmsc ? "" : SmscField(r.smsc);
  const int vp = ValidityOctet(r.validity);
  unsigned first = 0x01;
  if (r.udhi) first |= 0x40;
  if (r.flags & kSubmitFlagStatusReport) first |= 0x20;
  if (vp >= 0) first |= 0x10;
  if (r.flags & kSubmitFlagReplyPath) first |= 0x80;
  const unsigned reference = ReadGatewaySetting(kTestZeroMRSetting).Yes() ? 0 : modem::NextPduMessageReference();

  std::string pdu = smsc + ByteHex(first) + ByteHex(reference) + modem::EncodeSemiOctetAddress(r.destination) +
                    ByteHex(r.pid) + ByteHex(r.dcs);
  if (vp >= 0) pdu += ByteHex(static_cast<unsigned>(vp));
  pdu += ByteHex(ud.udl) + ud.hex;
  out->pdu = UpperCase(std::move(pdu));
  out->tpduLength = static_cast<unsigned>((out->pdu.size() - smsc.size()) / 2);
  return true;
}

namespace {

// Windows-1252 bytes of UTF-8 text, every byte from 80 up as "?".
std::string AsciiOf1252(std::string_view text) {
  std::string buffer(text.substr(0, kMaxCdmaText));
  buffer.resize(buffer.size() * 4 + 16, '\0');
  UTF8ToWindows1252(buffer.data(), static_cast<unsigned>(buffer.size()));
  buffer.resize(std::strlen(buffer.c_str()));
  for (char& c : buffer) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return buffer;
}

struct CdmaBody {
  const char* teleservice = "1002";
  unsigned encoding = 0;
  unsigned length = 0;
  std::string hex;
};

bool CdmaUserData(const CdmaSubmitRequest& r, CdmaBody* body, std::string* error) {
  const unsigned udhOctets = static_cast<unsigned>(r.udh.size() / 2);
  const unsigned dataOctets = static_cast<unsigned>(r.data.size() / 2);
  if (!r.binary) {
    const std::string text = AsciiOf1252(r.data);
    if (text.size() > kMaxSeptets) {
      *error = TooManySeptets(text.size());
      return false;
    }
    body->encoding = 0x02;
    body->length = static_cast<unsigned>(text.size());
    body->hex = PackedHex(text, 0, true);
    return true;
  }
  if (IsDCSUnicode(r.dcs) && r.udh.empty()) {
    body->encoding = 0x04;
    body->length = dataOctets;
    body->hex = std::string(r.data);
  } else if (IsDCSDefaultAlphabet(r.dcs) && !r.udh.empty()) {
    body->teleservice = "1005";
    body->encoding = 0x02;
    std::vector<unsigned char> septets(1024 + 1);
    unsigned count = 1023;
    UnpackSeptetsFromHex(std::string(r.data).c_str(), septets.data(), &count, udhOctets);
    std::string utf8(count * 4 + 16, '\0');
    GSM7ToUTF8(septets.data(), count, utf8.data(), static_cast<unsigned>(utf8.size()));
    const std::string text = AsciiOf1252(utf8.c_str());
    body->hex = std::string(r.udh) + PackedHex(text, udhOctets, false);
    body->length = static_cast<unsigned>(body->hex.size() / 2);
  } else if (r.udh.empty()) {
    body->length = dataOctets;
    body->hex = std::string(r.data);
  } else {
    uint16_t reference = 0, destinationPort = 0, sourcePort = 0;
    uint8_t total = 0, sequence = 0;
    ParseUDHConcat(std::string(r.udh).c_str(), &reference, &total, &sequence, &destinationPort, &sourcePort);
    if (destinationPort == kWapPushPort) {
      body->teleservice = "1004";
      body->hex = "00" + ByteHex(total) + ByteHex(sequence) + ByteHex(sourcePort >> 8) + ByteHex(sourcePort & 0xFF) +
                  ByteHex(destinationPort >> 8) + ByteHex(destinationPort & 0xFF) + std::string(r.data);
    } else {
      body->teleservice = "1005";
      body->encoding = IsDCSUnicode(r.dcs) ? 0x04 : 0x00;
      body->hex = std::string(r.udh) + std::string(r.data);
    }
    body->length = static_cast<unsigned>(body->hex.size() / 2);
  }
  if (body->length > kMaxOctets) {
    *error = TooManyOctets(body->length);
    return false;
  }
  return true;
}

}  // namespace

bool BuildCDMASubmitPDU(const CdmaSubmitRequest& r, BuiltPdu* out) {
  out->error.clear();
  CdmaBody body;
  std::string error;
  if (!CdmaUserData(r, &body, &error)) return Fail(out, error);
  const std::string destination = modem::EncodeCDMAAddress(r.destination);
  const std::string callback = modem::EncodeCDMAAddress(r.callback);
  const std::string head = ByteHex(static_cast<unsigned>(destination.size() / 2)) + destination;
  std::string pdu = head + (callback.empty() ? "00" : ByteHex(static_cast<unsigned>(callback.size() / 2)) + callback) +
                    body.teleservice + "00" + ByteHex(body.encoding) + ByteHex(body.length) + body.hex;
  out->pdu = UpperCase(std::move(pdu));
  out->tpduLength = static_cast<unsigned>((out->pdu.size() - head.size()) / 2);
  return true;
}
