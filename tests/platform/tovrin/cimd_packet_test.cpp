// The CIMD2 packet codec, text conversion and message mapping of the CIMD engine: the wire
// form and its checksum, packets that must not decode, the character conversion of every
// GSM character, submissions built from messages and received packets mapped to messages.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "platform/gsm7/text_forms.h"
#include "platform/pondrel/message_flags.h"
#include "platform/tovrin/codec/cimd_text.h"
#include "platform/tovrin/codec/error_text.h"
#include "platform/tovrin/codec/message_mapping.h"
#include "platform/tovrin/codec/packet.h"

namespace {

using namespace tovrin;

// EncodePacket gives the text between STX and ETX, and WirePacket adds those two bytes.
// DecodePacket takes the unframed text.
TEST(CimdPacket, WireFormWithChecksumAndBack) {
  Packet login;
  login.op = kOpLogin;
  login.number = 1;
  login.Set(kParUserIdentity, "u");
  login.Set(kParPassword, "p");
  const std::string text = EncodePacket(login);
  // The checksum covers STX up to the last TAB.
  const std::string body = "01:001\t010:u\t011:p\t";
  // STX counts towards the checksum although the encoded text leaves it out. Here the bytes add up
  // to 965, whose low byte is C5, so the text ends in "C5".
  EXPECT_EQ(text, body + Checksum("\x02" + body));
  EXPECT_EQ(WirePacket(login), "\x02" + text + "\x03");

  Packet back;
  ASSERT_EQ(DecodePacket(text, &back), DecodeResult::kOk);
  EXPECT_EQ(back.op, kOpLogin);
  EXPECT_EQ(back.number, 1);
  EXPECT_EQ(back.Get(kParUserIdentity), "u");
  EXPECT_EQ(back.Get(kParPassword), "p");
  // Without a checksum, and with one in lower case.
  ASSERT_EQ(DecodePacket("53:003\t021:123\t060:151226120000\t", &back), DecodeResult::kOk);
  EXPECT_EQ(back.Get(kParServiceCentreTimeStamp), "151226120000");
  std::string lower = text;
  // Lowers just the two checksum digits, C5 to c5; a centre may write its hex digits in either
  // case.
  for (size_t i = lower.size() - 2; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  EXPECT_EQ(DecodePacket(lower, &back), DecodeResult::kOk);
}

TEST(CimdPacket, PacketsThatDoNotDecode) {
  Packet packet;
  bool header = false;
  // ZZ is not hex, so this is a syntax error and not a checksum mismatch. The header was readable,
  // though, and the flag and the number are filled in all the same, so a caller can still answer
  // the packet by its number.
  EXPECT_EQ(DecodePacket("20:002\t021:1\tZZ", &packet, &header), DecodeResult::kSyntax);
  EXPECT_TRUE(header);
  EXPECT_EQ(packet.number, 2);
  // The malformed rows are, in order: empty text, a one-digit operation, a wrong separator, a
  // header without its TAB, a two-digit parameter, a parameter without a colon and one named by
  // letters. The last row is well formed, but its checksum would have to be 40, not 00.
  const struct {
    const char* text;
    DecodeResult result;
  } rows[] = {
      {"", DecodeResult::kSyntax},
      {"2:002\t", DecodeResult::kSyntax},
      {"20-002\t", DecodeResult::kSyntax},
      {"20:002", DecodeResult::kSyntax},
      {"20:002\t21:1\t", DecodeResult::kSyntax},
      {"20:002\t021\t", DecodeResult::kSyntax},
      {"20:002\tabc:1\t", DecodeResult::kSyntax},
      {"20:002\t021:1\t00", DecodeResult::kChecksum},
  };
  for (const auto& row : rows) EXPECT_EQ(DecodePacket(row.text, &packet), row.result) << row.text;
  // A value that would break the packet is refused when encoding.
  packet = Packet{};
  packet.op = kOpSubmit;
  // A TAB ends a parameter on the wire, so "b" would be read as the start of another one. Encoding
  // reports the failure by returning an empty string.
  packet.Set(kParUserData, "a\tb");
  EXPECT_EQ(EncodePacket(packet), "");
}

// Masking must hold for packets that decode and for those that do not.
TEST(CimdPacket, DumpMasksThePassword) {
  Packet login;
  login.op = kOpLogin;
  login.number = 1;
  login.Set(kParUserIdentity, "u");
  login.Set(kParPassword, "topsecret");
  const std::string dump = DumpWire(EncodePacket(login));
  EXPECT_NE(dump.find("011=***"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("topsecret"), std::string::npos) << dump;
  // A login that does not decode shows no parameters.
  const std::string broken = DumpWire("01:001\t010:u\t011:topsecret\tXX");
  // In a packet that does not parse, the password parameter cannot be located reliably, so nothing
  // after the header may be shown.
  EXPECT_EQ(broken.find("topsecret"), std::string::npos) << broken;
}

// Each row is checked in both directions. An underscore opens a special form, so the underscore
// itself has to be written "_--". Characters from the GSM extension table, such as the euro sign
// and the square brackets, start with "_XX".
TEST(CimdPacket, TextConversionOfTheGsmAlphabet) {
  const struct {
    const char* utf8;
    const char* cimd;
  } rows[] = {
      {"Hello 123", "Hello 123"},
      {"@", "_Oa"},
      {"\xC2\xA3", "_L-"},          // £
      {"\xC3\xA9", "_e'"},          // é
      {"\xE2\x82\xAC", "_XXe"},     // €
      {"_", "_--"},
      {"[x]", "_XX<x_XX>"},
      {"\xC3\x84\xC3\xB6", "_A\"_o\""},  // Äö
      {"\xC2\xA1\xC2\xBF", "_!!_??"},    // ¡¿
      {"$\xC2\xA4", "$_ox"},
      {"a\nb", "a\nb"},
  };
  for (const auto& row : rows) {
    std::string cimd;
    ASSERT_TRUE(Utf8ToCimdText(row.utf8, &cimd)) << row.utf8;
    EXPECT_EQ(cimd, row.cimd) << row.utf8;
    EXPECT_EQ(CimdTextToUtf8(row.cimd), row.utf8) << row.cimd;
  }
  std::string cimd;
  // Towards the centre the conversion is strict: it returns false and does not send a substitute
  // character. Towards the gateway it always gives a result, as the next checks show.
  EXPECT_FALSE(Utf8ToCimdText("\xE4\xB8\xAD", &cimd)) << "a character without a GSM form";
  // Leniency on what an SMS centre sends: a plain "@", a lone "_", a byte outside the form.
  EXPECT_EQ(CimdTextToUtf8("a@b"), "a@b");
  EXPECT_EQ(CimdTextToUtf8("_z"), "_z");
  EXPECT_EQ(CimdTextToUtf8("\xFF"), "?");
}

// The same packet object is used for several submissions, so the checks for absent parameters also
// show that BuildSubmit leaves nothing behind from the one before.
TEST(CimdPacket, SubmissionsOfTextBinaryAndUnicode) {
  SubmitInput input;
  input.sender = "+447700900001";
  input.recipient = "447700900002";
  input.data = "caf\xC3\xA9 @ 5\xE2\x82\xAC";
  input.flags = kSmsFlagReceiptRequested;
  input.pid = 0x40;
  Packet packet;
  std::string note;
  ASSERT_TRUE(BuildSubmit(input, &packet, &note)) << note;
  EXPECT_EQ(packet.op, kOpSubmit);
  EXPECT_EQ(packet.Get(kParDestinationAddress), "447700900002");
  EXPECT_EQ(packet.Get(kParOriginatingAddress), "+447700900001");
  // The special characters take their CIMD forms: é becomes "_e'", @ becomes "_Oa" and the euro
  // sign "_XXe".
  EXPECT_EQ(packet.Get(kParUserData), "caf_e' _Oa 5_XXe");
  // Numbers are written in decimal, so 0x40 becomes "64", and 0xF5 further down becomes "245".
  EXPECT_EQ(packet.Get(kParProtocolIdentifier), "64");
  EXPECT_EQ(packet.Get(kParStatusReportRequest), std::to_string(kReportAll));
  // A coding scheme of 0 is left out, as a protocol identifier of 0 is in the next submission.
  EXPECT_FALSE(packet.Has(kParDataCodingScheme));

  input.flags = kSmsFlagNonDelReceiptRequested;
  // A sender that is not a number goes into the alphanumeric parameter. The limit of eleven counts
  // characters before conversion: é is one of them, although "_e'" takes three on the wire.
  input.sender = "Shop\xC3\xA9 Long Name";
  input.binary = true;
  // The first octet, 06, matches the six that follow, so this header is accepted.
  input.udhHex = "0605040B8423F0";
  input.data = "c0ffee";
  input.dcs = 0xF5;
  input.pid = 0;
  ASSERT_TRUE(BuildSubmit(input, &packet, &note)) << note;
  EXPECT_EQ(packet.Get(kParAlphanumericOriginator), "Shop_e' Long ") << "cut at eleven characters";
  EXPECT_EQ(packet.Get(kParUserDataHeader), "0605040B8423F0");
  // Binary data arrives as hex and leaves in upper case.
  EXPECT_EQ(packet.Get(kParUserDataBinary), "C0FFEE");
  EXPECT_EQ(packet.Get(kParDataCodingScheme), "245");
  EXPECT_EQ(packet.Get(kParStatusReportRequest), std::to_string(kReportFailures));
  EXPECT_FALSE(packet.Has(kParProtocolIdentifier));

  input = SubmitInput{};
  input.recipient = "447700900002";
  input.data = "\xD0\x9F\xD1\x80\xD0\xB8";  // При
  // Coding scheme 8 is UCS2, so the UTF-8 text is sent as 16-bit units in hex, 041F 0440 0438 for
  // the three letters, in the binary parameter although input.binary is false.
  input.dcs = 8;
  ASSERT_TRUE(BuildSubmit(input, &packet, &note)) << note;
  EXPECT_EQ(packet.Get(kParUserDataBinary), "041F04400438");
  // An empty sender and no receipt flag leave their parameters out instead of sending them empty.
  EXPECT_FALSE(packet.Has(kParOriginatingAddress));
  EXPECT_FALSE(packet.Has(kParStatusReportRequest));

  // Each row has a single defect. "0605" announces six octets and holds one, and the last row's
  // character has no GSM form while the coding scheme is 0.
  const struct {
    const char* recipient;
    const char* udh;
    const char* data;
    bool binary;
  } refused[] = {
      {"44-77", "", "x", false},      // not a number
      {"4477", "0605", "x", false},   // header shorter than it says
      {"4477", "", "zz", true},       // not hex
      {"4477", "", "\xE4\xB8\xAD", false},
  };
  for (const auto& row : refused) {
    SubmitInput bad;
    bad.recipient = row.recipient;
    bad.udhHex = row.udh;
    bad.data = row.data;
    bad.binary = row.binary;
    EXPECT_FALSE(BuildSubmit(bad, &packet, &note)) << row.recipient << " " << row.data;
    // A refusal has to come with its reason in note.
    EXPECT_FALSE(note.empty());
  }
}

TEST(CimdPacket, SubmitResponseIdentifier) {
  Packet response;
  response.op = kOpSubmit + kResponseOffset;
  response.Set(kParDestinationAddress, "447700900002");
  response.Set(kParServiceCentreTimeStamp, "151226120001");
  // The address in the response wins over the recipient passed in, here "999".
  EXPECT_EQ(SubmitResponseId(response, "999"), "447700900002:151226120001");
  Packet bare;
  bare.Set(kParServiceCentreTimeStamp, "151226120001");
  // Without an address in the response the recipient is used, with the spaces around it removed.
  EXPECT_EQ(SubmitResponseId(bare, " 4477 "), "4477:151226120001");
  bare.Set(kParServiceCentreTimeStamp, "15122612;x=1");
  // A stamp with anything but digits gives no identifier, since a semicolon in it could pass for
  // the start of another parameter. A response without a stamp gives none either.
  EXPECT_EQ(SubmitResponseId(bare, "4477"), "");
  EXPECT_EQ(SubmitResponseId(Packet{}, "4477"), "");
}

TEST(CimdPacket, ReceivedMessagesAndStatusReports) {
  Packet deliver;
  deliver.op = kOpDeliverMessage;
  deliver.Set(kParDestinationAddress, "7000");
  deliver.Set(kParOriginatingAddress, "447700900001");
  // "_L-5 _Oa home" comes out as "£5 @ home", in UTF-8.
  deliver.Set(kParUserData, "_L-5 _Oa home");
  ReceivedMessage message;
  ASSERT_TRUE(MapReceived(deliver, &message));
  EXPECT_EQ(message.sender, "447700900001");
  EXPECT_EQ(message.recipient, "7000");
  EXPECT_EQ(message.data, "\xC2\xA3" "5 @ home");
  EXPECT_FALSE(message.binary);
  EXPECT_EQ(message.messageFlags, 0u);

  // Empties the parameters but keeps the operation, so the packet is still a delivery.
  deliver.parameters.clear();
  deliver.Set(kParAlphanumericOriginator, "Shop");
  deliver.Set(kParDataCodingScheme, "8");
  deliver.Set(kParUserDataBinary, "041F04400438");
  ASSERT_TRUE(MapReceived(deliver, &message));
  EXPECT_EQ(message.sender, "Shop");
  EXPECT_EQ(message.data, "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_FALSE(message.binary);
  // The same data with a header in front is passed on as binary, with its hex unchanged, and is no
  // longer turned into text. The header is 05 and the five octets it announces.
  deliver.Set(kParUserDataHeader, "050003010201");
  ASSERT_TRUE(MapReceived(deliver, &message));
  EXPECT_TRUE(message.binary);
  EXPECT_EQ(message.udhHex, "050003010201");
  EXPECT_EQ(message.data, "041F04400438");
  // Five octets are announced and one follows, so the mapping fails.
  deliver.Set(kParUserDataHeader, "0500");
  EXPECT_FALSE(MapReceived(deliver, &message)) << "header shorter than it says";

  // Codes 3 and 2 share the failed flag; only the stat text tells undeliverable from expired.
  const struct {
    const char* status;
    unsigned flag;
    const char* stat;
  } reports[] = {
      {"4", kSmsFlagReceiptDelivered, "stat:DELIVRD"},
      {"1", kSmsFlagReceiptIntransit, "stat:ENROUTE"},
      {"3", kSmsFlagReceiptFailed, "stat:UNDELIV"},
      {"2", kSmsFlagReceiptFailed, "stat:EXPIRED"},
  };
  for (const auto& row : reports) {
    Packet report;
    report.op = kOpDeliverStatusReport;
    report.Set(kParDestinationAddress, "447700900002");
    report.Set(kParServiceCentreTimeStamp, "151226120001");
    report.Set(kParStatusCode, row.status);
    ASSERT_TRUE(MapReceived(report, &message)) << row.status;
    EXPECT_EQ(message.messageFlags, kSmsFlagIsReceipt | row.flag) << row.status;
    EXPECT_EQ(message.smscMessageId, "447700900002:151226120001");
    EXPECT_EQ(message.extraParameters, "ResolveReceiptID=Yes");
    EXPECT_NE(message.data.find(row.stat), std::string::npos) << message.data;
    // rfind from position 0 compares at the start only, so the text has to begin with the
    // identifier.
    EXPECT_EQ(message.data.rfind("id:447700900002:151226120001 ", 0), 0u) << message.data;
  }
  // An identifier that could smuggle an extra parameter is refused.
  Packet forged;
  forged.op = kOpDeliverStatusReport;
  // The identifier is made from this address, and the part after the semicolon would read as a
  // parameter of its own.
  forged.Set(kParDestinationAddress, "4477;RouteToLocalUser=x");
  forged.Set(kParServiceCentreTimeStamp, "151226120001");
  forged.Set(kParStatusCode, "4");
  EXPECT_FALSE(MapReceived(forged, &message));
  // ErrorText covers both the centre's positive error numbers and the engine's own negative
  // results.
  EXPECT_STREQ(ErrorText(100), "100: invalid login");
  EXPECT_STREQ(ErrorText(-2), "-2: no response from SMS centre");
}

// A time stamp that is no real time counts as absent in the receipt text; the centre's own
// stamp still names the message, so the receipt finds what it reports on.
TEST(CimdPacket, ImpossibleTimeStampsInAStatusReportCountAsAbsent) {
  // Stamps are yymmddhhmmss and the receipt drops the seconds: 151226120001 becomes 1512261200. An
  // unusable or missing discharge time falls back to the submission time, and when that is
  // unusable too the date stays blank.
  const struct {
    const char* submitted;
    const char* discharged;  // "" for none
    const char* dates;
  } rows[] = {
      {"151226120001", "151226130502", "submit date:1512261200 done date:1512261305 "},
      {"151226120001", "", "submit date:1512261200 done date:1512261200 "},
      {"151226120001", "151326130502", "submit date:1512261200 done date:1512261200 "},  // month 13
      {"151226120001", "150230120000", "submit date:1512261200 done date:1512261200 "},  // 30 February
      {"151226120001", "150229120000", "submit date:1512261200 done date:1512261200 "},  // 2015 not leap
      {"151226120001", "160229120000", "submit date:1512261200 done date:1602291200 "},  // 2016 leap
      {"151226120001", "151226246000", "submit date:1512261200 done date:1512261200 "},  // 24:60
      {"151226120001", "151226125960", "submit date:1512261200 done date:1512261200 "},  // second 60
      {"151300120001", "151226130502", "submit date: done date:1512261305 "},
      {"151300120001", "999999999999", "submit date: done date: "},
  };
  for (const auto& row : rows) {
    Packet report;
    report.op = kOpDeliverStatusReport;
    report.Set(kParDestinationAddress, "447700900002");
    report.Set(kParServiceCentreTimeStamp, row.submitted);
    // An empty entry leaves the parameter out of the packet altogether, which differs from sending
    // one without a value.
    if (row.discharged[0] != '\0') report.Set(kParDischargeTime, row.discharged);
    report.Set(kParStatusCode, "4");
    ReceivedMessage message;
    ASSERT_TRUE(MapReceived(report, &message)) << row.submitted << " " << row.discharged;
    // The identifier keeps the stamp as the centre sent it, even 151300120001 with its month 13,
    // because it has to match the one stored at submission.
    EXPECT_EQ(message.smscMessageId, std::string("447700900002:") + row.submitted);
    // The space in front and the stat text behind pin down both ends, so a blank date cannot hide
    // stray characters.
    EXPECT_NE(message.data.find(std::string(" ") + row.dates + "stat:DELIVRD"), std::string::npos)
        << row.discharged << ": " << message.data;
  }
}

}  // namespace
