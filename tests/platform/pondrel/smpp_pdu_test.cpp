// SMPP PDU codec: every command against literal wire octets, round trips, the decode errors
// a hostile peer can cause, the masked debug dump and the status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/pondrel/codec/error_text.h"
#include "platform/pondrel/codec/pdu.h"

namespace pondrel {
namespace {

// "00 01 0a" (blanks ignored) to octets.
std::string Octets(const std::string& hex) {
  std::string out;
  // Holds the first digit of a pair until the second arrives, with -1 for none pending. For "0a"
  // it becomes 0, then 0 * 16 + 10 gives the octet 10. Skipped characters leave it alone, so a
  // pair may be split by blanks or by the join of two literals.
  int high = -1;
  for (char c : hex) {
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  // A digit still pending here is dropped, so a literal needs an even number of hex digits to give
  // all its octets.
  return out;
}

// Prints octets as upper-case pairs with single blanks, the same form the dump uses. Comparing
// this text instead of raw strings keeps zeros and unprintable octets readable when a test fails.
std::string Hex(const std::string& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters for octets above 0x7F: 0xE9 gives indexes 14 and 9, hence "E9",
  // while a negative char would index outside the digits.
  for (unsigned char c : octets) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Decodes from a heap block of exactly the input's size, so a read past it is an ASan error
// rather than a read of the string's own spare capacity.
DecodeStatus DecodeExact(const std::string& wire, SmppPdu* pdu, size_t* consumed) {
  // Empty input still gets a block of one octet, but the size handed to DecodePdu stays 0.
  std::unique_ptr<uint8_t[]> block(new uint8_t[wire.size() ? wire.size() : 1]);
  std::memcpy(block.get(), wire.data(), wire.size());
  return DecodePdu(block.get(), wire.size(), pdu, consumed);
}

// Compares every field, including those the command does not carry. Those must still hold their
// defaults in the decoded record, so a decoder that stores a value in the wrong field is noticed.
// The EXPECT checks carry on after a mismatch and report all differing fields together.
void ExpectSamePdu(const SmppPdu& actual, const SmppPdu& expected) {
  EXPECT_EQ(actual.commandId, expected.commandId);
  EXPECT_EQ(actual.commandStatus, expected.commandStatus);
  EXPECT_EQ(actual.sequence, expected.sequence);
  EXPECT_EQ(actual.systemId, expected.systemId);
  EXPECT_EQ(actual.password, expected.password);
  EXPECT_EQ(actual.systemType, expected.systemType);
  EXPECT_EQ(actual.interfaceVersion, expected.interfaceVersion);
  EXPECT_EQ(actual.addrTon, expected.addrTon);
  EXPECT_EQ(actual.addrNpi, expected.addrNpi);
  EXPECT_EQ(actual.addressRange, expected.addressRange);
  EXPECT_EQ(actual.serviceType, expected.serviceType);
  EXPECT_EQ(actual.sourceAddrTon, expected.sourceAddrTon);
  EXPECT_EQ(actual.sourceAddrNpi, expected.sourceAddrNpi);
  EXPECT_EQ(actual.sourceAddr, expected.sourceAddr);
  EXPECT_EQ(actual.destAddrTon, expected.destAddrTon);
  EXPECT_EQ(actual.destAddrNpi, expected.destAddrNpi);
  EXPECT_EQ(actual.destinationAddr, expected.destinationAddr);
  EXPECT_EQ(actual.esmClass, expected.esmClass);
  EXPECT_EQ(actual.protocolId, expected.protocolId);
  EXPECT_EQ(actual.priorityFlag, expected.priorityFlag);
  EXPECT_EQ(actual.scheduleDeliveryTime, expected.scheduleDeliveryTime);
  EXPECT_EQ(actual.validityPeriod, expected.validityPeriod);
  EXPECT_EQ(actual.registeredDelivery, expected.registeredDelivery);
  EXPECT_EQ(actual.replaceIfPresentFlag, expected.replaceIfPresentFlag);
  EXPECT_EQ(actual.dataCoding, expected.dataCoding);
  EXPECT_EQ(actual.smDefaultMsgId, expected.smDefaultMsgId);
  EXPECT_EQ(Hex(actual.shortMessage), Hex(expected.shortMessage));
  EXPECT_EQ(actual.messageId, expected.messageId);
  EXPECT_EQ(actual.finalDate, expected.finalDate);
  EXPECT_EQ(actual.messageState, expected.messageState);
  EXPECT_EQ(actual.errorCode, expected.errorCode);
  // The loop below indexes both lists by the size of the first, so unequal sizes have to stop
  // here. ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(actual.tlvs.size(), expected.tlvs.size());
  for (size_t i = 0; i < actual.tlvs.size(); ++i) {
    EXPECT_EQ(actual.tlvs[i].tag, expected.tlvs[i].tag) << "TLV " << i;
    EXPECT_EQ(Hex(actual.tlvs[i].value), Hex(expected.tlvs[i].value)) << "TLV " << i;
  }
}

// Starting point of the builders below. Whatever they do not set keeps the default of SmppPdu, and
// the wire literals rely on those defaults being zero or empty.
SmppPdu Header(uint32_t commandId, uint32_t sequence, uint32_t status = 0) {
  SmppPdu pdu;
  pdu.commandId = commandId;
  pdu.commandStatus = status;
  pdu.sequence = sequence;
  return pdu;
}

// The address arguments go to the bind's own addrTon, addrNpi and addressRange, not to the source
// address fields of the message commands. The sequence is fixed at 1, which the literals repeat.
SmppPdu Bind(uint32_t commandId, const std::string& systemId, const std::string& password,
             const std::string& systemType, uint8_t version, uint8_t ton, uint8_t npi,
             const std::string& range) {
  SmppPdu pdu = Header(commandId, 1);
  pdu.systemId = systemId;
  pdu.password = password;
  pdu.systemType = systemType;
  pdu.interfaceVersion = version;
  pdu.addrTon = ton;
  pdu.addrNpi = npi;
  pdu.addressRange = range;
  return pdu;
}

SmppPdu SystemIdResp(uint32_t commandId, uint32_t status, const std::string& systemId) {
  SmppPdu pdu = Header(commandId, 1, status);
  pdu.systemId = systemId;
  return pdu;
}

// Besides its row in the wire table this record is the base of the limit, cutting, stream and
// incomplete input tests. A change here needs a new literal of 84 (0x54) octets: 16 header, 62
// mandatory body and 6 TLV.
SmppPdu SubmitSm() {
  SmppPdu pdu = Header(kSubmitSm, 7);
  pdu.sourceAddrTon = 1;
  pdu.sourceAddrNpi = 1;
  pdu.sourceAddr = "447700900001";
  pdu.destAddrTon = 1;
  pdu.destAddrNpi = 1;
  pdu.destinationAddr = "447700900002";
  pdu.esmClass = 0x40;
  pdu.validityPeriod = "000001000000000R";
  pdu.registeredDelivery = 1;
  pdu.shortMessage = "Hello";
  // The last argument is the width in octets: value 1 in width 2 goes out as 00 01, after tag 0204
  // and length 0002.
  AddTlvInt(&pdu, 0x0204, 1, 2);
  return pdu;
}

SmppPdu ReceiptDeliverSm() {
  // Four different octets show up a wrong byte order, which a small sequence such as 7 would
  // reveal less plainly. The dump test expects the same number in decimal, 16909060.
  SmppPdu pdu = Header(kDeliverSm, 0x01020304);
  pdu.serviceType = "CMT";
  pdu.sourceAddrTon = 1;
  pdu.sourceAddrNpi = 1;
  pdu.sourceAddr = "4477";
  pdu.destAddrTon = 5;
  pdu.destinationAddr = "Info";
  pdu.esmClass = 0x04;
  pdu.dataCoding = 0x08;
  // The explicit length is needed because the text starts with a zero; built from the bare literal
  // the string would be empty.
  pdu.shortMessage = std::string("\x00\xE9", 2);
  // AddTlv adds no terminator, so the zero is part of the value here and the TLV length is 3, not
  // 2.
  AddTlv(&pdu, 0x001E, std::string("M1\0", 3));
  AddTlvInt(&pdu, 0x0427, 2, 1);
  return pdu;
}

SmppPdu MessageIdResp(uint32_t commandId, uint32_t status, const std::string& messageId) {
  SmppPdu pdu = Header(commandId, 9, status);
  pdu.messageId = messageId;
  return pdu;
}

// data_sm has no short_message field, so the payload travels in a TLV. The source NPI is left at
// its default and appears on the wire as the 00 after 05.
SmppPdu DataSm() {
  SmppPdu pdu = Header(kDataSm, 3);
  pdu.serviceType = "WAP";
  pdu.sourceAddrTon = 5;
  pdu.sourceAddr = "Info";
  pdu.destAddrTon = 1;
  pdu.destAddrNpi = 1;
  pdu.destinationAddr = "4477";
  pdu.registeredDelivery = 1;
  pdu.dataCoding = 0x04;
  AddTlv(&pdu, 0x0424, Octets("01 02 03"));
  // 0x0B84 in two octets checks that integers are written high octet first: 0B 84.
  AddTlvInt(&pdu, 0x020B, 0x0B84, 2);
  return pdu;
}

SmppPdu DataSmResp() {
  SmppPdu pdu = MessageIdResp(kDataSmResp, 0, "D7");
  AddTlvInt(&pdu, 0x0425, 1, 1);
  return pdu;
}

SmppPdu QuerySm() {
  SmppPdu pdu = Header(kQuerySm, 4);
  pdu.messageId = "M1";
  pdu.sourceAddrTon = 1;
  pdu.sourceAddrNpi = 1;
  pdu.sourceAddr = "4477";
  return pdu;
}

// The empty final date still takes one octet on the wire, its terminating zero. The body is
// therefore 3 + 1 + 1 + 1 = 6 octets and the length 22 (0x16).
SmppPdu QuerySmResp() {
  SmppPdu pdu = Header(kQuerySmResp, 4);
  pdu.messageId = "M1";
  pdu.finalDate = "";
  pdu.messageState = 2;
  pdu.errorCode = 0x0B;
  return pdu;
}

SmppPdu CancelSm() {
  SmppPdu pdu = Header(kCancelSm, 5);
  pdu.messageId = "M1";
  pdu.sourceAddrTon = 1;
  pdu.sourceAddrNpi = 1;
  pdu.sourceAddr = "4477";
  pdu.destAddrNpi = 1;
  pdu.destinationAddr = "123";
  return pdu;
}

// The body carries fewer fields than submit_sm: after the validity period come only registered
// delivery, the default message id and the short message. The empty schedule time is a single
// zero.
SmppPdu ReplaceSm() {
  SmppPdu pdu = Header(kReplaceSm, 6);
  pdu.messageId = "M1";
  pdu.sourceAddr = "4477";
  pdu.scheduleDeliveryTime = "";
  pdu.validityPeriod = "000002000000000R";
  pdu.registeredDelivery = 1;
  pdu.smDefaultMsgId = 3;
  pdu.shortMessage = "Hi";
  return pdu;
}

SmppPdu Outbind() {
  SmppPdu pdu = Header(kOutbind, 2);
  pdu.systemId = "smsc";
  pdu.password = "pw";
  return pdu;
}

// The second address of this command is kept in the destination fields of the record; no separate
// fields exist for it in the comparison above.
SmppPdu AlertNotification() {
  SmppPdu pdu = Header(kAlertNotification, 8);
  pdu.sourceAddrTon = 1;
  pdu.sourceAddrNpi = 1;
  pdu.sourceAddr = "4477";
  pdu.destAddrTon = 2;
  pdu.destAddrNpi = 1;
  pdu.destinationAddr = "1234";
  AddTlvInt(&pdu, 0x0422, 0, 1);
  return pdu;
}

// One message in two forms. Both must describe the same PDU, since the test encodes the record and
// decodes the literal; the name only labels failures.
struct WireCase {
  const char* name;
  SmppPdu pdu;
  const char* wire;  // hex, header included
};

// The octets are written out by hand rather than produced by the encoder, so an encoder and a
// decoder that share a mistake cannot confirm each other. A new command needs a row here to be
// checked in both directions.
std::vector<WireCase> WireCases() {
  // The first four octets count the whole PDU with its header: the first row has 16 + 3 + 7 + 5 =
  // 31 (0x1F). Responses with an empty id differ by status: on success deliver_sm_resp sends a
  // lone zero (0x11 octets), while with an error status it sends no body (0x10).
  return {
      {"bind_transmitter", Bind(kBindTransmitter, "gw", "secret", "", 0x34, 0, 0, ""),
       "0000001F 00000002 00000000 00000001"
       "677700 73656372657400 00 34 00 00 00"},
      {"bind_receiver", Bind(kBindReceiver, "gw", "pw", "SMPP", 0x33, 1, 1, "^44"),
       "00000022 00000001 00000000 00000001"
       "677700 707700 534D505000 33 01 01 5E343400"},
      {"bind_transceiver", Bind(kBindTransceiver, "a", "", "", 0x34, 0, 0, ""),
       "00000018 00000009 00000000 00000001"
       "6100 00 00 34 00 00 00"},
      {"bind_transmitter_resp", [] {
         SmppPdu pdu = SystemIdResp(kBindTransmitterResp, 0, "SMSC");
         AddTlvInt(&pdu, 0x0210, 0x34, 1);
         return pdu;
       }(),
       "0000001A 80000002 00000000 00000001"
       "534D534300 0210 0001 34"},
      {"bind_receiver_resp error without body", SystemIdResp(kBindReceiverResp, 0x0E, ""),
       "00000010 80000001 0000000E 00000001"},
      {"bind_transceiver_resp", SystemIdResp(kBindTransceiverResp, 0, ""),
       "00000011 80000009 00000000 00000001 00"},
      {"submit_sm", SubmitSm(),
       "00000054 00000004 00000000 00000007"
       "00"
       "01 01 34343737303039303030303100"
       "01 01 34343737303039303030303200"
       "40 00 00"
       "00"
       "3030303030313030303030303030305200"
       "01 00 00 00"
       "05 48656C6C6F"
       "0204 0002 0001"},
      {"submit_sm_resp", MessageIdResp(kSubmitSmResp, 0, "M1"),
       "00000013 80000004 00000000 00000009 4D3100"},
      {"submit_sm_resp throttled", MessageIdResp(kSubmitSmResp, 0x58, ""),
       "00000010 80000004 00000058 00000009"},
      {"deliver_sm receipt", ReceiptDeliverSm(),
       "0000003A 00000005 00000000 01020304"
       "434D5400"
       "01 01 3434373700"
       "05 00 496E666F00"
       "04 00 00"
       "00 00"
       "00 00 08 00"
       "02 00E9"
       "001E 0003 4D3100"
       "0427 0001 02"},
      {"deliver_sm_resp", MessageIdResp(kDeliverSmResp, 0, ""),
       "00000011 80000005 00000000 00000009 00"},
      {"deliver_sm_resp refused", MessageIdResp(kDeliverSmResp, 0x08, ""),
       "00000010 80000005 00000008 00000009"},
      {"data_sm", DataSm(),
       "00000032 00000103 00000000 00000003"
       "57415000"
       "05 00 496E666F00"
       "01 01 3434373700"
       "00 01 04"
       "0424 0003 010203"
       "020B 0002 0B84"},
      {"data_sm_resp", DataSmResp(),
       "00000018 80000103 00000000 00000009 443700 0425 0001 01"},
      {"enquire_link", Header(kEnquireLink, 0x7FFFFFFF), "00000010 00000015 00000000 7FFFFFFF"},
      {"enquire_link_resp", Header(kEnquireLinkResp, 2), "00000010 80000015 00000000 00000002"},
      {"unbind", Header(kUnbind, 3), "00000010 00000006 00000000 00000003"},
      {"unbind_resp", Header(kUnbindResp, 3), "00000010 80000006 00000000 00000003"},
      {"generic_nack", Header(kGenericNack, 11, kEsmeRinvcmdid),
       "00000010 80000000 00000003 0000000B"},
      {"query_sm", QuerySm(),
       "0000001A 00000003 00000000 00000004 4D3100 01 01 3434373700"},
      {"query_sm_resp", QuerySmResp(),
       "00000016 80000003 00000000 00000004 4D3100 00 02 0B"},
      {"cancel_sm", CancelSm(),
       "00000021 00000008 00000000 00000005"
       "00 4D3100 01 01 3434373700 00 01 31323300"},
      {"cancel_sm_resp", Header(kCancelSmResp, 5), "00000010 80000008 00000000 00000005"},
      {"replace_sm", ReplaceSm(),
       "00000031 00000007 00000000 00000006"
       "4D3100 00 00 3434373700 00 3030303030323030303030303030305200"
       "01 03 02 4869"},
      {"replace_sm_resp", Header(kReplaceSmResp, 6), "00000010 80000007 00000000 00000006"},
      {"outbind", Outbind(), "00000018 0000000B 00000000 00000002 736D736300 707700"},
      {"alert_notification", AlertNotification(),
       "00000023 00000102 00000000 00000008"
       "01 01 3434373700 02 01 3132333400 0422 0001 00"},
  };
}

TEST(SmppPdu, EveryCommandEncodesToItsWireOctetsAndDecodesBack) {
  for (const WireCase& c : WireCases()) {
    SCOPED_TRACE(c.name);
    std::string wire = Octets(c.wire);
    // A mismatch here does not stop the row, because decoding starts from the literal and not from
    // the encoder's output.
    EXPECT_EQ(Hex(EncodePdu(c.pdu)), Hex(wire));

    SmppPdu decoded;
    size_t consumed = 0;
    ASSERT_EQ(DecodeExact(wire, &decoded, &consumed), DecodeStatus::kOk);
    EXPECT_EQ(consumed, wire.size());
    ExpectSamePdu(decoded, c.pdu);
    // Encoding the decoded record again shows that decoding lost nothing the encoder needs,
    // including TLV order.
    EXPECT_EQ(Hex(EncodePdu(decoded)), Hex(wire));
  }
}

TEST(SmppPdu, CommandNamesComeFromTheTable) {
  // These are C strings, so EXPECT_STREQ compares their characters; EXPECT_EQ would compare the
  // pointers.
  EXPECT_STREQ(CommandName(kSubmitSm), "submit_sm");
  EXPECT_STREQ(CommandName(kBindTransceiverResp), "bind_transceiver_resp");
  EXPECT_STREQ(CommandName(kAlertNotification), "alert_notification");
  // An id outside the table gives a printable text, not a null pointer, so callers can put the
  // result straight into a log line.
  EXPECT_STREQ(CommandName(0x00000999), "unknown");
}

TEST(SmppPdu, FieldsAtTheirSizeLimitsRoundTrip) {
  SmppPdu pdu = Header(kDataSm, 1);
  // Five characters and the terminating zero make six octets on the wire. Each string here is as
  // long as its field allows, so a limit set one too low would cut it and fail the comparison.
  pdu.serviceType = std::string(5, 'S');
  pdu.sourceAddr = std::string(64, '1');  // data_sm addresses take 65 with the zero
  pdu.destinationAddr = std::string(64, '2');
  pdu.tlvs.push_back(Tlv{0x0424, std::string(3000, '\xAB')});
  pdu.tlvs.push_back(Tlv{0x1400, ""});  // a zero-length vendor TLV

  SmppPdu decoded;
  size_t consumed = 0;
  std::string wire = EncodePdu(pdu);
  ASSERT_EQ(DecodeExact(wire, &decoded, &consumed), DecodeStatus::kOk);
  ExpectSamePdu(decoded, pdu);

  SmppPdu submit = SubmitSm();
  // The limit depends on the command: submit_sm addresses hold 20 characters, against 64 for
  // data_sm above.
  submit.sourceAddr = std::string(20, '1');
  // Sixteen characters plus the zero, 17 octets, is the full form of a time field.
  submit.scheduleDeliveryTime = "251231235959000+";
  submit.shortMessage = std::string(254, '\x00');  // zeros are octets, not terminators
  wire = EncodePdu(submit);
  // The record still holds the data_sm from before, with its two TLVs. The comparison passes only
  // if DecodePdu replaces old contents instead of adding to them.
  ASSERT_EQ(DecodeExact(wire, &decoded, &consumed), DecodeStatus::kOk);
  ExpectSamePdu(decoded, submit);
}

TEST(SmppPdu, EncodingCutsWhatTheWireCannotCarry) {
  SmppPdu pdu = SubmitSm();
  pdu.sourceAddr = std::string(30, '9');           // submit_sm source_addr: 20 + zero
  pdu.serviceType = std::string("AB\0CD", 5);        // a zero would end the string early
  // The length octet and the text have to be cut together. Writing 300 into one octet would give
  // 44, and the rest of the text would then be read as TLVs.
  pdu.shortMessage = std::string(300, 'x');        // sm_length is at most 254
  pdu.tlvs.clear();

  SmppPdu decoded;
  size_t consumed = 0;
  ASSERT_EQ(DecodeExact(EncodePdu(pdu), &decoded, &consumed), DecodeStatus::kOk);
  EXPECT_EQ(decoded.sourceAddr, std::string(20, '9'));
  EXPECT_EQ(decoded.serviceType, "AB");
  EXPECT_EQ(decoded.shortMessage, std::string(254, 'x'));
  EXPECT_EQ(decoded.destinationAddr, "447700900002");  // the fields after stay in place
}

TEST(SmppPdu, TlvsThatWouldPassTheLengthLimitAreLeftOut) {
  SmppPdu pdu = Header(kDataSm, 1);
  // Header and empty data_sm body take 16 + 10 = 26 octets, and this TLV with its 4 octet head
  // brings that to 60030. The next would reach 70034 and is dropped; the last needs 6 and ends at
  // 60036.
  pdu.tlvs.push_back(Tlv{0x0424, std::string(60000, 'a')});
  pdu.tlvs.push_back(Tlv{0x1401, std::string(10000, 'b')});  // would pass 65536
  pdu.tlvs.push_back(Tlv{0x001D, "ok"});                      // still fits

  std::string wire = EncodePdu(pdu);
  ASSERT_LE(wire.size(), kSmppMaxCommandLength);
  SmppPdu decoded;
  size_t consumed = 0;
  ASSERT_EQ(DecodeExact(wire, &decoded, &consumed), DecodeStatus::kOk);
  // One TLV that does not fit is skipped without ending the list, so later ones that fit are still
  // sent, in their order.
  ASSERT_EQ(decoded.tlvs.size(), 2u);
  EXPECT_EQ(decoded.tlvs[0].tag, 0x0424);
  EXPECT_EQ(decoded.tlvs[1].tag, 0x001D);
}

TEST(SmppPdu, TlvHelpers) {
  SmppPdu pdu;
  AddTlvInt(&pdu, 0x0204, 0x1234, 2);
  AddTlvInt(&pdu, 0x0427, 2, 1);
  AddTlvInt(&pdu, 0x1402, 0x01020304, 4);
  AddTlv(&pdu, 0x001E, "abc");
  // Adding a tag that is already present appends a second entry; it does not replace the first.
  AddTlv(&pdu, 0x0204, "second");

  // ASSERT, because the following line dereferences the result and an absent tag yields null.
  ASSERT_NE(FindTlv(pdu, 0x0204), nullptr);
  EXPECT_EQ(Hex(FindTlv(pdu, 0x0204)->value), "12 34");  // the first of a repeated tag
  EXPECT_EQ(Hex(FindTlv(pdu, 0x0427)->value), "02");
  EXPECT_EQ(Hex(FindTlv(pdu, 0x1402)->value), "01 02 03 04");
  EXPECT_EQ(FindTlv(pdu, 0x001E)->value, "abc");
  EXPECT_EQ(FindTlv(pdu, 0x0424), nullptr);
}

TEST(SmppPdu, SeveralPdusInOneBufferDecodeOneAfterAnother) {
  // The parts are 84, 16 and 50 octets long, so the offset should go 0, 84, 100 and end at 150.
  std::string stream = EncodePdu(SubmitSm()) + EncodePdu(Header(kEnquireLink, 2)) +
                       EncodePdu(DataSm());
  std::vector<uint32_t> commands;
  size_t offset = 0;
  while (offset < stream.size()) {
    SmppPdu pdu;
    size_t consumed = 0;
    // The rest of the stream is passed in, not just one PDU. Decoding must therefore stop at
    // command_length and must not take the following octets for TLVs or report them as an error.
    ASSERT_EQ(DecodeExact(stream.substr(offset), &pdu, &consumed), DecodeStatus::kOk);
    commands.push_back(pdu.commandId);
    offset += consumed;
  }
  EXPECT_EQ(commands, (std::vector<uint32_t>{kSubmitSm, kEnquireLink, kDataSm}));
}

TEST(SmppPdu, IncompleteInputAsksForMore) {
  std::string wire = EncodePdu(SubmitSm());
  // Every cut of a valid PDU, from no octets through a partial header to a partial body.
  for (size_t size = 0; size < wire.size(); ++size) {
    SmppPdu pdu;
    // A start value other than zero proves that the decoder itself writes 0. A reader that
    // advances by this count then keeps its partial input.
    size_t consumed = 99;
    EXPECT_EQ(DecodeExact(wire.substr(0, size), &pdu, &consumed), DecodeStatus::kNeedMore)
        << size << " octets";
    EXPECT_EQ(consumed, 0u);
  }
  SmppPdu pdu;
  size_t consumed = 0;
  // A null pointer is accepted as long as the size is 0.
  EXPECT_EQ(DecodePdu(nullptr, 0, &pdu, &consumed), DecodeStatus::kNeedMore);
}

TEST(SmppPdu, CommandLengthOutsideSixteenTo65536EndsTheLink) {
  // Several rows are shorter than a header. The length is judged as soon as its four octets are
  // in, so 0, 15 (0000000F) and 65537 (00010001) are refused at once instead of waiting for more
  // input.
  struct Case {
    const char* wire;
    DecodeStatus expected;
  } cases[] = {
      {"00000000", DecodeStatus::kBadLength},
      {"0000000F 00000015 00000000 000000", DecodeStatus::kBadLength},
      {"00010001", DecodeStatus::kBadLength},
      {"FFFFFFFF 00000015", DecodeStatus::kBadLength},
      {"80000010 00000015 00000000 00000001", DecodeStatus::kBadLength},
      // At the limits the length is fine: 16 decodes, 65536 waits for its octets.
      {"00000010 00000015 00000000 00000001", DecodeStatus::kOk},
      {"00010000 00000103 00000000 00000001", DecodeStatus::kNeedMore},
  };
  for (const Case& c : cases) {
    SmppPdu pdu;
    size_t consumed = 0;
    EXPECT_EQ(DecodeExact(Octets(c.wire), &pdu, &consumed), c.expected) << c.wire;
  }
}

TEST(SmppPdu, LargestPduDecodes) {
  SmppPdu pdu = Header(kDataSm, 1);
  // data_sm body: 1 + 2 + 1 + 2 + 1 + 3 fixed octets with empty strings = 10; TLV head 4.
  pdu.tlvs.push_back(Tlv{0x0424, std::string(kSmppMaxCommandLength - 16 - 10 - 4, 'z')});
  std::string wire = EncodePdu(pdu);
  // Exact equality shows that the limit itself is allowed. Had the encoder left the TLV out, the
  // size would be 26.
  ASSERT_EQ(wire.size(), kSmppMaxCommandLength);
  SmppPdu decoded;
  size_t consumed = 0;
  ASSERT_EQ(DecodeExact(wire, &decoded, &consumed), DecodeStatus::kOk);
  EXPECT_EQ(consumed, kSmppMaxCommandLength);
  ASSERT_EQ(decoded.tlvs.size(), 1u);
  EXPECT_EQ(decoded.tlvs[0].value.size(), pdu.tlvs[0].value.size());
}

// A header for a body of the given hex octets.
std::string WithHeader(uint32_t commandId, uint32_t status, const std::string& bodyHex) {
  std::string body = Octets(bodyHex);
  std::string wire;
  // The length is taken from the real body, so the header is right in each of these PDUs and an
  // error can only come from the command, the status or the body.
  uint32_t fields[4] = {static_cast<uint32_t>(16 + body.size()), commandId, status, 0x2A};
  for (uint32_t field : fields) {
    // Writes the high octet first, with shifts 24, 16, 8 and 0; the cast keeps the low eight bits.
    // 0x2A becomes 00 00 00 2A.
    for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<char>(field >> shift));
  }
  return wire + body;
}

TEST(SmppPdu, BodiesThatDoNotFitTheirCommandAreMalformed) {
  // A valid submit_sm body up to the octet before sm_length, so the first octet a case appends is
  // the length of the short message.
  const std::string submitHead = "00 01 01 3100 01 01 3200 00 00 00 00 00 00 00 00 00";
  // Each body breaks one rule. For sm_length 255 the 510 digits do supply all 255 octets, so it is
  // refused for passing 254 and not for missing data.
  struct Case {
    const char* name;
    uint32_t commandId;
    std::string body;
  } cases[] = {
      {"system_id of 16 octets without its zero", kBindTransmitter,
       "41414141414141414141414141414141 00 00 00 34 00 00 00"},
      {"password of 9 octets without its zero", kBindTransmitter,
       "6100 414141414141414141 00 00 34 00 00 00"},
      {"string runs to the end of the body", kBindTransmitter, "616263"},
      {"body ends before the last field", kBindTransmitter, "6100 6200 00 34 00 00"},
      {"submit_sm source_addr of 21 octets", kSubmitSm,
       "00 01 01 313131313131313131313131313131313131313131 00 01 01 3200"
       "00 00 00 00 00 00 00 00 00 00"},
      {"sm_length past the body", kSubmitSm, submitHead + "05 4142"},
      {"sm_length 255", kSubmitSm, submitHead + "FF" + std::string(510, 'A')},
      {"body ends before sm_length", kSubmitSm, "00 01 01 3100 01 01 3200 00 00 00 00 00 00 00 00"},
      {"TLV length past the PDU", kSubmitSm, submitHead + "00 0424 0005 4142"},
      {"TLV header cut short", kSubmitSm, submitHead + "00 04"},
      {"octets after a command without TLVs", kEnquireLink, "00"},
      {"octets after query_sm", kQuerySm, "4D3100 01 01 3100 FF"},
      {"response body that does not fit", kSubmitSmResp, "4D31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Status 0 matters for the response case: the same body 4D31 with an error status is accepted
    // in ResponsesKeepTheirStatusWhateverTheBody.
    std::string wire = WithHeader(c.commandId, 0, c.body);
    SmppPdu pdu;
    size_t consumed = 0;
    EXPECT_EQ(DecodeExact(wire, &pdu, &consumed), DecodeStatus::kMalformed);
    // The caller skips the PDU and answers it with generic_nack for this sequence.
    EXPECT_EQ(consumed, wire.size());
    // The header fields must be filled in even though the body failed, or there would be no
    // sequence to answer.
    EXPECT_EQ(pdu.commandId, c.commandId);
    EXPECT_EQ(pdu.sequence, 0x2Au);
  }
}

TEST(SmppPdu, UnknownCommandIsSkippedWhole) {
  // The list covers an unassigned request, the same id with the response bit set, and
  // submit_multi, which has a constant but is not decoded. The cast gives the list a single
  // element type.
  for (uint32_t commandId : {0x00000999u, 0x80000999u, static_cast<uint32_t>(kSubmitMulti)}) {
    std::string wire = WithHeader(commandId, 0, "01 02 03 04 05");
    SmppPdu pdu;
    size_t consumed = 0;
    EXPECT_EQ(DecodeExact(wire, &pdu, &consumed), DecodeStatus::kUnknown) << commandId;
    // The length in the header is enough to step over the body, here 16 + 5 = 21 octets, so the
    // next PDU in the stream can still be read.
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(pdu.commandId, commandId);
    EXPECT_EQ(pdu.sequence, 0x2Au);
  }
}

TEST(SmppPdu, ResponsesKeepTheirStatusWhateverTheBody) {
  // With an error status a body that does not fit is dropped rather than reported: 4D31 lacks its
  // zero, so the id stays empty instead of becoming "M1". In the bind row the text belongs to
  // system_id, so the message id is empty there too.
  struct Case {
    const char* name;
    uint32_t commandId;
    uint32_t status;
    std::string body;
    const char* messageId;
  } cases[] = {
      {"success without body", kSubmitSmResp, 0, "", ""},
      {"throttled without body", kSubmitSmResp, 0x58, "", ""},
      {"error with a message id", kSubmitSmResp, 0x45, "4D3100", "M1"},
      {"error with a body that does not fit", kSubmitSmResp, 0x14, "4D31", ""},
      {"bind refused with a system id", kBindTransmitterResp, 0x0E, "534D534300", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmppPdu pdu;
    size_t consumed = 0;
    ASSERT_EQ(DecodeExact(WithHeader(c.commandId, c.status, c.body), &pdu, &consumed),
              DecodeStatus::kOk);
    EXPECT_EQ(pdu.commandStatus, c.status);
    EXPECT_EQ(pdu.messageId, c.messageId);
  }
}

TEST(SmppPdu, DumpShowsEveryFieldAndTheWireOctets) {
  // The record has no length of its own; the dump shows that of the encoded form, 58, which
  // returns as 3A in the first row of octets.
  std::string dump = DumpPdu(ReceiptDeliverSm());
  // Each line is searched for separately, so neither their order nor additional lines matter. The
  // closing newline in each makes sure nothing follows the value.
  for (const char* line : {
           "deliver_sm (0x00000005) status 0x00000000 sequence 16909060 length 58\n",
           "  service_type: \"CMT\"\n",
           "  source_addr: \"4477\"\n",
           "  dest_addr_ton: 0x05\n",
           "  destination_addr: \"Info\"\n",
           "  esm_class: 0x04\n",
           "  data_coding: 0x08\n",
           "  sm_length: 2\n",
           "  short_message: 00 E9\n",
           "  tlv 0x001E receipted_message_id (3 octets): 4D 31 00\n",
           "  tlv 0x0427 message_state (1 octets): 02\n",
           "  0000  00 00 00 3A 00 00 00 05 00 00 00 00 01 02 03 04  ...:............\n",
       }) {
    EXPECT_NE(dump.find(line), std::string::npos) << "missing: " << line << "in:\n" << dump;
  }
  // Peer text cannot break the log line.
  SmppPdu hostile = Header(kSubmitSmResp, 1);
  // A newline and a quote, the two characters that could end the line or the quoted value early.
  // Both come out as hex escapes, \x0A and \x22.
  hostile.messageId = "a\nb\"";
  EXPECT_NE(DumpPdu(hostile).find("  message_id: \"a\\x0Ab\\x22\"\n"), std::string::npos)
      << DumpPdu(hostile);
}

TEST(SmppPdu, DumpMasksTheBindPassword) {
  const std::string secretHex = "73 65 63 72 65 74";  // "secret"
  for (uint32_t commandId : {static_cast<uint32_t>(kBindTransmitter),
                             static_cast<uint32_t>(kBindReceiver),
                             static_cast<uint32_t>(kBindTransceiver),
                             static_cast<uint32_t>(kOutbind)}) {
    // outbind uses only the system id and the password of this record; the other fields are not
    // part of its body.
    SmppPdu bind = Bind(commandId, "gw", "secret", "", 0x34, 0, 0, "");
    std::string wire = EncodePdu(bind);
    // Both ways to a dump are checked, from a record and from received octets, because each has to
    // mask the text field and the octet rows.
    for (const std::string& dump : {DumpPdu(bind), DumpPduBytes(
                                        reinterpret_cast<const uint8_t*>(wire.data()),
                                        wire.size())}) {
      SCOPED_TRACE(dump);
      EXPECT_EQ(dump.find("secret"), std::string::npos);
      EXPECT_EQ(dump.find(secretHex), std::string::npos);
      EXPECT_NE(dump.find("  password: \"********\"\n"), std::string::npos);
      // Eight asterisks stand for a password of six letters, so the mask does not give its length
      // away. It starts at offset 16 + 3 = 19 and ends at 26, inside one row of 16; a longer
      // system id could split it over two rows and this search would miss it.
      EXPECT_NE(dump.find("2A 2A 2A 2A 2A 2A 2A 2A"), std::string::npos);
      EXPECT_NE(dump.find("  system_id: \"gw\"\n"), std::string::npos);
    }
  }
  // The caller's record keeps its password.
  SmppPdu bind = Bind(kBindTransmitter, "gw", "secret", "", 0x34, 0, 0, "");
  // Called only for its effect on the argument: masking has to work on a copy, or the bind could
  // no longer be sent with its real password.
  DumpPdu(bind);
  EXPECT_EQ(bind.password, "secret");
}

TEST(SmppPdu, RawDumpOfWhatDoesNotDecodeNeverShowsAPassword) {
  // In each row the password is among the octets. The malformed bind has a system type of 20
  // octets; the cut bind keeps 28 of 31, and its password ends at offset 25; the last row has no
  // usable command id at all.
  struct Case {
    const char* name;
    std::string wire;
    const char* reason;
  } cases[] = {
      // The system type runs past its limit, so the body cannot be decoded or masked.
      {"malformed bind", WithHeader(kBindTransmitter, 0, "677700 73656372657400 " +
                                                             std::string(40, '4') + "00"),
       "malformed body"},
      {"bind cut short", EncodePdu(Bind(kBindTransmitter, "gw", "secret", "", 0x34, 0, 0, ""))
                             .substr(0, 28),
       "incomplete"},
      {"bad length", Octets("00010001") + "secret", "bad command_length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dump =
        DumpPduBytes(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size());
    EXPECT_NE(dump.find(c.reason), std::string::npos) << dump;
    // Looking for the first three letters, in hex here and as text below, also catches a dump that
    // shows only part of the password.
    EXPECT_EQ(dump.find("73 65 63"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("sec"), std::string::npos) << dump;
  }
  // Without a password in its command a malformed PDU shows all its octets.
  std::string wire = WithHeader(kQuerySm, 0, "4D3100 01 01 3100 FF");
  std::string dump = DumpPduBytes(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  EXPECT_NE(dump.find("query_sm (0x00000003)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("  0010  4D 31 00 01 01 31 00 FF"), std::string::npos) << dump;
}

TEST(SmppPdu, StatusTexts) {
  struct Case {
    // Signed, because the table mixes statuses from the wire with the negative codes -1 to -3 for
    // failures that have no wire status.
    int code;
    const char* text;
  } cases[] = {
      {0x00, "ESME_ROK (No error)"},
      {0x08, "ESME_RSYSERR (System error)"},
      {0x0B, "ESME_RINVDSTADR (Invalid destination address)"},
      {0x0E, "ESME_RINVPASWD (Invalid password)"},
      {0x14, "ESME_RMSGQFUL (Message queue full)"},
      {0x58, "ESME_RTHROTTLED (Throttling error, message rate exceeded)"},
      {0x66, "ESME_RX_R_APPN (ESME receiver reject message error)"},
      {0xC4, "ESME_RINVOPTPARAMVAL (Invalid optional parameter value)"},
      {0xFF, "ESME_RUNKNOWNERR (Unknown error)"},
      {-1, "SMPP response time-out"},
      {-2, "SMPP link broken"},
      {-3, "Message cannot be encoded for SMPP"},
      {0x09, "Unknown SMPP error 0x00000009"},  // a gap in the numbering
      {0x400, "Unknown SMPP error 0x00000400"},
      {-4, "Unknown SMPP error 0xFFFFFFFC"},
      {static_cast<int>(0x80000000u), "Unknown SMPP error 0x80000000"},
  };
  // Codes without a text are printed as 32 bit hex, so -4 shows as 0xFFFFFFFC and the lowest int
  // as 0x80000000.
  for (const Case& c : cases) EXPECT_EQ(SmppStatusText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace pondrel
