// MM1 request helpers: header values, recipient headers, the empty acknowledgement, digit
// strings, stored part types and the duplicate fingerprint.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/quillon/quillon.h"
#include "relay/content/mm1_headers.h"
#include "tests/support/test_support.h"

namespace {

TEST(Mm1Headers, HeaderValuesAtLineStartsOnly) {
  const std::string text =
      "POST /mms HTTP/1.1\r\nX-Other: x-nokia-mmsc-from: wrong\r\nx-nokia-mmsc-from:   +447700900123\r\n"
      "X-Tabbed: a\tb\r\nX-Folded: one\r\n two\r\n\r\nX-After: body\r\n";
  const std::string copy = text;
  EXPECT_EQ(GetHeaderValue(text, "X-Nokia-MMSC-From"), "+447700900123");
  EXPECT_EQ(GetHeaderValue(text, "X-Nokia-MMSC-From:"), "+447700900123");
  EXPECT_EQ(GetHeaderValue(text, "X-Tabbed"), "a");
  EXPECT_EQ(GetHeaderValue(text, "X-Folded"), "one");
  EXPECT_EQ(GetHeaderValue(text, "X-After"), "");
  EXPECT_EQ(GetHeaderValue(text, "X-Nokia-MMSC-From", 5), "+447");
  EXPECT_EQ(GetHeaderValue("", "X-A"), "");
  EXPECT_EQ(text, copy);
}

TEST(Mm1Headers, RecipientHeadersIntoAList) {
  const std::string text =
      "POST / HTTP/1.1\r\nX-MMS-RCPT-TO: +447700900001, +447700900002;type=PLMN\r\n +447700900003\r\n"
      "Host: relay\r\nx-mms-rcpt-to: a@example.test\r\n\r\nX-MMS-RCPT-TO: +449\r\n";
  std::vector<std::string> items;
  ParseHeaderValueToArray(text, "X-MMS-RCPT-TO:", "BCC: ", &items, 1000000);
  EXPECT_EQ(items, (std::vector<std::string>{"BCC: +447700900001", "BCC: +447700900002", "BCC: +447700900003",
                                             "BCC: a@example.test"}));
  items.clear();
  ParseHeaderValueToArray(text, "X-MMS-RCPT-TO:", "", &items, 2);
  EXPECT_EQ(items.size(), 2u);
}

TEST(Mm1Headers, AcknowledgementDigitsAndPartTypes) {
  EXPECT_EQ(EmptyMMSResponseText(true, true),
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(EmptyMMSResponseText(false, false).substr(0, 36), "HTTP/1.0 200 OK\r\nConnection: Close\r\n");
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_FALSE(IsAllDigits("+44"));
  EXPECT_TRUE(IsAllDigits("007"));

  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  std::filesystem::create_directories(dir.File("A1B2C3D4"));
  ASSERT_TRUE(WriteTextFile(dir.File("A1B2C3D4.HDR"),
                            "X-SarvoMMS-Content-Location: A1B2C3D4\\image.jpg; image/jpeg\r\n"
                            "X-SarvoMMS-Content-Location: A1B2C3D4/text.txt; text/plain;charset=utf-8\r\n"));
  EXPECT_EQ(GetMIMETypeORLIXData(dir.File("A1B2C3D4/image.jpg")), "image/jpeg");
  EXPECT_EQ(GetMIMETypeORLIXData(dir.File("A1B2C3D4/text.txt")), "text/plain;charset=utf-8");
  EXPECT_EQ(GetMIMETypeORLIXData(dir.File("A1B2C3D4/other.gif")), "image/gif");
  EXPECT_EQ(GetMIMETypeORLIXData(dir.File("A1B2C3D4/noextension")), "application/vnd.wap.mms-message");
}

TEST(Mm1Headers, FingerprintIgnoresTheTransactionId) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  // X-Mms-Message-Type m-send-req, X-Mms-Transaction-Id "T1", X-Mms-MMS-Version 1.2, Content-Type.
  std::vector<unsigned char> pdu = {0x8C, 0x80, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x84, 0xA3, 'h', 'i'};
  std::vector<unsigned char> retry = {0x8C, 0x80, 0x98, 'T', '2', '2', 0x00, 0x8D, 0x92, 0x84, 0xA3, 'h', 'i'};
  std::vector<unsigned char> changed = pdu;
  changed.back() = 'o';
  const std::string print = ComputeMMSPDUFingerprint(pdu.data(), pdu.size());
  EXPECT_EQ(print.size(), 32u);
  EXPECT_EQ(ComputeMMSPDUFingerprint(retry.data(), retry.size()), print);
  EXPECT_NE(ComputeMMSPDUFingerprint(changed.data(), changed.size()), print);
  // A Content-Type before any transaction id: the whole PDU counts.
  std::vector<unsigned char> early = {0x8C, 0x80, 0x84, 0xA3, 0x98, 'T', '1', 0x00};
  std::vector<unsigned char> early2 = {0x8C, 0x80, 0x84, 0xA3, 0x98, 'T', '2', 0x00};
  EXPECT_NE(ComputeMMSPDUFingerprint(early.data(), early.size()),
            ComputeMMSPDUFingerprint(early2.data(), early2.size()));
}

}  // namespace
