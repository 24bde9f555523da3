// test-exports
// The last segment of a long GSM text as the gateway queues it (a concatenation header and
// the septets packed behind its fill bit), sent by every link that carries packed septets
// (the SMPP, UCP and CIMD engines against their centres in the test, and the modem's
// SMS-SUBMIT PDU) and read back at the peer as the peer reads it: a table of texts whose
// septets leave 0 to 7 spare bits in their last octet. The packer fills seven spare bits
// with a blank; a link must never hand that filler on as one more character.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "platform/brenta/codec/frame.h"
#include "platform/gsm7/packing.h"
#include "platform/gsm7/text_forms.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/quillon/quillon.h"
#include "platform/tovrin/codec/cimd_text.h"
#include "platform/tovrin/codec/packet.h"
#include "tests/support/brenta_engine.h"
#include "tests/support/fake_cimd_centre.h"
#include "tests/support/fake_settings.h"
#include "tests/support/fake_smsc.h"
#include "tests/support/fake_ucp_centre.h"
#include "tests/support/pondrel_engine.h"
#include "tests/support/test_support.h"
#include "tests/support/tovrin_engine.h"

namespace {

// The header of the third and last segment of a message: six octets, one fill bit.
constexpr const char* kLastSegmentUdh = "050003A70303";
constexpr size_t kUdhOctets = 6;

struct SeptetEnd {
  std::string name;
  std::string text;  // UTF-8
  std::string data;  // the septets packed behind the header, hex, as the queue file holds them
};

// Texts of 25 to 32 septets (spare bits 0 to 7 behind the header), ending in a letter; a
// blank and an escaped character at the end where spare bits remain after them.
std::vector<SeptetEnd> SeptetEndRows() {
  const std::string letters = "Sent in three parts, the end of it arrives here";
  std::vector<SeptetEnd> rows;
  const auto add = [&rows](std::string name, std::string text) {
    std::string septets;
    EXPECT_TRUE(gsm7::Utf8ToGsm7(text, &septets)) << text;
    const unsigned fill = gsm7::FillBits(kUdhOctets);
    const unsigned spare = static_cast<unsigned>((8 - (fill + 7 * septets.size()) % 8) % 8);
    rows.push_back(SeptetEnd{name + ", " + std::to_string(spare) + " spare bits", text,
                             gsm7::HexEncode(gsm7::Pack(septets, fill))});
  };
  for (size_t septets = 25; septets <= 32; ++septets) {
    add("letter last", letters.substr(0, septets - 1) + "Z");
  }
  add("blank last", letters.substr(0, 28) + " ");  // 29 septets: 4 spare bits
  add("blank last", letters.substr(0, 31) + " ");  // 32 septets: 7 spare bits
  add("escape pair last", letters.substr(0, 28) + "\xE2\x82\xAC");  // "€" as 1B 65: 30 septets
  return rows;
}

std::string UdhOf(const std::string& octets) {
  if (octets.empty()) return "";
  return octets.substr(0, static_cast<size_t>(static_cast<uint8_t>(octets[0])) + 1);
}

// ---- Each peer's reading ------------------------------------------------------------------

// submit_sm: the header, then one septet per octet.
std::string SmppPeerText(const pondrel::SmppPdu& pdu) {
  EXPECT_NE(pdu.esmClass & 0x40, 0);
  const std::string udh = UdhOf(pdu.shortMessage);
  EXPECT_EQ(gsm7::HexEncode(udh), kLastSegmentUdh);
  return gsm7::Gsm7ToUtf8(pdu.shortMessage.substr(udh.size()));
}

// Operation 51: the header in XSer type 01, the packed septets in Msg, NB of them in bits.
std::string UcpPeerText(const brenta::Frame& frame) {
  std::string xser;
  EXPECT_TRUE(gsm7::HexDecode(frame.Get("XSer"), &xser));
  std::string udh;
  for (size_t at = 0; at + 2 <= xser.size();) {
    const size_t length = static_cast<uint8_t>(xser[at + 1]);
    if (xser[at] == 0x01) udh = xser.substr(at + 2, length);
    at += 2 + length;
  }
  EXPECT_EQ(gsm7::HexEncode(udh), kLastSegmentUdh);
  std::string packed;
  EXPECT_TRUE(gsm7::HexDecode(frame.Get("Msg"), &packed));
  const size_t bits = std::stoul(frame.Get("NB"));
  EXPECT_EQ(bits % 7, 0u) << "NB=" << bits;
  return gsm7::Gsm7ToUtf8(gsm7::Unpack(packed, gsm7::FillBits(udh.size()), bits / 7));
}

// Submit (03): the header in 032 and the text in 033, which the centre packs itself.
std::string CimdPeerText(const tovrin::Packet& packet) {
  EXPECT_EQ(packet.Get(tovrin::kParUserDataHeader), kLastSegmentUdh);
  EXPECT_FALSE(packet.Has(tovrin::kParUserDataBinary)) << "packed octets cannot say where the septets end";
  return tovrin::CimdTextToUtf8(packet.Get(tovrin::kParUserData));
}

// SMS-SUBMIT (TS 23.040) without SMSC field or validity: TP-UDL counts the septets of
// header, fill and text.
std::string ModemPeerText(const std::string& pduHex) {
  std::string pdu;
  EXPECT_TRUE(gsm7::HexDecode(pduHex, &pdu));
  size_t at = 0;
  EXPECT_NE(static_cast<uint8_t>(pdu[at]) & 0x40, 0) << "TP-UDHI";
  at += 2;                                                         // first octet, TP-MR
  at += 2 + (static_cast<uint8_t>(pdu[at]) + 1) / 2;               // TP-DA
  at += 2;                                                         // TP-PID, TP-DCS
  const size_t udl = static_cast<uint8_t>(pdu[at++]);
  const std::string userData = pdu.substr(at);
  const std::string udh = UdhOf(userData);
  EXPECT_EQ(gsm7::HexEncode(udh), kLastSegmentUdh);
  const unsigned fill = gsm7::FillBits(udh.size());
  const size_t headerSeptets = (8 * udh.size() + fill) / 7;
  return gsm7::Gsm7ToUtf8(gsm7::Unpack(userData.substr(udh.size()), fill, udl - headerSeptets));
}

template <typename Done>
bool UntilTrue(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SeptetEnds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n")); }
  void TearDown() override {
    for (int socket : sockets_) close(socket);
  }
  int NewSocket() {
    const int socket = IPV6OpenSocket(0, 0);
    EXPECT_GE(socket, 0);
    sockets_.push_back(socket);
    return socket;
  }

  TempDir dir_;
  std::vector<int> sockets_;
  const std::vector<SeptetEnd> rows_ = SeptetEndRows();
};

TEST_F(SeptetEnds, SmppCentreReadsEveryTextWhole) {
  const PondrelEngine& engine = LoadEngine();
  ASSERT_NE(engine.handle, nullptr) << dlerror();
  FakeSmsc smsc;
  const std::string name = "SMPP - 127.0.0.1:" + std::to_string(smsc.port());
  const int socket = NewSocket();
  ASSERT_EQ(engine.connect(socket, name.c_str(), "127.0.0.1", smsc.port()), 0);
  ASSERT_EQ(engine.bind(socket, nullptr, name.c_str(), 0x34, kSmppBindTransmitter, "gw", "secret", ""), 0);
  for (const SeptetEnd& row : rows_) {
    SCOPED_TRACE(row.name);
    char id[kSmppMessageIdSize] = "";
    ASSERT_EQ(engine.submit(socket, nullptr, name.c_str(), 0x34, "447700900001", "447700900002", 0, 0,
                            kLastSegmentUdh, row.data.c_str(), 0, 1, id, "LOCAL1", ""),
              0);
    EXPECT_EQ(SmppPeerText(smsc.ReceivedOf(pondrel::kSubmitSm).back()), row.text);
  }
}

TEST_F(SeptetEnds, UcpCentreReadsEveryTextWhole) {
  const BrentaEngine& engine = LoadBrentaEngine();
  ASSERT_NE(engine.handle, nullptr) << dlerror();
  FakeUcpCentre centre;
  const std::string name = "UCP - 127.0.0.1:" + std::to_string(centre.port());
  const int socket = NewSocket();
  ASSERT_EQ(engine.connect(socket, name.c_str(), "127.0.0.1", centre.port()), 0);
  ASSERT_EQ(engine.bind(socket, name.c_str(), "user", "secret"), 0);
  for (const SeptetEnd& row : rows_) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, kLastSegmentUdh,
                            row.data.c_str(), 0, 1, ""),
              0);
    EXPECT_EQ(UcpPeerText(centre.ReceivedOf(brenta::kOpSubmit).back().frame), row.text);
  }
}

TEST_F(SeptetEnds, CimdCentreReadsEveryTextWhole) {
  const TovrinEngine& engine = LoadTovrinEngine();
  ASSERT_NE(engine.handle, nullptr) << dlerror();
  FakeCimdCentre centre;
  const std::string name = "CIMD - 127.0.0.1:" + std::to_string(centre.port());
  const int socket = NewSocket();
  ASSERT_EQ(engine.connect(name.c_str(), socket, "127.0.0.1", centre.port()), 0);
  ASSERT_EQ(engine.bind(name.c_str(), socket, "user", "secret"), 0);
  for (const SeptetEnd& row : rows_) {
    SCOPED_TRACE(row.name);
    const size_t before = centre.ReceivedOf(tovrin::kOpSubmit).size();
    ASSERT_EQ(engine.submit(name.c_str(), socket, "447700900001", "", "447700900002", 0, 0, kLastSegmentUdh,
                            row.data.c_str(), 0, 1),
              0);
    ASSERT_TRUE(UntilTrue([&] { return centre.ReceivedOf(tovrin::kOpSubmit).size() > before; }));
    EXPECT_EQ(CimdPeerText(centre.ReceivedOf(tovrin::kOpSubmit).back().packet), row.text);
  }
}

TEST_F(SeptetEnds, ModemPduCarriesEveryTextWhole) {
  FakeSettings settings;
  settings.Set(SettingsFile::kTollan, "TOLLAN", "TestZeroMR", "Yes");
  const SettingsSource source = settings.Source();
  SetGatewaySettingsSourceForTest(&source);
  for (const SeptetEnd& row : rows_) {
    SCOPED_TRACE(row.name);
    SubmitPduRequest request;
    request.destination = "+447700900002";
    request.omitSmsc = true;
    request.udhi = true;
    request.textMode = false;
    const std::string userData = std::string(kLastSegmentUdh) + row.data;  // the request views it
    request.userData = userData;
    BuiltPdu built;
    ASSERT_TRUE(BuildSubmitPDU(request, &built)) << built.error;
    EXPECT_EQ(ModemPeerText(built.pdu), row.text);
  }
  SetGatewaySettingsSourceForTest(nullptr);
}

}  // namespace
