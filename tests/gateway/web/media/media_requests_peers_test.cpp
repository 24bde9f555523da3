// test-labels: peers
// Ringtone and picture requests of the send-message interface with the real converters
// (the built tollanr; Debian's ImageMagick, package imagemagick), and the queue files of EMS
// text, EMS pictures and voice-mail indications decoded independently by tshark (package
// tshark): each file's UDH and data wrapped into an SMS-DELIVER, all in one capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gateway/wap/ringtone_conversion.h"
#include "gateway/web/media/media_messages.h"
#include "gateway/web/media/media_request_input.h"
#include "gateway/web/url_submission.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/media_request_folder.h"

namespace {

// Full paths, because access() in Require checks one given file and does not search PATH.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kMidicsv = "/usr/bin/midicsv";
constexpr const char* kText2Pcap = "/usr/bin/text2pcap";
constexpr const char* kTshark = "/usr/bin/tshark";

// ASSERT_EQ leaves only this helper. Called from SetUp, its fatal failure makes gtest skip the
// test body; called inside a test body, the failure is recorded and the lines after the call still
// run.
void Require(const char* program, const char* package) {
  ASSERT_EQ(access(program, X_OK), 0) << program << " is missing: run scripts/setup (" << package << ")";
}

// Upper-case hex, two digits an octet. The cast to unsigned char matters where char is signed: the
// octet 0x89 would otherwise be negative and index outside kDigits; with it the result is "89".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// Escapes every octet, letters included ("A" becomes %41), so that separators such as &, = and +
// inside a tune or hex text cannot be read as form syntax. The buffer of 4 holds the percent sign,
// two digits and the terminating zero.
std::string Query(const std::string& value) {
  std::string out;
  for (const char c : value) {
    char item[4];
    snprintf(item, sizeof item, "%%%02X", static_cast<unsigned char>(c));
    out += item;
  }
  return out;
}

// A multipart upload of one file with the other fields given.
std::string UploadRequest(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& fileField,
                          const std::string& fileName, const std::string& bytes) {
  // The delimiter lines put two more hyphens before this value, and the last one two behind it as
  // well. The text must not occur in the uploaded octets, or the file would end early.
  const std::string boundary = "----media-boundary-7d1";
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  // The CRLF behind the file's octets belongs to the next delimiter and is not part of the file.
  // The file comes last, after the plain fields.
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" + fileName +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  // Content-Length counts the body only, so it can be written only once the body is complete.
  return "POST / HTTP/1.1\r\nHost: gateway\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The source images are drawn once for the suite and only read by the tests, which lets two
// threads use them at the same time. Each test makes its own MediaRequestFolder for queue, logs
// and temporary files.
class MediaPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    images_ = new TempDir;
    // Without the program no image is drawn and nothing fails here; SetUp then reports the missing
    // package for each test.
    if (access(kConvert, X_OK) != 0) return;
    const auto make = [](std::vector<std::string> command) {
      command.insert(command.begin(), kConvert);
      int status = -1;
      RunAndCapture(command, &status);
      return status == 0;
    };
    // 72 x 28 pixels at one bit each are 252 octets, which is what the payload sizes in the tests
    // are worked out from.
    for (const char* kind : {"jpg", "gif", "png", "bmp"}) {
      make({"-size", "72x28", "xc:white", "-fill", "black", "-draw", "rectangle 4,4 30,20",
            images_->File(std::string("picture.") + kind)});
    }
    // 70 is not a multiple of 8, so this image serves the refusal test.
    make({"-size", "70x28", "xc:white", images_->File("narrow.png")});
    // 96 x 16 pixels are 192 octets, more than one message holds, so the EMS form has to split the
    // picture.
    make({"-size", "96x16", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 47,7", images_->File("wide.png")});
    // Three frames of 16 x 16; a single one is 32 octets of bitmap, so the payload size shows
    // whether just one was taken.
    make({"-delay", "10", "-size", "16x16", "xc:white", "xc:black", "xc:white", images_->File("animated.gif")});
  }
  static void TearDownTestSuite() {
    delete images_;
    images_ = nullptr;
  }

  void SetUp() override { Require(kConvert, "imagemagick"); }

  static std::string Image(const std::string& name) { return ReadTextFile(images_->File(name)); }

  // Joins the hex data in the order of the given list and decodes it once. The payload checks
  // therefore need the files in segment order.
  static std::string JoinedData(const std::vector<std::string>& files) {
    std::string hex;
    for (const std::string& file : files) hex += MediaRequestFolder::Load(file)->Data;
    return DecodeHexText(hex);
  }

  static TempDir* images_;
};

TempDir* MediaPeers::images_ = nullptr;

TEST_F(MediaPeers, PictureMessageNokiaFormFromEveryImageKind) {
  for (const char* kind : {"jpg", "gif", "png", "bmp"}) {
    SCOPED_TRACE(kind);
    // A new folder for each kind, so the count of queue files below covers this one request.
    MediaRequestFolder folder;
    const std::string answer = folder.Send(UploadRequest({{"PhoneNumber", "+447700900123"}, {"PictureMessageOut", "Nokia"}},
                                                         "PictureMessageDataFile", std::string("photo.") + kind,
                                                         Image(std::string("picture.") + kind)));
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    const std::vector<std::string> files = folder.QueueFiles();
    // 263 octets of payload behind a 12-octet header (0B and the 11 octets it counts) leave 128 a
    // message: 128 + 128 + 7, three files.
    ASSERT_EQ(files.size(), 3u);
    const auto first = MediaRequestFolder::Load(files[0]);
    // The first 9 octets: header length, port element with 158A twice, and the start of the
    // concatenation element. The comparison stops before the reference, total and segment number.
    EXPECT_EQ(std::string(first->UDH).substr(0, 18), "0B0504158A158A0003");
    EXPECT_EQ(first->Dcs, 0xF5);
    const std::string payload = JoinedData(files);
    ASSERT_EQ(payload.size(), 263u);
    // The length 11 is given because the literal contains zero octets and would otherwise end
    // after "0". The octets 02 01 00 announce an item of 256 octets: 4 of picture header (00, 48 =
    // 72 wide, 1C = 28 high, 01) and 252 of bitmap, so 7 + 256 = 263.
    EXPECT_EQ(payload.substr(0, 11), std::string("0\0\0\0\x02\x01\x00\x00\x48\x1C\x01", 11));
    // Nothing of the request stays in the temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.TempFolder()));
  }
}

TEST_F(MediaPeers, PictureMessageRefusalsAndEmsForms) {
  MediaRequestFolder folder;
  std::string answer = folder.Send("PhoneNumber=1&PictureMessageOut=nokia&PictureMessageDataText=" +
                                   Hex(Image("narrow.png")));
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(answer.find("<TITLE>\r\nPicture Message Conversion Failed\r\n</TITLE>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, "
                        "40, etc.)\r\n</BODY>"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(folder.QueueFiles().empty());

  // Hex with blanks between the pairs reads like the octets; an animated GIF gives its first frame.
  std::string spaced;
  // A blank goes in whenever the length so far leaves 2 on division by 3, that is at lengths 2, 5,
  // 8: "474946" becomes "47 49 46".
  for (const char c : Hex(Image("animated.gif"))) spaced += spaced.size() % 3 == 2 ? std::string(" ") + c : std::string(1, c);
  answer = folder.Send("PhoneNumber=1&PictureMessageOut=ems&PictureMessageDataText=" + Query(spaced));
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  std::vector<std::string> files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  auto record = MediaRequestFolder::Load(files[0]);
  // 25 is a header of 37 octets: element 12 (variable picture), its length 23 = 35, then position
  // 00, width 02 in octets (16 pixels) and height 10 (16 rows). 35 = 3 + 32 octets of bitmap.
  EXPECT_EQ(std::string(record->UDH).substr(0, 12), "251223000210");
  EXPECT_STREQ(record->Data, "");
  // Removed so that the next QueueFiles lists only what the next request queues.
  std::filesystem::remove(files[0]);

  answer = folder.Send("PhoneNumber=1&PictureMessageOut=EMS&Text=0123456789&PictureMessageDataText=" +
                       Hex(Image("wide.png")));
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  record = MediaRequestFolder::Load(files[0]);
  // 7D is 125 octets, which adds up as 5 for concatenation, 3 for the user prompt indicator, 5 of
  // picture header and 112 of bitmap (56 x 16). The second file's 5A is 90 = 5 + 5 + 80 (40 x 16),
  // and 56 + 40 gives the full 96 pixels.
  EXPECT_EQ(std::string(record->UDH).substr(0, 2), "7D");
  EXPECT_EQ(record->Dcs, 0x00);
  EXPECT_STRNE(record->Data, "");
  EXPECT_EQ(std::string(MediaRequestFolder::Load(files[1])->UDH).substr(0, 2), "5A");
  EXPECT_NE(folder.WebLogs().find(",PictureMessage,"), std::string::npos) << folder.WebLogs();
  EXPECT_NE(folder.AccountLogs().find(",PictureMessaage,"), std::string::npos) << folder.AccountLogs();
}

TEST_F(MediaPeers, PictureMessagesWithTheSameUploadNameKeepTheirOwnImages) {
  MediaRequestFolder folder;
  // Both uploads carry the same file name but images of different size. If one request picked up
  // the other's image, the counts of files and octets below would no longer fit. The phone numbers
  // tell the queue files apart, whichever thread finishes first.
  std::thread first([&] {
    folder.Send(UploadRequest({{"PhoneNumber", "111"}, {"PictureMessageOut", "Nokia"}}, "PictureMessageDataFile",
                              "same.png", Image("picture.png")));
  });
  std::thread second([&] {
    folder.Send(UploadRequest({{"PhoneNumber", "222"}, {"PictureMessageOut", "Nokia"}}, "PictureMessageDataFile",
                              "same.png", Image("animated.gif")));
  });
  first.join();
  second.join();
  std::vector<std::string> large;
  std::vector<std::string> small;
  for (const std::string& file : folder.QueueFiles()) {
    (std::string(MediaRequestFolder::Load(file)->PhoneNumber) == "111" ? large : small).push_back(file);
  }
  ASSERT_EQ(large.size(), 3u);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(JoinedData(large).size(), 263u);
  EXPECT_EQ(JoinedData(small).size(), 7u + 4 + 32);  // the 16 x 16 frame
}

TEST_F(MediaPeers, RingtoneRequestsThroughTheBuiltConverter) {
  Require(kMidicsv, "midicsv");
  MediaRequestFolder folder;
  // The requests run the converter from the folder's program directory, so the built one is copied
  // there first.
  std::filesystem::copy_file(BuildBinDir() + "/tollanr", folder.programs().File("tollanr"));
  const std::string rtttl = ReadTextFile(SourceDir() + "/tests/support/ringtones/tune.rtl");
  const std::string imelody = ReadTextFile(SourceDir() + "/tests/support/ringtones/steps.imy");
  std::string nokia = rtttl;
  // ConvertRingtone replaces the text it is given, hence the copy: rtttl is still needed for the
  // requests. The result is the expected data for the Nokia forms.
  ASSERT_TRUE(ConvertRingtone(&nokia, kRingtoneRtttl, kRingtoneNokia));

  std::string answer = folder.Send("PhoneNumber=1&RingToneOut=Nokia&RingToneDataText=" + Query(rtttl));
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  std::vector<std::string> files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  auto record = MediaRequestFolder::Load(files[0]);
  // Port element only (05, length 04, port 1581 twice): a tune that fits one message needs no
  // concatenation element.
  EXPECT_STREQ(record->UDH, "06050415811581");
  EXPECT_EQ(record->Data, nokia);
  EXPECT_NE(folder.WebLogs().find(",Ringtone,"), std::string::npos) << folder.WebLogs();
  EXPECT_NE(folder.AccountLogs().find(",Ringtone,"), std::string::npos) << folder.AccountLogs();
  std::filesystem::remove(files[0]);

  answer = folder.Send("PhoneNumber=1&RingToneOut=NokiaSCKL&RingToneDataText=" + Query(rtttl));
  files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  record = MediaRequestFolder::Load(files[0]);
  EXPECT_EQ(std::string(record->Data), "//SCKL1581 " + nokia);
  EXPECT_EQ(record->Binary, 0u);
  std::filesystem::remove(files[0]);

  // A longer tune: every "//SCKL" piece is a text message of its own, not a segment group.
  std::string longTune = "Long:d=4,o=5,b=125:";
  // 12 rounds of 7 notes and the closing c6 make 85 notes.
  for (int i = 0; i < 12; ++i) longTune += "8c,8d,8e,8f,8g,8a,8b,";
  longTune += "c6";
  std::string longNokia = longTune;
  ASSERT_TRUE(ConvertRingtone(&longNokia, kRingtoneRtttl, kRingtoneNokia));
  // The single form puts the 11 characters of "//SCKL1581 " before the tune, and 11 + 129 = 140.
  // The tune must be longer than that for the split form to be tested.
  ASSERT_GT(longNokia.size(), 129u);
  answer = folder.Send("PhoneNumber=1&RingToneOut=nokiasckl&RingToneDataText=" + Query(longTune));
  files = folder.QueueFiles();
  // Rounded up to pieces of 118 characters: 236 characters give 2 files, 237 give 3.
  ASSERT_EQ(files.size(), (longNokia.size() + 117) / 118) << answer;
  std::string pieces;
  for (const std::string& file : files) {
    EXPECT_EQ(file.find("SAR-"), std::string::npos) << file;
    const std::string text = MediaRequestFolder::Load(file)->Data;
    EXPECT_EQ(text.substr(0, 14), "//SCKL15811581");
    // The piece's prefix ends at its first blank; what follows is tune data. Only the total length
    // is compared below, which does not depend on the order of the files.
    pieces += text.substr(text.find(' ') + 1);
    std::filesystem::remove(file);
  }
  EXPECT_EQ(pieces.size(), longNokia.size());

  answer = folder.Send("PhoneNumber=1&RingToneOut=EMS&RingToneDataText=" + Query(rtttl));
  files = folder.QueueFiles();
  ASSERT_EQ(files.size(), 1u) << answer;
  const std::string udh = MediaRequestFolder::Load(files[0])->UDH;
  // The digits after the header length are the element's identifier, 0C for a user-defined sound.
  // Eight digits (header length, identifier, element length, position) come before the melody text
  // itself.
  EXPECT_EQ(udh.substr(2, 2), "0C");
  EXPECT_NE(DecodeHexText(udh.substr(8)).find("MELODY:"), std::string::npos) << udh;
  std::filesystem::remove(files[0]);

  // MIDI given as hex digits is decoded and converted like a MIDI file.
  std::string midi = rtttl;
  ASSERT_TRUE(ConvertRingtone(&midi, kRingtoneRtttl, kRingtoneMidi));
  answer = folder.Send("PhoneNumber=1&RingToneOut=Nokia&RingToneDataText=" + Hex(midi));
  ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(folder.QueueFiles().size(), 1u);

  // MIDI out: an MMS request naming the converted part, named after the tune.
  UrlSubmission submission;
  // No RingToneOut here: the request then goes out as an MMS submission, which is captured in
  // submission. rfind with position 0 tests that the request starts with the expected text.
  folder.Send("PhoneNumber=%2B447700900123&RingToneDataText=" + Query(imelody), &submission);
  const std::string request = submission.request;
  EXPECT_EQ(request.rfind("GET /?PhoneNumber=%2B447700900123&MMSSUBJECT=Ringtone%20Delivery&MMSWAPPUSH=Yes"
                          "&MMSFILE=Steps.midi HTTP/1.0\r\n\r\n",
                          0),
            0u)
      << request;
  const std::string part = folder.TempFolder() + "/Steps.midi";
  if (std::filesystem::exists(part)) {  // the MMS branch removes it once it has sent it
    int status = -1;
    const std::string csv = RunAndCapture({kMidicsv, part}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(csv.find("Note_on_c"), std::string::npos) << csv;
  }
}

// One SMS-DELIVER per queue file for tshark: UDH and data behind a test originator, the
// file's PID and DCS, the user data length counted as the DCS says.
std::string DeliverTpdu(const SmsMessageRecord& record, unsigned characters) {
  const std::string udh = record.UDH;
  const std::string data = record.Data;
  const unsigned udhOctets = static_cast<unsigned>(udh.size() / 2);
  const uint8_t dcs = record.Dcs;
  // UCS2 is either the message-waiting group E0 or a general coding with bits 3 and 2 equal to 10.
  // In group F0 bit 2 alone decides for 8-bit data, so F5 is 8-bit.
  const bool ucs2 = (dcs & 0xF0) == 0xE0 || ((dcs & 0xC0) == 0 && (dcs & 0x0C) == 0x08);
  const bool eightBit = (dcs & 0xF0) == 0xF0 ? (dcs & 0x04) != 0 : ((dcs & 0xC0) == 0 && (dcs & 0x0C) == 0x04);
  unsigned length = udhOctets + static_cast<unsigned>(data.size() / 2);
  // For 7-bit text the length counts septets, with the header rounded up to a septet boundary. A
  // header of 38 octets without text gives (304 + 6) / 7 = 44 septets; these take (308 + 7) / 8 =
  // 39 octets, so the loop below adds one "00".
  if (!ucs2 && !eightBit) length = (udhOctets * 8 + 6) / 7 + characters;
  // A header alone still takes whole septets: the last one is padded.
  std::string padded = data;
  while (udhOctets + padded.size() / 2 < (length * 7 + 7) / 8 && !ucs2 && !eightBit) padded += "00";
  char head[96];
  // First octet 04 for a delivery, 44 when a header is present. The originator is 0B = 11 digits,
  // type 91 (international), with the digits of each pair swapped and F as filler. A fixed
  // timestamp of 7 octets stands between DCS and length.
  snprintf(head, sizeof head, "%02X0B914477009001F2%02X%02X62215101000000%02X", udh.empty() ? 0x04u : 0x44u,
           static_cast<unsigned>(record.Pid), static_cast<unsigned>(dcs), length);
  return head + udh + padded;
}

TEST_F(MediaPeers, TsharkDecodesEmsPictureAndVoiceMailFiles) {
  Require(kText2Pcap, "tshark");
  Require(kTshark, "tshark");
  struct Case {
    std::string query;
    // Zero means that the count is worked out from the data octets in the loop below, for a full
    // segment as well as for a message without text.
    unsigned characters;  // characters of the first file's text
    std::vector<const char*> decoded;
  };
  const std::vector<Case> cases = {
      {"EMSText=%3Cb%3EHi%3C/b%3E+there%3Csound=ding%3E%3Canimation=wink%3E", 8,
       {"Text Formatting", "Style bold: On", "Predefined Sound", "Predefined Animation", "SMS text: Hi there"}},
      {"EMSText=%3Ci%3E" + std::string(200, 'w'), 0, {"Concatenated short messages, 8-bit reference number",
                                                     "Style Italic: On"}},
      {"PictureMessageOut=EMS&Text=0123456789&PictureMessageDataText=" + Hex(Image("wide.png")), 10,
       {"User prompt indicator", "Variable Picture", "SMS text: 0123456789"}},
      {"VoiceMail=Yes&Text=Call+me&VoiceMailMessageCount=3", 7,
       {"Special SMS Message Indication", "Voice Message Waiting", "SMS text: Call me"}},
      {"VoiceMail=FaxOff", 0, {"Special SMS Message Indication", "Fax Message Waiting"}},
  };
  MediaRequestFolder folder;
  std::string dump;
  for (const Case& c : cases) {
    const std::string answer = folder.Send("PhoneNumber=1&" + c.query);
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    const std::vector<std::string> files = folder.QueueFiles();
    ASSERT_FALSE(files.empty());
    const auto record = MediaRequestFolder::Load(files[0]);
    unsigned characters = c.characters;
    if (characters == 0) {
      // A full segment: the septets its data octets hold behind the header's fill bits.
      const unsigned udhBits = static_cast<unsigned>(std::string(record->UDH).size() / 2) * 8;
      // The text starts on a septet boundary. A header of 6 octets has 48 bits, so 1 fill bit
      // follows; 134 octets of data then hold (1072 - 1) / 7 = 153 septets.
      const unsigned fill = (7 - udhBits % 7) % 7;
      const unsigned dataBits = static_cast<unsigned>(std::string(record->Data).size() / 2) * 8;
      // The comparison keeps the unsigned subtraction from wrapping when the file has no data.
      characters = dataBits > fill ? (dataBits - fill) / 7 : 0;
    }
    const std::string tpdu = DeliverTpdu(*record, characters);
    for (size_t i = 0; i < tpdu.size(); i += 2) {
      // 32 hex digits are 16 octets, one dump line. text2pcap begins a new packet at each offset
      // of zero, which is how one dump holds a packet per case.
      if (i % 32 == 0) {
        char offset[32];
        snprintf(offset, sizeof offset, "%s%06zx", i == 0 ? "" : "\n", i / 2);
        dump += offset;
      }
      dump += ' ';
      dump += tpdu.substr(i, 2);
    }
    dump += "\n";
    // Only the first file goes into the dump, but all are removed, so that files[0] of the next
    // case is its own.
    for (const std::string& file : files) std::filesystem::remove(file);
  }
  TempDir work;
  ASSERT_TRUE(WriteTextFile(work.File("sms.txt"), dump));
  int status = -1;
  std::string log = RunAndCapture({kText2Pcap, "-q", "-P", "gsm_sms", work.File("sms.txt"), work.File("sms.pcap")},
                                  &status);
  ASSERT_EQ(status, 0) << log;
  const std::string decoded = RunAndCapture({kTshark, "-r", work.File("sms.pcap"), "-V"}, &status);
  ASSERT_EQ(status, 0) << decoded;
  std::vector<std::string> frames;
  // Cuts the listing where a line starts with "Frame ". Searching with the line break in front
  // leaves the word alone in the middle of a line, and next + 1 steps over that break.
  for (size_t at = decoded.find("Frame "); at != std::string::npos;) {
    const size_t next = decoded.find("\nFrame ", at + 1);
    frames.push_back(decoded.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? next : next + 1;
  }
  // Frames and cases are matched by index, so the counts must agree before the loop reads
  // frames[i].
  ASSERT_EQ(frames.size(), cases.size()) << decoded;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].query.substr(0, 60));
    for (const char* name : cases[i].decoded) EXPECT_NE(frames[i].find(name), std::string::npos) << name << "\n" << frames[i];
    EXPECT_EQ(frames[i].find("Malformed"), std::string::npos) << frames[i];
  }
}

}  // namespace
