// deliver_sm and data_sm turned into the fields of a received message: addresses, UDH, text
// or hex data, receipt state and id, and the extra parameters; and the same for a submit_sm or
// data_sm of a client bound to the gateway's SMPP server.
//
// Subtle: nothing in the PDU is trusted. The UDH length octet is checked against the content
// before it is used, and every value placed into the extra parameters is cleaned, so a peer
// can neither read past the message nor add an item ("ResolveReceiptID=Yes") of its own.
#include <cstdint>

#include "platform/gsm7/packing.h"
#include "platform/pondrel/codec/mapping_helpers.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/text_coding.h"

namespace pondrel {

using namespace mapping;

namespace {

constexpr uint8_t kEsmTypeMask = 0x3C;
constexpr uint8_t kEsmTypeDeliveryReceipt = 0x04;
constexpr uint8_t kEsmTypeIntermediateNotification = 0x20;

constexpr uint8_t kRegisteredDeliveryMask = 0x03;

std::string AddressWithPlus(const std::string& address, uint8_t ton) {
  if (ton == 1 && !address.empty() && address[0] != '+') return "+" + address;
  return address;
}

// The value after "key:" in a receipt text ("id:123 sub:001 ... stat:DELIVRD"); the key must
// start a word, so "id:" is not found inside another key.
std::string ReceiptTextValue(std::string_view text, std::string_view key) {
  for (size_t at = 0; at + key.size() <= text.size(); ++at) {
    const bool wordStart = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
    if (!wordStart || !EqualsIgnoringCase(text.substr(at, key.size()), key)) continue;
    size_t end = at + key.size();
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
           text[end] != '\n') {
      ++end;
    }
    return std::string(text.substr(at + key.size(), end - at - key.size()));
  }
  return {};
}

unsigned ReceiptStateFlag(const SmppPdu& pdu, std::string_view text) {
  const Tlv* state = FindTlv(pdu, kTagMessageState);
  if (state != nullptr && state->value.size() == 1) {
    switch (static_cast<uint8_t>(state->value[0])) {
      case 2: return kSmsFlagReceiptDelivered;            // DELIVERED
      case 1: case 6: return kSmsFlagReceiptIntransit;  // ENROUTE, ACCEPTED
      default: return kSmsFlagReceiptFailed;
    }
  }
  const std::string stat = ReceiptTextValue(text, "stat:");
  if (EqualsIgnoringCase(stat, "DELIVRD")) return kSmsFlagReceiptDelivered;
  if (EqualsIgnoringCase(stat, "ENROUTE") || EqualsIgnoringCase(stat, "ACCEPTD")) {
    return kSmsFlagReceiptIntransit;
  }
  return kSmsFlagReceiptFailed;
}

// A received message without UDHI that carries concatenation or ports in TLVs gets them back
// as UDH elements, so segments recombine like any others.
std::string UdhFromTlvs(const SmppPdu& pdu) {
  const auto integer = [&pdu](uint16_t tag, uint32_t* value) {
    const Tlv* tlv = FindTlv(pdu, tag);
    if (tlv == nullptr || tlv->value.empty() || tlv->value.size() > 2) return false;
    *value = 0;
    for (char c : tlv->value) *value = (*value << 8) | static_cast<uint8_t>(c);
    return true;
  };
  std::string elements;
  uint32_t reference = 0, total = 0, sequence = 0;
  if (integer(kTagSarMsgRefNum, &reference) && integer(kTagSarTotalSegments, &total) &&
      integer(kTagSarSegmentSeqnum, &sequence) && total <= 0xFF && sequence <= 0xFF) {
    if (reference > 0xFF) {
      elements += {static_cast<char>(kIeConcat16), 4, static_cast<char>(reference >> 8),
                   static_cast<char>(reference & 0xFF)};
    } else {
      elements += {static_cast<char>(kIeConcat8), 3, static_cast<char>(reference)};
    }
    elements += {static_cast<char>(total), static_cast<char>(sequence)};
  }
  uint32_t destinationPort = 0, sourcePort = 0;
  if (integer(kTagDestinationPort, &destinationPort)) {
    integer(kTagSourcePort, &sourcePort);
    elements += {static_cast<char>(kIePorts16), 4, static_cast<char>(destinationPort >> 8),
                 static_cast<char>(destinationPort & 0xFF), static_cast<char>(sourcePort >> 8),
                 static_cast<char>(sourcePort & 0xFF)};
  }
  if (elements.empty()) return {};
  return static_cast<char>(elements.size()) + elements;
}

// Body octets received without a UDH as UTF-8 text; false when the coding is not text.
bool BodyAsText(Alphabet alphabet, const std::string& body, std::string* text) {
  switch (alphabet) {
    case Alphabet::kGsm7: *text = Gsm7ToUtf8(body); return true;
    case Alphabet::kUcs2: *text = Ucs2ToUtf8(body); return true;
    case Alphabet::kAscii:
    case Alphabet::kLatin1: *text = Latin1ToUtf8(body); return true;
    default: return false;
  }
}

// The callback carries C strings: a zero character would end the text early.
std::string WithoutZeros(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  return out;
}

}  // namespace

namespace {

// Who sent the PDU: an SMS centre (deliver_sm, data_sm) or a client of the gateway's own
// SMPP server (submit_sm, data_sm), whose registered_delivery, validity and route options
// are read too.
enum class Origin { kSmsCentre, kServerClient };

bool MapMessage(const SmppPdu& pdu, const std::vector<OptionDefinition>& definitions,
                Origin origin, ReceivedMessage* out) {
  *out = ReceivedMessage{};
  const bool fromClient = origin == Origin::kServerClient;
  const uint32_t messageCommand = fromClient ? kSubmitSm : kDeliverSm;
  if (pdu.commandId != messageCommand && pdu.commandId != kDataSm) return false;

  out->sender = AddressWithPlus(pdu.sourceAddr, pdu.sourceAddrTon);
  out->recipient = AddressWithPlus(pdu.destinationAddr, pdu.destAddrTon);
  out->pid = pdu.protocolId;
  out->dcs = pdu.dataCoding;
  if ((pdu.esmClass & kEsmReplyPath) != 0) out->messageFlags |= kSmsFlagReplyRequested;
  if (fromClient) {
    switch (pdu.registeredDelivery & kRegisteredDeliveryMask) {
      case 1: out->messageFlags |= kSmsFlagReceiptRequested; break;
      case 2: out->messageFlags |= kSmsFlagNonDelReceiptRequested; break;
      default: break;
    }
  }

  std::string content = pdu.shortMessage;
  if (content.empty()) {
    if (const Tlv* payload = FindTlv(pdu, kTagMessagePayload)) content = payload->value;
  }

  std::string udh;
  std::string body;
  if ((pdu.esmClass & kEsmUdhIndicator) != 0) {
    if (content.empty()) return false;
    const size_t udhOctets = static_cast<size_t>(static_cast<uint8_t>(content[0])) + 1;
    if (udhOctets > content.size()) return false;
    udh = content.substr(0, udhOctets);
    body = content.substr(udhOctets);
  } else {
    udh = UdhFromTlvs(pdu);
    body = std::move(content);
  }

  const Alphabet alphabet = AlphabetOfDataCoding(pdu.dataCoding);
  std::string text;
  if (udh.empty() && BodyAsText(alphabet, body, &text)) {
    out->data = WithoutZeros(std::move(text));
    out->binary = false;
  } else if (!udh.empty() && alphabet == Alphabet::kGsm7) {
    // Inside the gateway GSM data behind a UDH travels packed after the fill bits.
    std::string septets = body;
    for (char& c : septets) c = static_cast<char>(c & 0x7F);
    out->data = HexEncode(gsm7::Pack(septets, gsm7::FillBits(udh.size())));
    out->binary = true;
  } else {
    out->data = HexEncode(body);
    out->binary = true;
  }
  out->udhHex = HexEncode(udh);

  const uint8_t messageType = pdu.esmClass & kEsmTypeMask;
  const bool receipt =
      messageType == kEsmTypeDeliveryReceipt || messageType == kEsmTypeIntermediateNotification;
  if (receipt) {
    // A receipt's text is read as text whatever its coding says.
    const std::string receiptText = out->binary ? Latin1ToUtf8(body) : out->data;
    out->messageFlags |= kSmsFlagIsReceipt | ReceiptStateFlag(pdu, receiptText);
    const Tlv* receipted = FindTlv(pdu, kTagReceiptedMessageId);
    std::string id = receipted != nullptr ? std::string(UpToTerminator(receipted->value))
                                          : ReceiptTextValue(receiptText, "id:");
    out->receiptMessageId = CleanParameterValue(id);
  }

  std::string extra;
  const auto addParameter = [&extra](const std::string& item) {
    if (!extra.empty()) extra += ';';
    extra += item;
  };
  if (!pdu.serviceType.empty()) addParameter("ServiceType=" + CleanParameterValue(pdu.serviceType));
  if (fromClient && !pdu.validityPeriod.empty()) {
    addParameter("Validity=" + CleanParameterValue(pdu.validityPeriod));
  }
  for (const OptionDefinition& definition : definitions) {
    OptionForm form;
    if (!ResolveOptionForm(definition.name, definitions, &form)) continue;
    const Tlv* tlv = FindTlv(pdu, form.tag);
    if (tlv == nullptr) continue;
    const std::string_view name = Trim(definition.name);
    // A client may name its route or local user only through a parameter the operator
    // listed under exactly that name; nothing else ever produces these two items.
    const bool routeItem = fromClient && (name == kRouteInfoOption || name == kLocalUserOption);
    addParameter((routeItem ? "" : "SMPPOption_") + std::string(name) + "=" +
                 CleanParameterValue(DecodeOptionValue(form, tlv->value)));
  }
  if (receipt && !fromClient) addParameter("ResolveReceiptID=Yes");
  out->extraParameters = std::move(extra);
  return true;
}

}  // namespace

bool MapReceivedMessage(const SmppPdu& pdu, const std::vector<OptionDefinition>& definitions,
                        ReceivedMessage* out) {
  return MapMessage(pdu, definitions, Origin::kSmsCentre, out);
}

bool MapClientSubmission(const SmppPdu& pdu, const std::vector<OptionDefinition>& definitions,
                         ReceivedMessage* out) {
  return MapMessage(pdu, definitions, Origin::kServerClient, out);
}

}  // namespace pondrel
