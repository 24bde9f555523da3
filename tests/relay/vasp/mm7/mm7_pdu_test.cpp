// Provider requests as binary MMS: the octets of each field, the order of the fields, and the
// body as the MMS body reader and header-text reader see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mime/wsp_readers.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"
#include "relay/vasp/mm7/mm7_pdu.h"
#include "relay/vasp/recipient_headers.h"
#include "tests/support/mms_octets.h"

namespace {

// The pointer is valid only as long as the string it came from. The cast to unsigned matters
// because field codes are 0x80 and above and would turn negative as plain char.
const unsigned char* Data(const std::string& pdu) { return reinterpret_cast<const unsigned char*>(pdu.data()); }

// The whole field of that code (code octet first), empty when absent.
std::string Field(const std::string& pdu, unsigned char code) {
  unsigned char out[4096];
  size_t length = 0;
  // A field that is not found gives an empty string, so the tests compare with "" to say that a
  // field was not written.
  if (!FindWSPHeaderField(Data(pdu), pdu.size(), code, out, length, sizeof out)) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

// The field codes in order, up to and including Content-Type.
std::vector<int> FieldCodes(const std::string& pdu) {
  std::vector<int> codes;
  const unsigned char* cursor = Data(pdu);
  const unsigned char* end = cursor + pdu.size();
  while (cursor < end) {
    const unsigned char code = *cursor;
    codes.push_back(code);
    // What follows the content type is the body, whose octets are not field codes, so the walk has
    // to stop there.
    if (code == 0x84) break;
    // Two skips for each field: the inner one passes the code octet, which reads as a value of one
    // octet, and the outer one passes the value itself.
    cursor = SkipWSPFieldValue(SkipWSPFieldValue(cursor, end), end);
  }
  return codes;
}

// Chosen so that its octets are easy to see in the date field, 5F 5E 10 00. The zero at the end
// also shows that a zero octet within a number is kept.
constexpr time_t kNow = 0x5F5E1000;
const char kTextPart[] = "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello there";

// The smallest submission the tests build on. Recipients, subject, class, priority and report
// wishes are left at their defaults, so a test sees only the fields it sets. The number 0x1A2B
// appears in the message as eight hexadecimal digits, "00001A2B".
Mm7SubmitFields Submission() {
  Mm7SubmitFields fields;
  fields.messageNumber = 0x1A2B;
  fields.messageId = "20150212-10-00001A2B@relay.example";
  fields.sender = "12345";
  fields.content = kTextPart;
  fields.now = kNow;
  return fields;
}

TEST(Mm7Pdu, SubmissionFieldsInOrder) {
  // Only the TO and CC entries may show up as fields. The BCC, D-TO and unmarked ones are left
  // out, so hidden recipients are not revealed, and the two spaces after "CC:" are trimmed.
  const std::vector<std::string> recipients = {"TO: +447700900001/TYPE=PLMN", "CC:  bob@example.com",
                                               "BCC: +447700900002/TYPE=PLMN", "D-TO: +447700900003/TYPE=PLMN",
                                               "+447700900004/TYPE=PLMN"};
  Mm7SubmitFields fields = Submission();
  fields.recipients = &recipients;
  fields.subject = "Hi";
  fields.messageClass = "Personal";
  fields.priority = "High";
  fields.deliveryReport = "true";
  fields.readReply = "No";
  const std::string pdu = BuildMM7SubmitPdu(fields);

  // The length in the From field counts the token octet, the text and its zero: "12345/TYPE=PLMN"
  // has 15 characters, so 1 + 15 + 1 = 17, or 0x11. The comparison ends with the content type's
  // code 0x84, which must be the last field before the body.
  const std::string head = OctetText({0x8C, 0x80, 0x98}) + ZeroText("00001A2B") + OctetText({0x8D, 0x90, 0x8B}) +
                           ZeroText("20150212-10-00001A2B@relay.example") + OctetText({0x85, 0x04, 0x5F, 0x5E, 0x10, 0x00}) +
                           OctetText({0x89, 0x11, 0x80}) + ZeroText("12345/TYPE=PLMN") + OctetText({0x97}) +
                           ZeroText("+447700900001/TYPE=PLMN") + OctetText({0x82}) + ZeroText("bob@example.com") + OctetText({0x96}) +
                           ZeroText("Hi") + OctetText({0x8A, 0x80, 0x8F, 0x82, 0x86, 0x80, 0x90, 0x81, 0x84});
  ASSERT_GE(pdu.size(), head.size());
  EXPECT_EQ(pdu.substr(0, head.size()), head);
}

TEST(Mm7Pdu, FromForms) {
  // An address without "@" or a type gets "/TYPE=PLMN", one that has either stays as it is, and an
  // empty sender gives the short form without any text. The length counts the token octet and the
  // closing zero, and up to 30 it fits in one octet.
  const struct {
    std::string sender;
    std::string field;
  } cases[] = {
      {"12345", OctetText({0x89, 0x11, 0x80}) + ZeroText("12345/TYPE=PLMN")},
      {"", OctetText({0x89, 0x01, 0x81})},
      {"+44/TYPE=PLMN", OctetText({0x89, 0x0F, 0x80}) + ZeroText("+44/TYPE=PLMN")},
      {"joe@x.example", OctetText({0x89, 0x0F, 0x80}) + ZeroText("joe@x.example")},
      // 28 characters: 30 in all, still one octet.
      {"abcdefghij@klmnopqrst.exampl", OctetText({0x89, 0x1E, 0x80}) + ZeroText("abcdefghij@klmnopqrst.exampl")},
      // 29 characters: 31, so the length quote and a uintvar.
      {"abcdefghij@klmnopqrst.example", OctetText({0x89, 0x1F, 0x1F, 0x80}) + ZeroText("abcdefghij@klmnopqrst.example")},
      // A long address takes a two-octet uintvar.
      {std::string(200, 'a') + "@b.example",
       OctetText({0x89, 0x1F, 0x81, 0x54, 0x80}) + ZeroText(std::string(200, 'a') + "@b.example")},
      // Control bytes cannot be carried: a zero would end the text early.
      {"12\x01" "3", OctetText({0x89, 0x0F, 0x80}) + ZeroText("123/TYPE=PLMN")},
  };
  for (const auto& c : cases) {
    Mm7SubmitFields fields = Submission();
    fields.sender = c.sender;
    EXPECT_EQ(Field(BuildMM7SubmitPdu(fields), 0x89), c.field) << c.sender;
  }
}

TEST(Mm7Pdu, TokenMaps) {
  // Words match in any letter case, and several spellings lead to one token. An unknown word such
  // as "Urgent" or "Bulk" leaves the field out, just as an empty one does, and no default is
  // written in its place.
  const struct {
    const char* messageClass;
    const char* priority;
    const char* deliveryReport;
    std::string classField, priorityField, reportField;
  } cases[] = {
      {"advertizement", "normal", "Yes", OctetText({0x8A, 0x81}), OctetText({0x8F, 0x81}), OctetText({0x86, 0x80})},
      {"ADVERTISEMENT", "low", "1", OctetText({0x8A, 0x81}), OctetText({0x8F, 0x80}), OctetText({0x86, 0x80})},
      {"Informational", "HIGH", "On", OctetText({0x8A, 0x82}), OctetText({0x8F, 0x82}), OctetText({0x86, 0x80})},
      {"auto", "Urgent", "false", OctetText({0x8A, 0x83}), "", OctetText({0x86, 0x81})},
      {"Bulk", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    Mm7SubmitFields fields = Submission();
    fields.messageClass = c.messageClass;
    fields.priority = c.priority;
    fields.deliveryReport = c.deliveryReport;
    const std::string pdu = BuildMM7SubmitPdu(fields);
    EXPECT_EQ(Field(pdu, 0x8A), c.classField) << c.messageClass;
    EXPECT_EQ(Field(pdu, 0x8F), c.priorityField) << c.priority;
    EXPECT_EQ(Field(pdu, 0x86), c.reportField) << c.deliveryReport;
  }
}

TEST(Mm7Pdu, ReadReportOnlyWhenReadReceiptsAreOn) {
  Mm7SubmitFields fields = Submission();
  fields.readReply = "Yes";
  EXPECT_EQ(Field(BuildMM7SubmitPdu(fields), 0x90), OctetText({0x90, 0x80}));
  // Read receipts are on by default, as the check above relies on. Switching them off removes the
  // field altogether and does not write a "no", even though the provider asked for a report.
  fields.enableReadReceipt = false;
  EXPECT_EQ(Field(BuildMM7SubmitPdu(fields), 0x90), "");
}

TEST(Mm7Pdu, ApplicationFieldsMakeVersionOnePointThreeForEveryKind) {
  Mm7SubmitFields submit = Submission();
  EXPECT_EQ(Field(BuildMM7SubmitPdu(submit), 0x8D), OctetText({0x8D, 0x90}));
  // One application field is enough to raise the version octet from 0x90 to 0x93. The field that
  // was not given, 0xB8, stays out while its two neighbours are written.
  submit.applicId = "com.example.app";
  submit.auxApplicInfo = "aux";
  const std::string pdu = BuildMM7SubmitPdu(submit);
  EXPECT_EQ(Field(pdu, 0x8D), OctetText({0x8D, 0x93}));
  EXPECT_EQ(Field(pdu, 0xB7), OctetText({0xB7}) + ZeroText("com.example.app"));
  EXPECT_EQ(Field(pdu, 0xB8), "");
  EXPECT_EQ(Field(pdu, 0xB9), OctetText({0xB9}) + ZeroText("aux"));

  Mm7DeliveryReportFields report;
  EXPECT_EQ(Field(BuildMM7DeliveryReportPdu(report), 0x8D), OctetText({0x8D, 0x90}));
  report.replyApplicId = "r";
  EXPECT_EQ(Field(BuildMM7DeliveryReportPdu(report), 0x8D), OctetText({0x8D, 0x93}));

  Mm7ReadReportFields read;
  // A read report starts from 0x92 and not 0x90, but an application field takes it to the same
  // 0x93.
  EXPECT_EQ(Field(BuildMM7ReadReportPdu(read), 0x8D), OctetText({0x8D, 0x92}));
  read.applicId = "a";
  EXPECT_EQ(Field(BuildMM7ReadReportPdu(read), 0x8D), OctetText({0x8D, 0x93}));
}

TEST(Mm7Pdu, ToAndCcOnlyUpToOneHundredEntries) {
  const auto count = [](const std::string& pdu) {
    size_t n = 0;
    for (int code : FieldCodes(pdu)) n += (code == 0x97 || code == 0x82) ? 1 : 0;
    return n;
  };
  // 60 TO and 40 CC entries make exactly 100, the largest list that is still written out. The
  // limit is on the entries in the list and not on the fields: the 101st is a BCC, which would not
  // be written anyway, yet it makes all the others disappear.
  std::vector<std::string> recipients;
  for (int i = 0; i < 60; ++i) recipients.push_back("TO: +4477009" + std::to_string(10000 + i) + "/TYPE=PLMN");
  for (int i = 0; i < 40; ++i) recipients.push_back("CC: user" + std::to_string(i) + "@example.com");
  Mm7SubmitFields fields = Submission();
  fields.recipients = &recipients;
  EXPECT_EQ(count(BuildMM7SubmitPdu(fields)), 100u);
  // One more entry of any kind (here the automatic blind copy) and none is written.
  recipients.push_back("BCC: archive@example.com");
  EXPECT_EQ(count(BuildMM7SubmitPdu(fields)), 0u);
}

TEST(Mm7Pdu, OutboundRoutesReadTheRecipientHeadersBack) {
  const std::vector<std::string> recipients = {"TO: +447700900001/TYPE=PLMN", "CC: bob@example.com",
                                               "BCC: carol@example.com", "TO:   dave@example.com"};
  Mm7SubmitFields fields = Submission();
  fields.recipients = &recipients;
  const std::string pdu = BuildMM7SubmitPdu(fields);
  std::vector<std::string> entries;
  ParseMMSRecipientHeaders(Data(pdu), Data(pdu) + pdu.size(), &entries);
  // The reader gives the addresses in the order of the list, with TO and CC mixed as they came and
  // without the type ending. The BCC entry cannot come back because it was never written.
  EXPECT_EQ(entries, (std::vector<std::string>{"TO:+447700900001", "CC:bob@example.com", "TO:dave@example.com"}));
}

TEST(Mm7Pdu, SubjectAsEncodedString) {
  Mm7SubmitFields fields = Submission();
  fields.subject = "=?utf-8?B?R3LDvMOfZQ==?=";  // "Grüße"
  const std::string pdu = BuildMM7SubmitPdu(fields);
  // Value length, utf-8 (106), the decoded text and its zero.
  EXPECT_EQ(Field(pdu, 0x96), OctetText({0x96, 0x09, 0xEA}) + ZeroText("Gr\xC3\xBC\xC3\x9F" "e"));
  fields.subject = "";
  EXPECT_EQ(Field(BuildMM7SubmitPdu(fields), 0x96), "");
}

TEST(Mm7Pdu, SinglePartBecomesOneEntryMixedMultipart) {
  const std::string pdu = BuildMM7SubmitPdu(Submission());
  const size_t body = FindMMSBodyOffset(Data(pdu), pdu.size());
  // The next check reads the octet before the body, so the offset must be known to be past the
  // start.
  ASSERT_GT(body, 1u);
  EXPECT_EQ(static_cast<unsigned char>(pdu[body - 1]), 0xA3);  // application/vnd.wap.multipart.mixed
  EXPECT_EQ(pdu[body], 0x01);                                  // one entry
  const std::vector<MmsBodyPart> parts = ReadMMSBodyParts(Data(pdu), pdu.size());
  ASSERT_EQ(parts.size(), 1u);
  // The part's own header lines have moved into the entry's headers, so the data is the text
  // alone.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[0].data), parts[0].dataLength), "Hello there");
}

TEST(Mm7Pdu, MultipartContentKeepsItsTypeAndEntries) {
  Mm7SubmitFields fields = Submission();
  fields.content =
      "Content-Type: multipart/related; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\nContent-ID: <t>\r\n\r\nfirst\r\n"
      "--inner\r\nContent-Type: text/plain\r\nContent-ID: <u>\r\n\r\nsecond\r\n"
      "--inner--\r\n";
  // Content that is already multipart keeps its kind, "related", and is not wrapped in a further
  // mixed one. Its two parts become two entries, and the line break before a boundary does not
  // belong to the data.
  const std::string pdu = BuildMM7SubmitPdu(fields);
  EXPECT_NE(MMSHeaderText(Data(pdu), pdu.size()).find("Content-Type: application/vnd.wap.multipart.related"), std::string::npos)
      << MMSHeaderText(Data(pdu), pdu.size());
  const std::vector<MmsBodyPart> parts = ReadMMSBodyParts(Data(pdu), pdu.size());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[1].data), parts[1].dataLength), "second");
}

TEST(Mm7Pdu, DeliveryReport) {
  Mm7DeliveryReportFields fields;
  fields.messageId = "20150212-10-00001A2B";
  fields.recipient = "+447700900001";
  fields.mmStatus = "Rejected";
  fields.now = kNow;
  // A delivery report has no From field. The recipient is written as To with the type added, and
  // the date comes before the status.
  EXPECT_EQ(BuildMM7DeliveryReportPdu(fields), OctetText({0x8C, 0x86, 0x8D, 0x90, 0x8B}) + ZeroText("20150212-10-00001A2B") +
                                                   OctetText({0x97}) + ZeroText("+447700900001/TYPE=PLMN") +
                                                   OctetText({0x85, 0x04, 0x5F, 0x5E, 0x10, 0x00, 0x95, 0x82}));

  const struct {
    const char* status;
    int token;
  } statuses[] = {{"Expired", 0x80}, {"", 0x81}, {"retrieved", 0x81}, {"REJECTED", 0x82},
                  {"Forwarded", 0x84}, {"Deferred", 0x84}};
  for (const auto& c : statuses) {
    fields.mmStatus = c.status;
    EXPECT_EQ(Field(BuildMM7DeliveryReportPdu(fields), 0x95), OctetText({0x95, c.token})) << c.status;
  }
}

TEST(Mm7Pdu, ReadReport) {
  Mm7ReadReportFields fields;
  fields.messageId = "m1";
  fields.recipient = "+447700900001";
  fields.sender = "vasp@example.com";
  fields.mmStatus = "Read";
  fields.now = 0;  // no date
  // The roles change places: the recipient who read the message becomes the From, and the provider
  // who sent it becomes the To. The From length is 23 characters and 2 more, 25 or 0x19. With a
  // time of 0 no date field is written.
  EXPECT_EQ(BuildMM7ReadReportPdu(fields), OctetText({0x8C, 0x87, 0x8D, 0x92, 0x8B}) + ZeroText("m1") +
                                               OctetText({0x89, 0x19, 0x80}) + ZeroText("+447700900001/TYPE=PLMN") +
                                               OctetText({0x97}) + ZeroText("vasp@example.com") + OctetText({0x9B, 0x80}));

  const struct {
    const char* status;
    int token;
  } statuses[] = {{"Deleted", 0x81}, {"DeletedWithoutBeingRead", 0x81}, {"deleted", 0x81},
                  {"Read", 0x80}, {"", 0x80}, {"Unknown", 0x80}};
  for (const auto& c : statuses) {
    fields.mmStatus = c.status;
    EXPECT_EQ(Field(BuildMM7ReadReportPdu(fields), 0x9B), OctetText({0x9B, c.token})) << c.status;
  }
}

TEST(Mm7Pdu, HeaderTextReaderSeesTheSubmission) {
  const std::vector<std::string> recipients = {"TO: +447700900001/TYPE=PLMN"};
  Mm7SubmitFields fields = Submission();
  fields.recipients = &recipients;
  fields.subject = "Hello";
  fields.priority = "Low";
  const std::string pdu = BuildMM7SubmitPdu(fields);
  const std::string text = MMSHeaderText(Data(pdu), pdu.size());
  // Looks for values and not whole lines, so the test holds whatever names and layout the reader
  // puts around them. Finding them shows that a separate reader can follow the field lengths
  // written here.
  for (const char* line : {"m-send-req", "00001A2B", "12345/TYPE=PLMN", "+447700900001/TYPE=PLMN", "Hello"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
