// The MMS encoder in-process: the text-form reader, encoded words, and messages encoded from
// header files and part files, read back with the gateway's own MMS readers (the header text
// of received MMS and the body-part walk).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"
#include "programs/kestro/command.h"
#include "programs/kestro/encoded_words.h"
#include "programs/kestro/mms_encoder.h"
#include "programs/kestro/text_form.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

namespace {

using kestro::TextForm;

// ---- Helpers

struct Encoded {
  int status = -1;
  std::string message;  // standard error
  std::string pdu;      // the .MMS file, "" when none
  std::string text;     // the gateway reader's header lines
  std::vector<MmsBodyPart> parts;
};

// Writes the header file "msg.hdr" and the files (relative names) into dir, runs the
// encoder on it and reads the output back.
Encoded EncodeIn(const TempDir& dir, const std::string& header,
                 const std::map<std::string, std::string>& files = {},
                 const std::vector<std::string>& options = {}) {
  for (const auto& [name, bytes] : files) {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir(dir.File(name.substr(0, slash)).c_str(), 0755);
    EXPECT_TRUE(WriteTextFile(dir.File(name), bytes)) << name;
  }
  EXPECT_TRUE(WriteTextFile(dir.File("msg.hdr"), header));
  std::vector<std::string> arguments = options;
  arguments.push_back(dir.File("msg.hdr"));
  Encoded encoded;
  encoded.status = kestro::RunKestro(arguments, &encoded.message);
  encoded.pdu = ReadTextFile(dir.File("msg.MMS"));
  const auto* octets = reinterpret_cast<const unsigned char*>(encoded.pdu.data());
  encoded.text = MMSHeaderText(octets, encoded.pdu.size());
  encoded.parts = ReadMMSBodyParts(octets, encoded.pdu.size());
  return encoded;
}

Encoded Encode(const std::string& header, const std::map<std::string, std::string>& files = {}) {
  const TempDir dir;
  return EncodeIn(dir, header, files);
}

std::string Data(const MmsBodyPart& part) {
  return std::string(reinterpret_cast<const char*>(part.data), part.dataLength);
}

// The text without its "Date: " line (the time of encoding for types that need one).
std::string WithoutDate(const std::string& text) {
  const size_t at = ("\r\n" + text).find("\r\nDate: ");
  return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find("\r\n", at) + 2);
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

// ---- The text form

TEST(KestroTextForm, ReadsHeadersPartGroupsAndTheirLines) {
  const TextForm form = kestro::ReadTextForm(
      "\xEF\xBB\xBF"
      "X-SarvoMMS-Content-ID: before any part\r\n"
      "x-mms-message-type:m-send-req\n"
      "Subject:  a long\r\n"
      "\tsubject  \r\n"
      "\r\n"
      "no colon here\r\n"
      "TO: +4711/TYPE=PLMN\r\n"
      "X-SarvoMMS-Content-Location: 1A2B\\photo.jpg;image/jpeg\r\n"
      "X-SarvoMMS-Content-ID: <0001>\r\n"
      "X-SarvoMMS-Content-ID: second one\r\n"
      "X-SarvoMMS-Content-Header: X-Note: kept\r\n"
      "x-sarvomms-content-location: text.txt ; text/plain ; charset=\"utf-8\"; name=t.txt\r\n"
      "X-SarvoMMS-Content-Location: clip.dm\r\n");
  ASSERT_EQ(form.headers.size(), 3u);
  EXPECT_EQ(form.headers[0].name, "x-mms-message-type");
  EXPECT_EQ(form.headers[0].value, "m-send-req");
  EXPECT_EQ(form.headers[1].value, "a long subject");
  EXPECT_EQ(form.headers[2].name, "TO");
  ASSERT_EQ(form.parts.size(), 3u);
  EXPECT_EQ(form.parts[0].reference, "1A2B\\photo.jpg");
  EXPECT_EQ(form.parts[0].contentType, "image/jpeg");
  EXPECT_EQ(form.parts[0].contentId, "<0001>");
  ASSERT_EQ(form.parts[0].extraHeaders.size(), 1u);
  EXPECT_EQ(form.parts[0].extraHeaders[0].name, "X-Note");
  EXPECT_EQ(form.parts[0].extraHeaders[0].value, "kept");
  EXPECT_EQ(form.parts[1].reference, "text.txt");
  EXPECT_EQ(form.parts[1].contentType, "text/plain");
  EXPECT_EQ(form.parts[1].charset, "utf-8");
  ASSERT_EQ(form.parts[1].parameters.size(), 1u);
  EXPECT_EQ(form.parts[1].parameters[0].name, "name");
  EXPECT_EQ(form.parts[1].parameters[0].value, "t.txt");
  EXPECT_EQ(form.parts[2].contentType, "");
  EXPECT_EQ(kestro::PartFileName(form.parts[0].reference), "photo.jpg");
}

TEST(KestroTextForm, TakesOnlyReferencesAtOrBelowTheFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"photo.jpg", true},      {"1A2B\\photo.jpg", true}, {"a/b/c.txt", true},
      {"", false},              {"../photo.jpg", false},   {"1A2B\\..\\..\\x", false},
      {"/etc/passwd", false},   {"\\\\server\\x", false},  {"C:\\x.jpg", false},
      {"a//b", false},          {"./a", false},            {"a\x01.jpg", false},
  };
  for (const auto& [reference, safe] : cases) {
    EXPECT_EQ(kestro::IsSafePartReference(reference), safe) << reference;
  }
}

TEST(KestroEncodedWords, DecodesQAndBWordsAndKeepsTheRest) {
  struct Case {
    const char* value;
    const char* text;
    const char* charset;
  };
  const Case cases[] = {
      {"plain text", "plain text", ""},
      {"=?utf-8?Q?Hello_=C3=A5_world?=", "Hello \xC3\xA5 world", "utf-8"},
      {"=?UTF-8?B?SGVsbG8=?= there", "Hello there", "UTF-8"},
      {"=?iso-8859-1?q?caf=E9?= =?iso-8859-1?Q?_au_lait?=", "caf\xE9 au lait", "iso-8859-1"},
      {"Re: =?utf-8*en?Q?x?=", "Re: x", "utf-8"},
      {"=?utf-8?X?abc?= =?broken", "=?utf-8?X?abc?= =?broken", ""},
      {"=?utf-8?Q?cut=00here?=", "cut", "utf-8"},
      // Blanks inside a Q word, as older header files hold them, are blanks.
      {"=?iso-8859-1?Q?Caf=E9 =E0 la carte?=", "Caf\xE9 \xE0 la carte", "iso-8859-1"},
      {"=?utf-8?B?SGVs bG8=?=", "=?utf-8?B?SGVs bG8=?=", ""},
  };
  for (const Case& c : cases) {
    const kestro::DecodedWords decoded = kestro::DecodeEncodedWords(c.value);
    EXPECT_EQ(decoded.text, c.text) << c.value;
    EXPECT_EQ(decoded.charset, c.charset) << c.value;
  }
}

// ---- Encoding

TEST(KestroEncoder, HelloFixtureReadsBackWithTheGatewayReaders) {
  const TempDir dir;
  const std::string fixtures = SourceDir() + "/tests/support/mms_text/";
  const std::string files[] = {"hello/text.txt", "hello/pixel.gif", "hello/hello.smil"};
  mkdir(dir.File("hello").c_str(), 0755);
  for (const std::string& name : files) ASSERT_TRUE(WriteTextFile(dir.File(name), ReadTextFile(fixtures + name)));
  ASSERT_TRUE(WriteTextFile(dir.File("hello.hdr"), ReadTextFile(fixtures + "hello.hdr")));

  std::string message;
  ASSERT_EQ(kestro::RunKestro({dir.File("hello.hdr")}, &message), kestro::kExitEncoded) << message;
  EXPECT_EQ(message, "");
  const std::string pdu = ReadTextFile(dir.File("hello.MMS"));
  ASSERT_FALSE(pdu.empty());
  const auto* octets = reinterpret_cast<const unsigned char*>(pdu.data());
  EXPECT_EQ(MMSHeaderText(octets, pdu.size()),
            "Message-type: m-send-req\r\n"
            "Transaction-id: 4A3B2C1D\r\n"
            "MMS-version: 1.2\r\n"
            "To: +4712345678/TYPE=PLMN\r\n"
            "Cc: someone@example.com\r\n"
            "From: +4787654321/TYPE=PLMN\r\n"
            "Subject: Hello \xC3\xA5 world\r\n"
            "Delivery-report: Yes\r\n"
            "Expiry: 86400\r\n"
            "Content-Type: application/vnd.wap.multipart.related; type=application/smil; start=<hello.smil>\r\n");

  // The SMIL part first, its id the start; the parts it names carry ids too.
  const std::vector<MmsBodyPart> parts = ReadMMSBodyParts(octets, pdu.size());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].contentType, "application/smil");
  EXPECT_EQ(parts[0].name, "hello.smil");
  EXPECT_EQ(parts[0].contentId, "<hello.smil>");
  EXPECT_EQ(parts[0].charset, "utf-8");
  EXPECT_EQ(Data(parts[0]), ReadTextFile(fixtures + "hello/hello.smil"));
  EXPECT_EQ(parts[1].contentType, "text/plain");
  EXPECT_EQ(parts[1].charset, "utf-8");
  EXPECT_EQ(parts[1].name, "text.txt");
  EXPECT_EQ(parts[1].contentId, "<text.txt>");
  EXPECT_EQ(Data(parts[1]), ReadTextFile(fixtures + "hello/text.txt"));
  EXPECT_EQ(parts[2].contentType, "image/gif");
  EXPECT_EQ(parts[2].name, "pixel.gif");
  EXPECT_EQ(parts[2].contentId, "<pixel.gif>");
  EXPECT_EQ(Data(parts[2]), ReadTextFile(fixtures + "hello/pixel.gif"));
}

TEST(KestroEncoder, BothNamingFamiliesGiveTheReaderLines) {
  struct Case {
    const char* line;      // in the header file
    const char* expected;  // as the gateway's reader writes it
  };
  const Case cases[] = {
      // The relay decoder's own lines encode back to themselves.
      {"Date: Tue, 15 Dec 2026 21:00:00 GMT", "Date: Tue, 15 Dec 2026 21:00:00 GMT"},
      {"Delivery-time: 3600", "Delivery-time: 3600"},
      {"Expiry: Wed, 16 Dec 2026 08:30:00 GMT", "Expiry: Wed, 16 Dec 2026 08:30:00 GMT"},
      {"Message-class: Informational", "Message-class: Informational"},
      {"Message-id: 0123abc@relay", "Message-id: 0123abc@relay"},
      {"Message-size: 30000", "Message-size: 30000"},
      {"Priority: high", "Priority: high"},
      {"Read-reply: No", "Read-reply: No"},
      {"Report-allowed: Yes", "Report-allowed: Yes"},
      {"Response-status: Error-permanent-failure", "Response-status: Error-permanent-failure"},
      {"Response-text: all well", "Response-text: all well"},
      {"Sender-visibility: Hide", "Sender-visibility: Hide"},
      {"Status: Retrieved", "Status: Retrieved"},
      {"Content-location: http://mmsc.example/m/1", "Content-location: http://mmsc.example/m/1"},
      {"X-Mms-Retrieve-Status: Error-transient-failure", "X-Mms-Retrieve-Status: Error-transient-failure"},
      {"X-Mms-Retrieve-Text: later", "X-Mms-Retrieve-Text: later"},
      {"X-Mms-Read-Status: Read", "X-Mms-Read-Status: Read"},
      {"X-Mms-Reply-Charging: Accepted-text", "X-Mms-Reply-Charging: Accepted-text"},
      {"X-Mms-Reply-Charging-Deadline: 7200", "X-Mms-Reply-Charging-Deadline: 7200"},
      {"X-Mms-Reply-Charging-Size: 2000", "X-Mms-Reply-Charging-Size: 2000"},
      {"X-Mms-Previously-Sent-By: 2,+4711/TYPE=PLMN", "X-Mms-Previously-Sent-By: 2,+4711/TYPE=PLMN"},
      {"X-Mms-Previously-Sent-Date: 1,Tue, 15 Dec 2026 21:00:00 GMT",
       "X-Mms-Previously-Sent-Date: 1,Tue, 15 Dec 2026 21:00:00 GMT"},
      {"X-Mms-Store: Yes", "X-Mms-Store: Yes"},
      {"X-Mms-MM-State: New", "X-Mms-MM-State: New"},
      {"X-Mms-MM-Flags: Add-token,urgent", "X-Mms-MM-Flags: Add-token,urgent"},
      {"X-Mms-Store-Status: Error-permanent-mmbox-full", "X-Mms-Store-Status: Error-permanent-mmbox-full"},
      {"X-Mms-Mbox-Totals: Size-total-token,12000", "X-Mms-Mbox-Totals: Size-total-token,12000"},
      {"X-Mms-Message-Count: 300", "X-Mms-Message-Count: 300"},
      {"X-Mms-Recommended-Retrieval-Mode: Manual", "X-Mms-Recommended-Retrieval-Mode: Manual"},
      {"X-Mms-Recommended-Retrieval-Mode: soon", "X-Mms-Recommended-Retrieval-Mode: soon"},
      {"X-Mms-Content-Class: image-basic", "X-Mms-Content-Class: image-basic"},
      {"X-Mms-DRM-Content: No", "X-Mms-DRM-Content: No"},
      {"X-Mms-Cancel-Status: Cancel Request corrupted", "X-Mms-Cancel-Status: Cancel Request corrupted"},
      // The gateway's and the mail conversion's X-Mms names, in any case.
      {"X-MMS-Delivery-Report: Yes", "Delivery-report: Yes"},
      {"X-MMS-Read-Reply: Yes", "Read-reply: Yes"},
      {"X-MMS-Priority: Low", "Priority: low"},
      {"X-MMS-Message-Class: Advertisement", "Message-class: Advertisement"},
      {"X-Mms-Message-ID: 4711", "Message-id: 4711"},
      {"X-Mms-Message-Size: 30000", "Message-size: 30000"},
      {"X-Mms-Expiry: 604800", "Expiry: 604800"},
      {"X-Mms-Content-Location: http://host/x.mms", "Content-location: http://host/x.mms"},
      {"X-Mms-Status: Deferred", "Status: Deferred"},
      {"X-Mms-Read-Status: deleted", "X-Mms-Read-Status: Deleted"},
      {"x-mms-reply-applic-id: app.reply", "X-Mms-Reply-Applic-ID: app.reply"},
      {"X-Mms-Aux-Applic-Info: aux", "X-Mms-Aux-Applic-Info: aux"},
      // Addresses of every kind, as written, in any case of the name.
      // Dates copied from mail carry a numeric zone.
      {"Date: Wed, 16 Dec 2026 00:30:00 +0100", "Date: Tue, 15 Dec 2026 23:30:00 GMT"},
      {"Date: 15 Dec 2026 16:00:00 -0500", "Date: Tue, 15 Dec 2026 21:00:00 GMT"},
      {"From: Insert-address-token", "From: Insert-address-token"},
      {"TO: +4711/TYPE=PLMN", "To: +4711/TYPE=PLMN"},
      {"CC: a@example.com", "Cc: a@example.com"},
      {"BCC: +4722/TYPE=WAPP:tmpl", "Bcc: +4722/TYPE=WAPP:tmpl"},
      {"D-TO: +4733/TYPE=PLMN", "To: +4733/TYPE=PLMN"},
      // Lines no table knows are application headers.
      {"X-Custom-Header: some value", "X-Custom-Header: some value"},
  };
  for (const Case& c : cases) {
    const Encoded encoded = Encode("X-Mms-Message-Type: m-retrieve-conf\r\n" + std::string(c.line) + "\r\n");
    EXPECT_EQ(encoded.status, kestro::kExitEncoded) << c.line << "\n" << encoded.message;
    EXPECT_EQ(encoded.message, "") << c.line;
    EXPECT_TRUE(HasLine(encoded.text, c.expected)) << c.line << "\n" << encoded.text;
  }
}

TEST(KestroEncoder, LeadingFieldsVersionsAndSenderDefaults) {
  // No type, transaction id, version or sender: m-send-req with a new id, 1.2 and the
  // insert-address token; the three leading fields in their fixed order.
  Encoded encoded = Encode("Subject: hi\r\nTo: +4711/TYPE=PLMN\r\n");
  ASSERT_GE(encoded.pdu.size(), 14u);
  EXPECT_EQ(encoded.pdu.substr(0, 3), "\x8C\x80\x98");
  EXPECT_EQ(encoded.pdu.substr(12, 2), "\x8D\x92");
  EXPECT_TRUE(HasLine(encoded.text, "From: Insert-address-token")) << encoded.text;
  EXPECT_EQ(encoded.text.find("Transaction-id: "), encoded.text.find("\r\n") + 2);

  struct Case {
    const char* header;
    const char* versionLine;
  };
  const Case cases[] = {
      {"X-Mms-MMS-Version: Auto\r\n", "MMS-version: 1.2"},
      {"X-Mms-MMS-Version: Auto\r\nX-Mms-Applic-ID: com.example\r\n", "MMS-version: 1.3"},
      {"X-Mms-Reply-Applic-ID: r\r\n", "MMS-version: 1.3"},
      {"X-Mms-MMS-Version: 1.0\r\n", "MMS-version: 1.0"},
      {"MMS-version: 1.1\r\n", "MMS-version: 1.1"},
      {"X-MMS-Mms-Version: 1\r\n", "MMS-version: 1"},
  };
  for (const Case& c : cases) {
    encoded = Encode(std::string("X-Mms-Message-Type: m-send-req\r\n") + c.header);
    EXPECT_TRUE(HasLine(encoded.text, c.versionLine)) << c.header << encoded.text;
  }

  // A delivery report keeps its own fields and gets no sender or transaction id.
  encoded = Encode("Message-type: m-delivery-ind\r\nMMS-version: 1.2\r\nMessage-id: m1\r\n"
                   "To: +4711/TYPE=PLMN\r\nDate: Tue, 15 Dec 2026 21:00:00 GMT\r\nStatus: Retrieved\r\n");
  EXPECT_EQ(encoded.text,
            "Message-type: m-delivery-ind\r\nMMS-version: 1.2\r\nMessage-id: m1\r\nTo: +4711/TYPE=PLMN\r\n"
            "Date: Tue, 15 Dec 2026 21:00:00 GMT\r\nStatus: Retrieved\r\n");
  // Without a Date, the types that must carry one get the time of encoding.
  const long before = static_cast<long>(time(nullptr));
  encoded = Encode("X-Mms-Message-Type: m-read-orig-ind\r\nX-Mms-Read-Status: Read\r\nFrom: a@b.example\r\n");
  const long after = static_cast<long>(time(nullptr));
  EXPECT_TRUE(HasLine(encoded.text, "Message-type: m-read-orig-ind")) << encoded.text;
  EXPECT_TRUE(HasLine(encoded.text, "From: a@b.example")) << encoded.text;
  const size_t date = encoded.pdu.find("\x85\x04");
  ASSERT_NE(date, std::string::npos);
  long seconds = 0;
  for (size_t i = date + 2; i < date + 6; ++i) seconds = seconds * 256 + static_cast<unsigned char>(encoded.pdu[i]);
  EXPECT_TRUE(seconds >= before && seconds <= after) << seconds;
  EXPECT_EQ(Encode("X-Mms-Message-Type: m-send-req\r\n").text.find("Date: "), std::string::npos);
}

TEST(KestroEncoder, NotificationWithoutPartsHasNoBody) {
  const Encoded encoded = Encode(
      "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: 0000BEEF\r\nX-Mms-MMS-Version: 1.0\r\n"
      "From: +4711/TYPE=PLMN\r\nSubject: (no subject)\r\nX-Mms-Message-Class: Personal\r\n"
      "X-Mms-Message-Size: 30000\r\nX-Mms-Expiry: 604800\r\nX-Mms-Content-Location: http://host/m.mms\r\n\r\n");
  ASSERT_EQ(encoded.status, kestro::kExitEncoded);
  EXPECT_EQ(encoded.text,
            "Message-type: m-notification-ind\r\nTransaction-id: 0000BEEF\r\nMMS-version: 1.0\r\n"
            "From: +4711/TYPE=PLMN\r\nSubject: (no subject)\r\nMessage-class: Personal\r\nMessage-size: 30000\r\n"
            "Expiry: 604800\r\nContent-location: http://host/m.mms\r\n");
  const auto* octets = reinterpret_cast<const unsigned char*>(encoded.pdu.data());
  EXPECT_EQ(FindMMSBodyOffset(octets, encoded.pdu.size()), encoded.pdu.size());
  EXPECT_LT(encoded.pdu.size(), 2048u);
}

TEST(KestroEncoder, EncodedWordsKeepTheirCharset) {
  struct Case {
    const char* subject;
    const char* expected;
  };
  const Case cases[] = {
      {"plain words", "Subject: plain words"},
      {"=?utf-8?Q?Gr=C3=BC=C3=9Fe?=", "Subject: Gr\xC3\xBC\xC3\x9F" "e"},
      {"=?us-ascii?Q?just_ascii?=", "Subject: just ascii"},
      // Another charset goes in its own charset form, which the reader shows as a word.
      {"=?iso-8859-1?Q?caf=E9?=", "Subject: =?iso-8859-1?Q?caf=E9?="},
      // A charset no table knows: the value as written.
      {"=?x-klingon?Q?qapla?=", "Subject: =?x-klingon?Q?qapla?="},
      // A value holding bytes from 0x80 up without a word goes as UTF-8.
      {"r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s", "Subject: r\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s"},
  };
  for (const Case& c : cases) {
    const std::string header = "X-Mms-Message-Type: m-retrieve-conf\r\nSubject: " + std::string(c.subject) + "\r\n";
    const Encoded encoded = Encode(header);
    EXPECT_TRUE(HasLine(encoded.text, c.expected)) << c.subject << "\n" << encoded.text;
  }
  // Values longer than a short length octet takes (30) in both charset forms.
  std::string longUtf8;
  std::string longLatin1Word = "=?iso-8859-1?Q?";
  for (int i = 0; i < 40; ++i) {
    longUtf8 += "\xC3\xA5";
    longLatin1Word += "=E5";
  }
  longLatin1Word += "?=";
  Encoded encoded = Encode("Subject: " + longUtf8 + "\r\n");
  EXPECT_TRUE(HasLine(encoded.text, "Subject: " + longUtf8)) << encoded.text;
  encoded = Encode("Subject: " + longLatin1Word + "\r\n");
  EXPECT_NE(encoded.text.find("Subject: =?iso-8859-1?Q?=E5=E5"), std::string::npos) << encoded.text;
  // Value-length 43: the charset iso-8859-1, the quote before a text from 0x80 up, the text.
  EXPECT_NE(encoded.pdu.find("\x1F\x2B\x84\x7F" + std::string(40, '\xE5') + '\0'), std::string::npos);
  // An empty subject (the reply action writes one) is an empty text, which the gateway's
  // reader shows no line for.
  const Encoded empty = Encode("X-Mms-Message-Type: m-send-req\r\nX-Mms-Transaction-ID: T\r\nSubject: \r\n");
  EXPECT_EQ(empty.pdu, std::string("\x8C\x80\x98T\0\x8D\x92\x89\x01\x81\x96\0", 12));
  // A line break decoded from a word never reaches the PDU: the relay's decoder writes the
  // subject into a line of its text form.
  const Encoded injected = Encode("Subject: =?utf-8?Q?hi=0D=0AX-Mms-Status:_Expired?=\r\n");
  EXPECT_TRUE(HasLine(injected.text, "Subject: hiX-Mms-Status: Expired")) << injected.text;
  EXPECT_EQ(injected.pdu.find('\r'), std::string::npos);
  // The sender's display name decoded inside the From value.
  const Encoded from = Encode("From: =?utf-8?B?w4VzYQ==?= <asa@example.com>\r\n");
  EXPECT_TRUE(HasLine(from.text, "From: \xC3\x85sa <asa@example.com>")) << from.text;
}

// A received message's subject in Latin-1: the header text the store writes for it, encoded
// again, gives the same subject in the same charset, also from a header file an older writer
// left with blanks inside the word.
TEST(KestroEncoder, LatinOneSubjectSurvivesStoreAndReencode) {
  const std::string latin = "Caf\xE9 \xE0 la carte";
  // Subject in the charset form: value length, iso-8859-1 (MIBenum 4), the text and its zero.
  std::string charsetForm = {'\x96', static_cast<char>(latin.size() + 2), '\x84'};
  charsetForm += latin + '\0';
  std::vector<unsigned char> received{0x8C, 0x84};
  received.insert(received.end(), charsetForm.begin(), charsetForm.end());
  const std::string stored = MMSHeaderText(received.data(), received.size());
  const std::string word = "=?iso-8859-1?Q?Caf=E9_=E0_la_carte?=";
  ASSERT_TRUE(HasLine(stored, "Subject: " + word)) << stored;

  const std::string headers[] = {
      stored, "X-Mms-Message-Type: m-retrieve-conf\r\nSubject: =?iso-8859-1?Q?Caf=E9 =E0 la carte?=\r\n"};
  for (const std::string& header : headers) {
    const Encoded encoded = Encode(header);
    EXPECT_TRUE(HasLine(encoded.text, "Subject: " + word)) << header << "\n" << encoded.text;
    EXPECT_NE(encoded.pdu.find(charsetForm), std::string::npos) << header;
  }
}

TEST(KestroEncoder, ValuesAFieldCannotTakeAreLeftOutWithAWarning) {
  const Encoded encoded = Encode(
      "X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Priority: Urgent\r\nX-Mms-Message-Size: lots\r\n"
      "Date: yesterday\r\nX-Mms-Expiry: soon\r\nX-Mms-MMS-Version: 9.9\r\nSubject: first\r\nSubject: second\r\n"
      "X-Mms-MM-Flags: nonsense\r\nX-Mms-Delivery-Report: Yes\r\n"
      // The text form's own lines of the decoders stay out of the message, without a word.
      "X-SarvoMMS-RCPT-TO: +4711\r\nX-SarvoMMS-Modem-Name: modem1\r\nX-SarvoMMS-Received-From-VASP: v\r\n");
  EXPECT_EQ(encoded.status, kestro::kExitEncoded);
  EXPECT_EQ(WithoutDate(encoded.text),
            "Message-type: m-retrieve-conf\r\nMMS-version: 1.2\r\nSubject: first\r\nDelivery-report: Yes\r\n");
  for (const char* named : {"Urgent", "lots", "yesterday", "soon", "9.9", "second", "nonsense"}) {
    EXPECT_NE(encoded.message.find(named), std::string::npos) << named << "\n" << encoded.message;
  }
  EXPECT_EQ(encoded.message.find("SarvoMMS"), std::string::npos) << encoded.message;
  // An unknown message type is sent as a request, with a warning.
  const Encoded unknown = Encode("X-Mms-Message-Type: m-chat-req\r\n");
  EXPECT_TRUE(HasLine(unknown.text, "Message-type: m-send-req"));
  EXPECT_NE(unknown.message.find("m-chat-req"), std::string::npos);
}

TEST(KestroEncoder, PartTypesIdsHeadersAndBodyTypes) {
  // No SMIL: multipart/mixed; types from the line, else from the extension (".dm" too);
  // ids and extra headers of the text form go with their parts.
  Encoded encoded = Encode(
      "X-MMS-Message-Type: m-send-req\r\n"
      "X-SarvoMMS-Content-Location: w\\photo.JPG\r\n"
      "X-SarvoMMS-Content-ID: <0001>\r\n"
      "X-SarvoMMS-Content-Header: X-Origin: camera\r\n"
      "X-SarvoMMS-Content-Location: w\\tone.dm\r\n"
      "X-SarvoMMS-Content-Location: w\\data.bin;application/x-thing;level=2\r\n"
      "X-SarvoMMS-Content-Location: w\\note.txt;text/plain;charset=iso-8859-1\r\n",
      {{"w/photo.JPG", "jpegbytes"}, {"w/tone.dm", "drm"}, {"w/data.bin", std::string("\0\1\2", 3)},
       {"w/note.txt", "caf\xE9"}});
  ASSERT_EQ(encoded.status, kestro::kExitEncoded) << encoded.message;
  EXPECT_TRUE(HasLine(encoded.text, "Content-Type: application/vnd.wap.multipart.mixed")) << encoded.text;
  ASSERT_EQ(encoded.parts.size(), 4u);
  EXPECT_EQ(encoded.parts[0].contentType, "image/jpeg");
  EXPECT_EQ(encoded.parts[0].name, "photo.JPG");
  EXPECT_EQ(encoded.parts[0].contentId, "<0001>");
  EXPECT_EQ(encoded.parts[0].xHeaders, std::vector<std::string>{"X-Origin: camera"});
  EXPECT_EQ(encoded.parts[1].contentType, "application/vnd.oma.drm.message");
  EXPECT_EQ(encoded.parts[2].contentType, "application/x-thing");
  EXPECT_EQ(Data(encoded.parts[2]), std::string("\0\1\2", 3));
  EXPECT_EQ(encoded.parts[3].charset, "iso-8859-1");
  EXPECT_EQ(Data(encoded.parts[3]), "caf\xE9");
  EXPECT_EQ(encoded.parts[3].contentId, "");

  // An explicit Content-Type wins; a SMIL part is still put first.
  encoded = Encode(
      "Message-type: m-retrieve-conf\r\nContent-Type: application/vnd.wap.multipart.mixed\r\nSubject: s\r\n"
      "X-SarvoMMS-Content-Location: a.txt\r\nX-SarvoMMS-Content-Location: p.smil\r\n",
      {{"a.txt", "A"}, {"p.smil", "<smil><body><text src=\"a.txt\"/></body></smil>"}});
  EXPECT_EQ(WithoutDate(encoded.text),
            "Message-type: m-retrieve-conf\r\nMMS-version: 1.2\r\nSubject: s\r\n"
            "Content-Type: application/vnd.wap.multipart.mixed\r\n");
  ASSERT_EQ(encoded.parts.size(), 2u);
  EXPECT_EQ(encoded.parts[0].name, "p.smil");
  EXPECT_EQ(encoded.parts[1].contentId, "<a.txt>");

  // A SMIL reference by cid: gives the part with that id; a part the SMIL does not name
  // gets none.
  encoded = Encode(
      "X-SarvoMMS-Content-Location: s.smil;application/smil\r\n"
      "X-SarvoMMS-Content-Location: i.gif\r\nX-SarvoMMS-Content-ID: img1\r\n"
      "X-SarvoMMS-Content-Location: extra.txt\r\n",
      {{"s.smil", "<smil><body><img src='cid:img1'/></body></smil>"}, {"i.gif", "G"}, {"extra.txt", "E"}});
  ASSERT_EQ(encoded.parts.size(), 3u);
  EXPECT_EQ(encoded.parts[1].contentId, "<img1>");
  EXPECT_EQ(encoded.parts[2].contentId, "");
}

// ---- The command

TEST(KestroCommand, MissingAndRefusedPartsAreLeftOutTheRestIsEncoded) {
  const TempDir outside;
  ASSERT_TRUE(WriteTextFile(outside.File("secret.txt"), "secret"));
  const TempDir dir;
  ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), dir.File("link.txt").c_str()), 0);
  mkdir(dir.File("sub").c_str(), 0755);
  const Encoded encoded = EncodeIn(
      dir,
      "X-MMS-Message-Type: m-send-req\r\n"
      "X-SarvoMMS-Content-Location: kept.txt\r\n"
      "X-SarvoMMS-Content-Location: gone.jpg\r\n"
      "X-SarvoMMS-Content-Location: ..\\msg.hdr\r\n"
      "X-SarvoMMS-Content-Location: " + outside.File("secret.txt") + "\r\n"
      "X-SarvoMMS-Content-Location: link.txt\r\n"
      "X-SarvoMMS-Content-Location: sub\r\n"
      "X-SarvoMMS-Content-Location: sub/KEPT2.TXT\r\n",
      {{"kept.txt", "one"}, {"sub/kept2.txt", "two"}});
  ASSERT_EQ(encoded.status, kestro::kExitEncoded);
  ASSERT_EQ(encoded.parts.size(), 2u);
  EXPECT_EQ(Data(encoded.parts[0]), "one");
  EXPECT_EQ(encoded.parts[1].name, "kept2.txt");  // found in another letter case
  EXPECT_EQ(Data(encoded.parts[1]), "two");
  for (const char* named : {"gone.jpg", "..\\msg.hdr", "secret.txt", "link.txt", "\"sub\""}) {
    EXPECT_NE(encoded.message.find(named), std::string::npos) << named << "\n" << encoded.message;
  }
  // -q keeps the warnings back.
  std::string message;
  EXPECT_EQ(kestro::RunKestro({"-q", dir.File("msg.hdr")}, &message), kestro::kExitEncoded);
  EXPECT_EQ(message, "");
}

TEST(KestroCommand, FailuresLeaveNoOutputAndOptionsComeFirst) {
  const TempDir dir;
  std::string message;
  EXPECT_EQ(kestro::RunKestro({}, &message), kestro::kExitUsage);
  EXPECT_NE(message.find("usage"), std::string::npos);

  // A missing header file, a folder and an output of an earlier run.
  ASSERT_TRUE(WriteTextFile(dir.File("missing.MMS"), "stale"));
  EXPECT_EQ(kestro::RunKestro({dir.File("missing.hdr")}, &message), kestro::kExitFailed);
  EXPECT_NE(message.find("missing.hdr"), std::string::npos);
  EXPECT_FALSE(access(dir.File("missing.MMS").c_str(), F_OK) == 0);
  mkdir(dir.File("folder.hdr").c_str(), 0755);
  EXPECT_EQ(kestro::RunKestro({dir.File("folder.hdr")}, &message), kestro::kExitFailed);
  EXPECT_FALSE(access(dir.File("folder.MMS").c_str(), F_OK) == 0);
  // A header file without a single header or part line.
  ASSERT_TRUE(WriteTextFile(dir.File("empty.hdr"), "\r\n  \r\nno colon\r\n"));
  EXPECT_EQ(kestro::RunKestro({dir.File("empty.hdr")}, &message), kestro::kExitFailed);
  EXPECT_NE(message.find("no header or part lines"), std::string::npos) << message;
  EXPECT_FALSE(access(dir.File("empty.MMS").c_str(), F_OK) == 0);
  // A header file that already has the output's name is not overwritten.
  ASSERT_TRUE(WriteTextFile(dir.File("x.MMS"), "Subject: s\r\n"));
  EXPECT_EQ(kestro::RunKestro({dir.File("x.MMS")}, &message), kestro::kExitFailed);
  EXPECT_EQ(ReadTextFile(dir.File("x.MMS")), "Subject: s\r\n");

  // Unknown options are named and passed over; the header file is the last argument.
  ASSERT_TRUE(WriteTextFile(dir.File("ok.hdr"), "Subject: s\r\n"));
  EXPECT_EQ(kestro::RunKestro({"--colour", "blue", dir.File("ok.hdr")}, &message), kestro::kExitEncoded);
  EXPECT_NE(message.find("--colour"), std::string::npos);
  EXPECT_FALSE(ReadTextFile(dir.File("ok.MMS")).empty());

  const std::pair<const char*, const char*> paths[] = {
      {"/t/A1B2C3D4.HDR", "/t/A1B2C3D4.MMS"}, {"/t/x.y/name", "/t/x.y/name.MMS"},
      {"rel.hdr", "rel.MMS"},                 {"/t/.hidden", "/t/.hidden.MMS"},
      {"/t/a.b.hdr", "/t/a.b.MMS"},
  };
  for (const auto& [input, output] : paths) EXPECT_EQ(kestro::OutputPathFor(input), output) << input;
}

}  // namespace
