// The UCP frame codec and message mapping: the wire form of a frame, decoding hostile text,
// operation 51 for each kind of message, operations 52 and 53 read back, and the dump.
#include <gtest/gtest.h>

#include <string>

#include "platform/brenta/codec/frame.h"
#include "platform/brenta/codec/message_mapping.h"
#include "platform/gsm7/packing.h"
#include "platform/gsm7/text_forms.h"
#include "platform/pondrel/message_flags.h"

namespace {

using brenta::DecodeFrame;
using brenta::DecodeResult;
using brenta::Frame;

TEST(UcpFrame, WireFormOfAnAlert) {
  // The length 35 takes in every character shown, slashes and the two checksum digits too.
  Frame alert = brenta::MakeOperation(brenta::kOpAlert, 1);
  alert.Set("AdC", "0234765439845");
  alert.Set("PID", "0539");
  // Length and checksum as the protocol's own example frame has them.
  EXPECT_EQ(brenta::EncodeFrame(alert), "01/00035/O/31/0234765439845/0539/A3");
  Frame back;
  ASSERT_EQ(DecodeFrame("01/00035/O/31/0234765439845/0539/a3", &back), DecodeResult::kOk) << "either case";
  EXPECT_EQ(back.Get("AdC"), "0234765439845");
}

TEST(UcpFrame, HostileTextNeverDecodes) {
  // The one-change variants below come from this frame, which is decoded at the end to show that
  // the change gets them refused. G3 is a syntax error because G is no hex digit, while A4 reads
  // well but is the wrong sum. The row starting 1/000035 still has 35 characters, so its field
  // widths are what is wrong.
  const std::string good = "01/00035/O/31/0234765439845/0539/A3";
  const struct {
    std::string text;
    DecodeResult expected;
  } cases[] = {
      {"", DecodeResult::kSyntax},
      {"01/00035/O/31/", DecodeResult::kSyntax},
      {"01/00036/O/31/0234765439845/0539/A3", DecodeResult::kSyntax},  // length
      {"01/00035/O/31/0234765439845/0539/A4", DecodeResult::kChecksum},
      {"01/00035/O/31/0234765439845/0539/G3", DecodeResult::kSyntax},
      {"1/000035/O/31/0234765439845/0539/A3", DecodeResult::kSyntax},
      {"01/00035/X/31/0234765439845/0539/A3", DecodeResult::kSyntax},
      {"01/00032/O/31/1/2/3/4/5/6/7/8/9/", DecodeResult::kSyntax},  // too many fields
  };
  for (const auto& row : cases) {
    Frame frame;
    EXPECT_EQ(DecodeFrame(row.text, &frame), row.expected) << row.text;
  }
  // An op the table lacks, with a right checksum: its header is still read, to answer it.
  std::string unknown = "07/00018/O/77/x/";
  // The 16 characters so far and the two digits added here make the 18 of the length field, so
  // just the operation code is left to refuse.
  unknown += brenta::Checksum(unknown);
  Frame frame;
  EXPECT_EQ(DecodeFrame(unknown, &frame), DecodeResult::kUnknownOperation);
  EXPECT_EQ(frame.trn, 7);
  EXPECT_EQ(frame.op, 77);
  Frame ok;
  EXPECT_EQ(DecodeFrame(good, &ok), DecodeResult::kOk);
}

TEST(UcpFrame, FieldsThatWouldBreakTheFrameAreNotEncoded) {
  Frame alert = brenta::MakeOperation(brenta::kOpAlert, 1);
  // A slash separates fields and 0x03 ends a frame on the line, so either one inside a value would
  // end it too early. EncodeFrame then gives an empty string instead of a partial frame.
  alert.Set("AdC", "12/34");
  EXPECT_EQ(brenta::EncodeFrame(alert), "");
  alert.Set("AdC", std::string("12\x03", 3));
  EXPECT_EQ(brenta::EncodeFrame(alert), "");
}

// EXPECT_TRUE records a failure without stopping, so a refused input still returns a frame and the
// caller's checks run on it.
Frame Built(const brenta::SubmitInput& input) {
  Frame frame;
  std::string note;
  EXPECT_TRUE(brenta::BuildSubmit(input, &frame, &note)) << note;
  return frame;
}

TEST(UcpFrame, SubmitOfEachKindOfMessage) {
  brenta::SubmitInput text;
  text.sender = "+447700900001";
  text.recipient = "+447700900002";
  text.data = "Price: 5\u20AC";
  text.pid = 0x41;
  text.flags = kSmsFlagNonDelReceiptRequested;
  text.billingInfo = "B1";
  Frame frame = Built(text);
  EXPECT_EQ(frame.Get("OAdC"), "447700900001");
  EXPECT_EQ(frame.Get("AdC"), "00447700900002");
  EXPECT_EQ(frame.Get("MT"), "3");
  // Msg holds one octet per septet, unpacked; the euro sign takes two, the escape and its own
  // code.
  std::string septets;
  ASSERT_TRUE(gsm7::HexDecode(frame.Get("Msg"), &septets));
  EXPECT_EQ(gsm7::Gsm7ToUtf8(septets), "Price: 5\u20AC");
  EXPECT_EQ(frame.Get("RPID"), "0065");
  EXPECT_EQ(frame.Get("NRq"), "1");
  EXPECT_EQ(frame.Get("NT"), "2");
  // An XSer element is a type, a length in octets and the data, in hex: here 0C, 02 and two
  // characters.
  EXPECT_EQ(frame.Get("XSer"), "0C02" + gsm7::HexEncode("B1"));

  brenta::SubmitInput named = text;
  named.sender = "Tollans";
  named.billingInfo.clear();
  frame = Built(named);
  EXPECT_EQ(frame.Get("OTOA"), "5039");
  EXPECT_EQ(brenta::AlphanumericText(frame.Get("OAdC")), "Tollans");
  // 49 / 4 rounds up to 13, which is 0D in the leading octet.
  EXPECT_EQ(frame.Get("OAdC").substr(0, 2), "0D") << "7 septets are 49 bits: 13 useful semi-octets";

  brenta::SubmitInput binary;
  binary.recipient = "447700900002";
  binary.udhHex = "0504158A0000";
  binary.data = "c0ffee";
  binary.binary = true;
  binary.dcs = 0xF5;
  frame = Built(binary);
  EXPECT_EQ(frame.Get("MT"), "4");
  EXPECT_EQ(frame.Get("Msg"), "C0FFEE");
  EXPECT_EQ(frame.Get("NB"), "24");
  // Element 01 carries the whole header, its own length octet included, hence 06 and not 05;
  // element 02 carries the coding.
  EXPECT_EQ(frame.Get("XSer"), "01060504158A0000" "0201F5");

  brenta::SubmitInput ucs2;
  ucs2.recipient = "447700900002";
  ucs2.data = "\u041F\u0440\u0438";
  // The coding alone, with binary not set, turns the UTF-8 text into big-endian 16-bit units.
  ucs2.dcs = 0x08;
  frame = Built(ucs2);
  EXPECT_EQ(frame.Get("MT"), "4");
  EXPECT_EQ(frame.Get("Msg"), "041F04400438");
  EXPECT_EQ(frame.Get("XSer"), "020108");

  // Each refusal starts from an input that built above, so the changed field is the cause. C0F has
  // an odd number of digits.
  brenta::SubmitInput bad = binary;
  bad.data = "C0F";
  std::string note;
  EXPECT_FALSE(brenta::BuildSubmit(bad, &frame, &note));
  bad = text;
  bad.data = "\u041F";
  EXPECT_FALSE(brenta::BuildSubmit(bad, &frame, &note)) << "Cyrillic has no GSM form and the coding is GSM";
  bad = binary;
  bad.udhHex = "0600";
  EXPECT_FALSE(brenta::BuildSubmit(bad, &frame, &note)) << "UDH length octet beyond the header";
}

TEST(UcpFrame, OptionsText) {
  // Names match in either case, blanks around names and values are dropped, and the unknown Other
  // does not disturb the rest.
  const brenta::SubmitOptions options =
      brenta::ParseSubmitOptions(" billinginfo = B9 ; LocalUser=alice; OurMsgId=ABC123; Other=x");
  EXPECT_EQ(options.billingInfo, "B9");
  EXPECT_EQ(options.localUser, "alice");
  EXPECT_EQ(options.ourMsgId, "ABC123");
}

TEST(UcpFrame, ReceivedUcs2AndAlphanumericSender) {
  Frame frame = brenta::MakeOperation(brenta::kOpDeliver, 5);
  frame.Set("AdC", "7000");
  std::string septets;
  ASSERT_TRUE(gsm7::Utf8ToGsm7("Bank", &septets));
  frame.Set("OAdC", brenta::AlphanumericAddress(septets));
  frame.Set("OTOA", "5039");
  frame.Set("MT", "4");
  frame.Set("Msg", "041F04400438");
  frame.Set("XSer", "020108");
  brenta::ReceivedMessage message;
  ASSERT_TRUE(brenta::MapReceived(frame, &message));
  EXPECT_EQ(message.sender, "Bank");
  EXPECT_EQ(message.data, "\u041F\u0440\u0438");
  EXPECT_FALSE(message.binary);
  EXPECT_EQ(message.dcs, 8u);

  frame.Set("XSer", "0106050415");  // a UDH element cut short
  EXPECT_FALSE(brenta::MapReceived(frame, &message));
  // Cleared so that the bad digit in Msg is the one fault left.
  frame.Set("XSer", "");
  frame.Set("Msg", "0G");
  EXPECT_FALSE(brenta::MapReceived(frame, &message));
}

// Packed GSM septets behind a header: NB says where they end. The centre's own filler of
// seven spare bits (zeros here, an "@") is not taken for one more character: the gateway's
// packed form ends with its own filler, which its readers drop.
TEST(UcpFrame, ReceivedPackedSeptetsEndWhereNbSays) {
  std::string septets;
  ASSERT_TRUE(gsm7::Utf8ToGsm7(std::string(31, 'x') + "Z", &septets));  // 1 + 224 bits: 7 spare
  // Six header octets are 48 bits, so one fill bit brings the text to a septet boundary. With it
  // the 32 septets take 225 bits: the 29th octet holds a single text bit, which the mask below
  // keeps. NB leaves the fill bit out: 32 * 7 = 224.
  std::string packed = gsm7::Pack(septets, 1);
  packed.back() = static_cast<char>(packed.back() & 0x01);  // the centre's spare bits: zeros
  Frame frame = brenta::MakeOperation(brenta::kOpDeliver, 6);
  frame.Set("AdC", "7000");
  frame.Set("OAdC", "447700900001");
  frame.Set("MT", "4");
  frame.Set("NB", "224");
  frame.Set("Msg", gsm7::HexEncode(packed));
  frame.Set("XSer", "0106050003A70303" "020100");
  brenta::ReceivedMessage message;
  ASSERT_TRUE(brenta::MapReceived(frame, &message));
  // Coding 00 is GSM text, yet a packed body behind a header is handed on as hex octets, still
  // packed.
  EXPECT_TRUE(message.binary);
  EXPECT_EQ(message.udhHex, "050003A70303");
  std::string octets;
  ASSERT_TRUE(gsm7::HexDecode(message.data, &octets));
  EXPECT_EQ(gsm7::Gsm7ToUtf8(gsm7::UnpackSeptets(octets, 6)), std::string(31, 'x') + "Z");
}

TEST(UcpFrame, DumpMasksThePasswordEvenWhenTheFrameIsBroken) {
  Frame login = brenta::MakeOperation(brenta::kOpSession, 3);
  login.Set("OAdC", "user");
  login.Set("PWD", gsm7::HexEncode("secret"));
  login.Set("NPWD", gsm7::HexEncode("newer"));
  const std::string text = brenta::EncodeFrame(login);
  const std::string dump = brenta::DumpWire(text);
  EXPECT_NE(dump.find("OAdC=user"), std::string::npos) << dump;
  EXPECT_NE(dump.find("PWD=***"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(gsm7::HexEncode("secret")), std::string::npos) << dump;
  EXPECT_EQ(dump.find(gsm7::HexEncode("newer")), std::string::npos) << dump;
  std::string broken = text;
  // The new digit differs from the old one, so the checksum is wrong and the dump has to mask a
  // frame that does not decode.
  broken[broken.size() - 1] = broken.back() == '0' ? '1' : '0';
  const std::string brokenDump = brenta::DumpWire(broken);
  EXPECT_EQ(brokenDump.find(gsm7::HexEncode("secret")), std::string::npos) << brokenDump;
  EXPECT_EQ(brenta::DumpWire(std::string("a\x01z", 3)), "a\\x01z");
}

}  // namespace
