// The mapping between the gateway's message fields and SMPP PDUs: the options text of a
// submission, [SMPPOptions] definitions of optional parameters, submit_sm built from a
// message, and deliver_sm / data_sm turned back into the fields of a received message.
//
// Subtle: everything received is untrusted. Lengths (UDH length octet, TLV sizes) are checked
// against what is really there, and values that end up in the ";"-separated extra
// parameters are cleaned so that a peer can never add an item of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/codec/validity.h"
#include "platform/pondrel/message_flags.h"

namespace pondrel {

// One "SMPPOption_<name>=<value>" item of a message (name without the prefix).
struct OptionItem {
  std::string name;
  std::string value;
};

// The options text of SMPPSubmitMessage: "name=value" items separated by ";", blanks around
// names and values trimmed, names matched without regard to case. Unknown items are ignored.
struct SubmitOptions {
  std::string serviceType;         // "ServiceType="
  std::string validity;            // "Validity=" as written ("2d", "12h", or 16 characters)
  std::string localUser;           // "LocalUser="
  std::vector<OptionItem> options; // "SMPPOption_<name>=" items in their order
};
SubmitOptions ParseSubmitOptions(std::string_view options);

// One [SMPPOptions] entry: the option's name and its value ("0x1403,cstring", or anything
// else for a standard SMPP 3.4 optional parameter name).
struct OptionDefinition {
  std::string name;
  std::string value;
};

enum class OptionType { kOctets, kCString, kInt1, kInt2, kInt4 };

struct OptionForm {
  uint16_t tag = 0;
  OptionType type = OptionType::kOctets;
};

// "0xTTTT" or "0xTTTT,type" (type octets (default), cstring, int1, int2, int4; blanks and
// case ignored). False when the value is not in that form.
bool ParseOptionForm(std::string_view value, OptionForm* form);
// The SMPP 3.4 optional parameter of that name ("user_message_reference", case ignored).
bool FindStandardOption(std::string_view name, OptionForm* form);
// The form an option name has under the definitions: its entry's value when in form, else
// the standard parameter of that name. False when the name has no entry (name compared
// without regard to case) or neither gives a form.
bool ResolveOptionForm(std::string_view name, const std::vector<OptionDefinition>& definitions,
                       OptionForm* form);
// A value as written in a message ("0A1B" hex for octets, text for cstring, decimal for
// integers; "0x" hex is accepted for integers too) to the TLV's octets. False when it does
// not fit the type (bad hex, an integer too large for its size).
bool EncodeOptionValue(const OptionForm& form, std::string_view text, std::string* octets);
// TLV octets as written back: octets upper-case hex, cstring as text up to its terminator,
// integers (1 to 4 octets) in decimal; an integer of another size falls back to hex.
std::string DecodeOptionValue(const OptionForm& form, std::string_view octets);

// What the engine knows of a message when it builds its submit_sm.
struct SubmitInput {
  int version = 0x34;          // interface version: 0x33 or 0x34
  std::string sender;
  std::string recipient;
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udhHex;          // UDH with its length octet, hex; empty without one
  std::string data;            // UTF-8 text (binary false) or hex octets (binary true)
  unsigned flags = 0;          // kSmsFlagReplyRequested, kSmsFlagReceiptRequested, or
                               // kSmsFlagNonDelReceiptRequested for a failure receipt only
  bool binary = false;
  std::string serviceType;
  std::string validityPeriod;  // already in SMPP form (RelativeValidity or absolute)
  std::vector<OptionItem> options;
  std::vector<OptionDefinition> definitions;  // the [SMPPOptions] section
  bool useTlv = false;         // "UseTLV": concatenation and ports as sar_* / port TLVs
  int sourceTon = -1;          // "SourceTON", "SourceNPI", "DestTON", "DestNPI"; -1 = not set
  int sourceNpi = -1;
  int destTon = -1;
  int destNpi = -1;
};

// Fills *out as a submit_sm (sequence left 0 for the engine). Returns 0, or kCannotEncode
// (-3) when the message cannot go as SMPP (bad hex or UDH, a character outside the data
// coding's alphabet, more than 254 octets with version 0x33). *note (may be null) receives
// debug texts for the engine's log, one per line ('\n' between them), e.g. options not sent.
constexpr int kCannotEncode = -3;
int BuildSubmitSm(const SubmitInput& input, SmppPdu* out, std::string* note);

// A deliver_sm or data_sm as the receive callback hands it on.
struct ReceivedMessage {
  std::string sender;           // "+" in front for TON 1
  std::string recipient;
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udhHex;           // with its length octet; empty without UDHI
  std::string data;             // UTF-8 text (binary false) or hex (binary true)
  unsigned messageFlags = 0;    // kSmsFlag* bits, as the receive callback reports them
  bool binary = false;
  std::string receiptMessageId; // receipts only
  std::string extraParameters;  // "ServiceType=..;SMPPOption_x=..;ResolveReceiptID=Yes"
};

// False when the PDU is not a deliver_sm / data_sm or its content does not hold together
// (a UDH longer than the message). Never reads past what the PDU holds.
bool MapReceivedMessage(const SmppPdu& pdu, const std::vector<OptionDefinition>& definitions,
                        ReceivedMessage* out);

// ---- The gateway's SMPP server ---------------------------------------------------------
// [SMPPOptions] names whose parameter a client's submission may use to choose its route or
// local user ("SMSCRouteInfo=<value>", "RouteToLocalUser=<value>" in the extra parameters).
inline constexpr std::string_view kRouteInfoOption = "SMSCRouteInfo";
inline constexpr std::string_view kLocalUserOption = "RouteToLocalUser";

// A client's submit_sm or data_sm as the server's receive callback takes it: as a received
// deliver_sm, plus registered_delivery 1 as kSmsFlagReceiptRequested and 2 as
// kSmsFlagNonDelReceiptRequested, "Validity=" from validity_period, and the two route items
// only from the parameters named so. False for another command or content that does not
// hold together.
bool MapClientSubmission(const SmppPdu& pdu, const std::vector<OptionDefinition>& definitions,
                         ReceivedMessage* out);

// A message of an account's mailbox as the deliver_sm to its bound client: mapped as a
// submit_sm (input.validityPeriod is not used). A receipt (kSmsFlagIsReceipt in input.flags)
// goes with esm_class 0x04, its text as short_message ("id:<receiptMessageId> stat:<state>"
// when the message has none) and, for version 0x34, receipted_message_id and message_state
// (2 delivered, 1 en route, 5 undeliverable). Returns 0 or kCannotEncode.
int BuildDeliverSm(const SubmitInput& input, const std::string& receiptMessageId, SmppPdu* out,
                   std::string* note);

// The answer to a bind: with status 0 the server's system id and, for interface version
// 0x34 and above, sc_interface_version 0x34; any other status goes without a body.
SmppPdu BindResponse(uint32_t bindCommand, uint32_t sequence, uint32_t status,
                     uint8_t interfaceVersion, const std::string& systemId);
bool IsBindCommand(uint32_t commandId);

}  // namespace pondrel
