// test-labels: e2e
// Long texts split by the gateway, seen from the SMS centre: the built tollans with one SMPP
// connection to the simulator (tests/peers/smsc-sim.js) takes UTF-8 form posts from curl with
// the loop-back account, and submissions of an account's SMPP client (tests/peers/smpp-client.js)
// on its SMPP server; the test puts the texts back together from the submit_sm PDUs the
// simulator recorded.
//
// Subtle: the texts are rebuilt with this file's own GSM 03.38 and UTF-16 decoders, not the
// gateway's, so an encoding fault on the gateway's side cannot cancel itself out; the '€', the
// emoji and the blanks sit exactly where a naive split would cut them in half or lose them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/smpp_client_peer.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

constexpr unsigned kMaxShortMessageOctets = 140;

// ---- Independent decoders ------------------------------------------------------------------

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The GSM 03.38 default alphabet (0x1B is the escape to the extension table).
constexpr char32_t kGsmDefault[128] = {
    U'@',  U'£', U'$', U'¥', U'è', U'é', U'ù', U'ì', U'ò', U'Ç', U'\n', U'Ø', U'ø', U'\r', U'Å', U'å',
    U'Δ',  U'_', U'Φ', U'Γ', U'Λ', U'Ω', U'Π', U'Ψ', U'Σ', U'Θ', U'Ξ',  0,    U'Æ', U'æ',  U'ß', U'É',
    U' ',  U'!', U'"', U'#', U'¤', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0',  U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':',  U';', U'<', U'=',  U'>', U'?',
    U'¡',  U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J',  U'K', U'L', U'M',  U'N', U'O',
    U'P',  U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z',  U'Ä', U'Ö', U'Ñ',  U'Ü', U'§',
    U'¿',  U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j',  U'k', U'l', U'm',  U'n', U'o',
    U'p',  U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z',  U'ä', U'ö', U'ñ',  U'ü', U'à',
};

char32_t GsmExtension(unsigned septet) {
  switch (septet) {
    case 0x0A: return U'\f';
    case 0x14: return U'^';
    case 0x28: return U'{';
    case 0x29: return U'}';
    case 0x2F: return U'\\';
    case 0x3C: return U'[';
    case 0x3D: return U'~';
    case 0x3E: return U']';
    case 0x40: return U'|';
    case 0x65: return U'€';
    default: return U'?';
  }
}

// One septet per octet, as SMPP carries GSM text.
std::string GsmToUtf8(const std::vector<uint8_t>& septets) {
  std::string text;
  for (size_t i = 0; i < septets.size(); ++i) {
    const unsigned septet = septets[i] & 0x7F;
    if (septet != 0x1B) {
      AppendUtf8(&text, kGsmDefault[septet]);
    } else if (i + 1 < septets.size()) {
      AppendUtf8(&text, GsmExtension(septets[++i] & 0x7F));
    }
  }
  return text;
}

// Big-endian UTF-16; a lone surrogate becomes U+FFFD, so a split pair shows in the text.
std::string Utf16ToUtf8(const std::vector<uint8_t>& octets) {
  std::string text;
  for (size_t i = 0; i + 1 < octets.size(); i += 2) {
    const char32_t unit = (char32_t{octets[i]} << 8) | octets[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < octets.size()) {
      const char32_t low = (char32_t{octets[i + 2]} << 8) | octets[i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(&text, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
  }
  return text;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    octets.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return octets;
}

// The octets an SMPP client sends for a text, as hex: one septet per octet under data coding
// 0 (only characters whose GSM code is their ASCII code), UTF-16 big-endian under 8.
std::string ClientOctetsHex(const std::string& text, int dataCoding) {
  std::string hex;
  char octet[3];
  const auto add = [&](unsigned value) {
    std::snprintf(octet, sizeof(octet), "%02X", value & 0xFF);
    hex += octet;
  };
  if (dataCoding == 0x00) {
    for (unsigned char c : text) {
      EXPECT_TRUE(std::isalnum(c) || c == ' ' || c == '.') << "no GSM code of its own: " << c;
      add(c);
    }
    return hex;
  }
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += length;
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      add((0xD800 + (v >> 10)) >> 8), add(0xD800 + (v >> 10));
      c = 0xDC00 + (v & 0x3FF);
    }
    add(c >> 8), add(c);
  }
  return hex;
}

// Form-encodes UTF-8 text: unreserved characters stay, every other octet is %XX.
std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// ---- Concatenation headers -------------------------------------------------------------------

struct Concatenation {
  bool present = false;
  unsigned reference = 0;
  unsigned total = 1;
  unsigned number = 1;
};

// The 8-bit (00) or 16-bit (08) concatenation element of a UDH given with its length octet.
Concatenation FindConcatenation(const std::vector<uint8_t>& udh) {
  Concatenation found;
  size_t at = 1;
  while (!udh.empty() && at + 1 < udh.size() && at < size_t{udh[0]} + 1) {
    const uint8_t element = udh[at];
    const size_t length = udh[at + 1];
    if (at + 2 + length > udh.size()) break;
    if (element == 0x00 && length == 3) {
      found = {true, udh[at + 2], udh[at + 3], udh[at + 4]};
    } else if (element == 0x08 && length == 4) {
      found = {true, unsigned{udh[at + 2]} << 8 | udh[at + 3], udh[at + 4], udh[at + 5]};
    }
    at += 2 + length;
  }
  return found;
}

// ---- The fixture -----------------------------------------------------------------------------

class HttpSubmitEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(webPort_) + "/"; }

  // Any HTTP answer means the web listener is up.
  bool WaitForWebPort() {
    return WaitUntil(kGatewayBindWaitMs, [&] {
      int status = 0;
      const std::string code =
          RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", BaseUrl()}, &status);
      return status == 0 && code != "000";
    });
  }


  bool WaitForSmppListener(unsigned short port) {
    const std::string line = "SMPP server started on port number " + std::to_string(port);
    return WaitUntil(kGatewayBindWaitMs, [&] { return DebugLog().find(line) != std::string::npos; });
  }

  // Posts a form body with the loop-back account; the status code and the page.
  std::pair<std::string, std::string> PostForm(const std::string& name, const std::string& body) {
    const std::string bodyPath = data_.File(name + ".form");
    EXPECT_TRUE(WriteTextFile(bodyPath, body));
    const std::string pagePath = data_.File(name + ".page");
    const std::string code = RunAndCapture({"curl", "-s", "--max-time", "30", "-u", "localsystem:vokt", "-H",
                                            "Content-Type: application/x-www-form-urlencoded; charset=utf-8",
                                            "--data-binary", "@" + bodyPath, "-o", pagePath, "-w",
                                            "%{http_code}", BaseUrl()});
    return {code, ReadTextFile(pagePath)};
  }
};

struct SentText {
  const char* name;
  std::string recipient;  // digits, as the SMS centre sees the destination
  std::string text;
  int dataCoding;
  unsigned segments;  // as few as the room allows, with the pair rules
  bool overSmpp = false;  // an SMPP client's submission instead of a form post
};

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(HttpSubmitEndToEnd, PostedAndSmppSubmittedTextsArriveWholeInConcatenatedSegmentsThatFitOneSms) {
  // 152 plain septets put the escape of the '€' on septet 153, the last one of the first
  // segment; the pair must move to the second segment whole.
  const std::string gsmLong = Repeat("Abc1 ", 30) + "xy" + "\xE2\x82\xAC" + " [x] {y} ~z^ a|b \\c " +
                              Repeat("\xE2\x82\xAC[]{}~^|\\ ", 12) + "end";
  // 66 units put the emoji's high surrogate on unit 67, the last of the first segment.
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет: 6 units
  const std::string cjk = "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C";       // 你好世界: 4 units
  const std::string emoji = "\xF0\x9F\x98\x80";                                        // U+1F600: 2 units
  std::string unicodeLong = Repeat(cyrillic, 11);  // 66 units
  unicodeLong += emoji;                            // units 67 and 68
  // Then Cyrillic, CJK and emoji to exactly 300 units; no later boundary falls inside a pair.
  std::string tail;
  unsigned tailUnits = 0;
  while (tailUnits + 12 <= 232) {
    tail += cjk + cyrillic + emoji;  // 4 + 6 + 2 units
    tailUnits += 12;
  }
  while (tailUnits < 232) {
    tail += "\xE4\xB8\x96";  // one more CJK unit
    ++tailUnits;
  }
  unicodeLong += tail;  // 68 + 232 = 300 units

  // Blanks on the segment boundaries: at 153 and 306 of GSM text, at 67 of UCS-2 text.
  const std::string blanks = Repeat("A", 152) + " " + Repeat("B", 152) + " " + Repeat("C", 40) + ".";
  const std::string cyrillicBlank = Repeat("\xD0\x96", 66) + " " + Repeat("\xD0\x96", 67);
  const SentText sent[] = {
      {"short GSM text", "4790000101", "Hello from the web", 0x00, 1},
      // 413 septets: 151 + 153 + 109, the first boundary moved off an escape and then off
      // seven spare bits (152 septets), whose filler a link may read as one more blank.
      {"long GSM text with escapes", "4790000102", gsmLong, 0x00, 3},
      // 300 units: 66 + 67 + 67 + 67 + 33.
      {"300 units of Cyrillic, CJK and emoji", "4790000103", unicodeLong, 0x08, 5},
      {"GSM text with blanks on both boundaries", "4790000104", blanks, 0x00, 3},
      {"Cyrillic with a blank ending the first segment", "4790000105", cyrillicBlank, 0x08, 2},
      {"GSM text with blanks on both boundaries over SMPP", "4790000106", blanks, 0x00, 3, true},
      {"Cyrillic with a blank ending the first segment over SMPP", "4790000107", cyrillicBlank,
       0x08, 2, true},
  };

  const unsigned short smppPort = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(AddSmppAccount("acme", "secret"));
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "SMPPPort=" + std::to_string(smppPort) + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind().has_value()) << Diagnostics();
  ASSERT_TRUE(WaitForWebPort()) << "the web port never answered" << Diagnostics();
  ASSERT_TRUE(WaitForSmppListener(smppPort)) << Diagnostics();
  SmppClientPeer client;
  ASSERT_TRUE(client.Start(smppPort)) << client.Error();
  ASSERT_EQ(client.Bind(1, "transmitter", "acme", "secret", kGatewayEventWaitMs), 0) << client.Transcript();

  for (const SentText& s : sent) {
    SCOPED_TRACE(s.name);
    if (s.overSmpp) {
      // Longer than short_message can hold: the whole text in message_payload.
      const auto done = client.Submit(
          1, "\"destination_addr\":\"" + s.recipient + "\",\"data_coding\":" + std::to_string(s.dataCoding) +
                 ",\"short_message_hex\":\"\",\"tlvs\":{\"message_payload\":\"" +
                 ClientOctetsHex(s.text, s.dataCoding) + "\"}");
      ASSERT_TRUE(done) << client.Transcript();
      EXPECT_EQ((*done)["ok"].Int(), 1) << client.Transcript();
      continue;
    }
    const auto [code, page] =
        PostForm(s.recipient, "PhoneNumber=%2B" + s.recipient + "&Text=" + FormEncode(s.text));
    EXPECT_EQ(code, "200") << page << Diagnostics();
    EXPECT_NE(page.find("Message Submitted"), std::string::npos) << page;
    EXPECT_NE(page.find("Recipient=+" + s.recipient), std::string::npos) << page;
    size_t ids = 0;
    for (size_t at = page.find("MessageID="); at != std::string::npos; at = page.find("MessageID=", at + 1)) ++ids;
    EXPECT_EQ(ids, s.segments) << "one MessageID line per queue file\n" << page;
  }

  // Every file has left the queue once its submit_sm is answered; nothing is sent twice later.
  EXPECT_TRUE(WaitUntil(30000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); }))
      << "queue files left behind" << Diagnostics();

  for (const SentText& s : sent) {
    SCOPED_TRACE(s.name);
    const auto mine = FieldIs("destination_addr", s.recipient);
    simulator_.WaitForEvents("submit_sm", s.segments, kGatewayEventWaitMs * 2, mine);
    const std::vector<JsonValue> submits = simulator_.EventsNamed("submit_sm", mine);

    std::set<unsigned> references;
    std::map<unsigned, std::vector<uint8_t>> byNumber;
    unsigned total = 0;
    for (const JsonValue& submit : submits) {
      EXPECT_EQ(submit["data_coding"].Int(), s.dataCoding);
      const std::vector<uint8_t> udh = FromHex(submit["udh_hex"].Str());
      const std::vector<uint8_t> body = FromHex(submit["message_hex"].Str());
      // GSM text travels one septet per octet; on the air it is packed after the UDH.
      const unsigned airOctets = s.dataCoding == 0x00
                                     ? static_cast<unsigned>((udh.size() * 8 + body.size() * 7 + 7) / 8)
                                     : static_cast<unsigned>(udh.size() + body.size());
      EXPECT_LE(airOctets, kMaxShortMessageOctets) << submit["short_message_hex"].Str();
      if (s.dataCoding == 0x00 && !body.empty()) {
        EXPECT_NE(body.back(), 0x1B) << "a segment ends inside a GSM escape pair";
      }
      if (s.dataCoding == 0x08 && body.size() >= 2) {
        const unsigned last = unsigned{body[body.size() - 2]} << 8 | body.back();
        EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "a segment ends inside a surrogate pair";
      }
      const Concatenation c = FindConcatenation(udh);
      if (submits.size() == 1 && !c.present) {
        byNumber[1] = body;
        total = 1;
        continue;
      }
      ASSERT_TRUE(c.present) << "segment without a concatenation element: " << submit["udh_hex"].Str();
      references.insert(c.reference);
      total = c.total;
      EXPECT_TRUE(byNumber.emplace(c.number, body).second) << "segment number " << c.number << " sent twice";
    }
    EXPECT_EQ(submits.size(), s.segments);
    EXPECT_LE(references.size(), 1u) << "one reference for every segment of a message";
    EXPECT_EQ(total, submits.size()) << "the total in the header is the number of segments sent";
    EXPECT_EQ(byNumber.size(), submits.size());
    unsigned expectedNumber = 1;
    std::vector<uint8_t> whole;
    for (const auto& [number, body] : byNumber) {
      EXPECT_EQ(number, expectedNumber++);
      whole.insert(whole.end(), body.begin(), body.end());
    }
    const std::string received = s.dataCoding == 0x00 ? GsmToUtf8(whole) : Utf16ToUtf8(whole);
    EXPECT_EQ(received, s.text);
  }

}

}  // namespace
