// submit_sm built from the gateway's message fields: addresses, esm_class and
// registered_delivery from the flags, text coded by the data coding, long messages in
// message_payload, "UseTLV" header elements as TLVs, and the message's SMPP options.
//
// Subtle: the gateway keeps GSM 7-bit data behind a UDH packed after the header's fill bits,
// while SMPP carries one septet per octet. When "UseTLV" moves header elements into TLVs the
// header shrinks, but the data was packed after the ORIGINAL header, so it is unpacked with
// that header's size before anything is removed.
#include <cstdio>

#include "platform/pondrel/codec/mapping_helpers.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/text_coding.h"

namespace pondrel {

using namespace mapping;

namespace {

constexpr size_t kMaxShortMessageOctets = 254;
constexpr size_t kMaxAlphanumericAddress = 11;


bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void AppendNote(std::string* note, const std::string& line) {
  if (note == nullptr) return;
  if (!note->empty()) *note += '\n';
  *note += line;
}

std::string Format(const char* format, const std::string& a, const std::string& b = {}) {
  char buffer[512];
  snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str());
  return buffer;
}

// Cuts a UTF-8 text after its first `characters` characters.
std::string FirstCharacters(std::string_view text, size_t characters) {
  std::string out;
  for (char32_t codePoint : DecodeUtf8(text)) {
    if (characters-- == 0) break;
    AppendUtf8(&out, codePoint);
  }
  return out;
}

struct MappedAddress {
  std::string address;
  uint8_t ton = 0;
  uint8_t npi = 0;
};

MappedAddress MapAddress(const std::string& address, int tonOverride, int npiOverride) {
  MappedAddress mapped;
  if (!address.empty() && address[0] == '+') {
    mapped = {address.substr(1), 1, 1};
  } else if (IsAllDigits(address)) {
    mapped = {address, 0, 1};
  } else if (!address.empty()) {
    mapped = {FirstCharacters(address, kMaxAlphanumericAddress), 5, 0};
  }
  if (tonOverride >= 0) mapped.ton = static_cast<uint8_t>(tonOverride);
  if (npiOverride >= 0) mapped.npi = static_cast<uint8_t>(npiOverride);
  return mapped;
}

// The header's information elements as written, for UseTLV. False when an element's
// length runs past the header (then the header is left as it is).
struct InformationElement {
  uint8_t id;
  std::string data;
};

bool SplitUdh(const std::string& udh, std::vector<InformationElement>* elements) {
  elements->clear();
  size_t position = 1;  // after the length octet
  while (position < udh.size()) {
    if (udh.size() - position < 2) return false;
    const auto id = static_cast<uint8_t>(udh[position]);
    const auto length = static_cast<uint8_t>(udh[position + 1]);
    position += 2;
    if (udh.size() - position < length) return false;
    elements->push_back({id, udh.substr(position, length)});
    position += length;
  }
  return true;
}

unsigned Octet(const std::string& data, size_t i) { return static_cast<uint8_t>(data[i]); }
unsigned Word(const std::string& data, size_t i) { return Octet(data, i) << 8 | Octet(data, i + 1); }

// Moves concatenation and port elements of the UDH into sar_* and port TLVs.
void MoveUdhElementsToTlvs(std::string* udh, SmppPdu* pdu, std::string* note) {
  std::vector<InformationElement> elements;
  if (!SplitUdh(*udh, &elements)) {
    AppendNote(note, "UseTLV: UDH elements do not fit the header; UDH sent as it is");
    return;
  }
  std::string kept;
  for (const InformationElement& element : elements) {
    const std::string& d = element.data;
    if (element.id == kIeConcat8 && d.size() == 3) {
      AddTlvInt(pdu, kTagSarMsgRefNum, Octet(d, 0), 2);
      AddTlvInt(pdu, kTagSarTotalSegments, Octet(d, 1), 1);
      AddTlvInt(pdu, kTagSarSegmentSeqnum, Octet(d, 2), 1);
    } else if (element.id == kIeConcat16 && d.size() == 4) {
      AddTlvInt(pdu, kTagSarMsgRefNum, Word(d, 0), 2);
      AddTlvInt(pdu, kTagSarTotalSegments, Octet(d, 2), 1);
      AddTlvInt(pdu, kTagSarSegmentSeqnum, Octet(d, 3), 1);
    } else if (element.id == kIePorts8 && d.size() == 2) {
      AddTlvInt(pdu, kTagDestinationPort, Octet(d, 0), 2);
      AddTlvInt(pdu, kTagSourcePort, Octet(d, 1), 2);
    } else if (element.id == kIePorts16 && d.size() == 4) {
      AddTlvInt(pdu, kTagDestinationPort, Word(d, 0), 2);
      AddTlvInt(pdu, kTagSourcePort, Word(d, 2), 2);
    } else {
      kept += static_cast<char>(element.id);
      kept += static_cast<char>(d.size());
      kept += d;
    }
  }
  udh->clear();
  if (!kept.empty()) *udh = static_cast<char>(kept.size()) + kept;
}

// The octets of the message body, coded for the data coding. False (with a note) when the
// message cannot be coded.
bool CodeBody(const SubmitInput& input, Alphabet alphabet, size_t udhOctets, std::string* body,
              std::string* note) {
  if (input.binary) {
    if (!HexDecode(Trim(input.data), body)) {
      AppendNote(note, "Message data is not hexadecimal");
      return false;
    }
    // The gateway packs GSM data behind a UDH; SMPP wants one septet per octet.
    if (alphabet == Alphabet::kGsm7 && udhOctets > 0) *body = UnpackSeptets(*body, udhOctets);
    return true;
  }
  bool coded = false;
  switch (alphabet) {
    case Alphabet::kGsm7:
      coded = Utf8ToGsm7(input.data, body);
      break;
    case Alphabet::kAscii:
      coded = Utf8ToLatin1(input.data, body);
      for (char c : *body) coded = coded && static_cast<uint8_t>(c) < 0x80;
      break;
    case Alphabet::kLatin1:
    case Alphabet::kEightBit:
      coded = Utf8ToLatin1(input.data, body);
      break;
    case Alphabet::kUcs2:
      Utf8ToUcs2(input.data, body);
      coded = true;
      break;
    case Alphabet::kOther:
      break;
  }
  if (!coded) {
    char line[128];
    snprintf(line, sizeof line,
             "Message text has characters outside the alphabet of data coding %02X",
             input.dcs & 0xFF);
    AppendNote(note, line);
  }
  return coded;
}

void AddOptions(const SubmitInput& input, SmppPdu* pdu, std::string* note) {
  for (const OptionItem& item : input.options) {
    if (input.version < 0x34) {
      AppendNote(note, Format("SMPP option %s not sent: SMPP 3.3 has no optional parameters",
                              item.name));
      continue;
    }
    OptionForm form;
    if (!ResolveOptionForm(item.name, input.definitions, &form)) {
      AppendNote(note, Format("SMPP option %s not sent: not in [SMPPOptions] form", item.name));
      continue;
    }
    std::string octets;
    if (!EncodeOptionValue(form, item.value, &octets)) {
      AppendNote(note, Format("SMPP option %s not sent: value \"%s\" does not fit its type",
                              item.name, CleanParameterValue(item.value)));
      continue;
    }
    AddTlv(pdu, form.tag, octets);
  }
}

}  // namespace

int BuildSubmitSm(const SubmitInput& input, SmppPdu* out, std::string* note) {
  *out = SmppPdu{};
  out->commandId = kSubmitSm;
  out->serviceType = input.serviceType;
  out->validityPeriod = input.validityPeriod;

  const MappedAddress source = MapAddress(input.sender, input.sourceTon, input.sourceNpi);
  out->sourceAddr = source.address;
  out->sourceAddrTon = source.ton;
  out->sourceAddrNpi = source.npi;
  const MappedAddress destination = MapAddress(input.recipient, input.destTon, input.destNpi);
  out->destinationAddr = destination.address;
  out->destAddrTon = destination.ton;
  out->destAddrNpi = destination.npi;

  std::string udh;
  const std::string_view udhHex = Trim(input.udhHex);
  if (!udhHex.empty()) {
    if (!HexDecode(udhHex, &udh) || udh.empty() ||
        static_cast<size_t>(static_cast<uint8_t>(udh[0])) + 1 != udh.size()) {
      AppendNote(note, Format("UDH %s is not a hexadecimal header with its length octet",
                              std::string(udhHex)));
      return kCannotEncode;
    }
  }

  const uint8_t dataCoding = static_cast<uint8_t>(input.dcs & 0xFF);
  std::string body;
  if (!CodeBody(input, AlphabetOfDataCoding(dataCoding), udh.size(), &body, note)) {
    return kCannotEncode;
  }

  if (input.useTlv && !udh.empty()) {
    if (input.version >= 0x34) {
      MoveUdhElementsToTlvs(&udh, out, note);
    } else {
      AppendNote(note, "UseTLV ignored: SMPP 3.3 has no optional parameters");
    }
  }

  if (!udh.empty()) out->esmClass |= kEsmUdhIndicator;
  if ((input.flags & kSmsFlagReplyRequested) != 0) out->esmClass |= kEsmReplyPath;
  if ((input.flags & kSmsFlagReceiptRequested) != 0) {
    out->registeredDelivery = 1;
  } else if ((input.flags & kSmsFlagNonDelReceiptRequested) != 0) {
    out->registeredDelivery = 2;
  }
  out->protocolId = static_cast<uint8_t>(input.pid & 0xFF);
  out->dataCoding = dataCoding;

  std::string content = udh + body;
  if (content.size() > kMaxShortMessageOctets) {
    if (input.version < 0x34) {
      char line[128];
      snprintf(line, sizeof line, "Message of %zu octets is too long for SMPP 3.3",
               content.size());
      AppendNote(note, line);
      return kCannotEncode;
    }
    AddTlv(out, kTagMessagePayload, content);
  } else {
    out->shortMessage = std::move(content);
  }

  AddOptions(input, out, note);
  return 0;
}

}  // namespace pondrel
