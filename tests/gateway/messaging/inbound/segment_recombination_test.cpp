// Long received messages: the UDH reader, parking of segments as ".SAR" files and the joining
// pass, on a temporary data folder with the clock moved by hand past the waits.
#include "gateway/messaging/inbound/segment_recombination.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/file/message_file.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- UDH reader ----------------------------------------------------------------------------

struct UdhCase {
  const char* name;
  const char* udh;
  bool valid;
  bool concatenated;
  uint32_t reference;
  unsigned count;
  unsigned number;
  bool hasPorts;
  uint16_t destinationPort;
  uint16_t sourcePort;
};

const UdhCase kUdhCases[] = {
    {"Concat8Bit", "0500033A0302", true, true, 0x3A, 3, 2, false, 0, 0},
    {"Concat16Bit", "060804BEEF0201", true, true, 0xBEEF, 2, 1, false, 0, 0},
    {"PortsAndConcat", "0B05040B8423F000033A0201", true, true, 0x3A, 2, 1, true, 2948, 9200},
    {"DestinationPortOnly", "040502238400", true, false, 0, 0, 0, true, 0x2384, 0},
    {"CountBelowNumberIgnored", "0500033A0203", true, false, 0, 0, 0, false, 0, 0},
    {"NumberZeroIgnored", "0500033A0200", true, false, 0, 0, 0, false, 0, 0},
    {"LastConcatenationWins", "0B0003110201080422220302", true, true, 0x2222, 3, 2, false, 0, 0},
    {"ShortConcatSkipped", "040002AA0B", true, false, 0, 0, 0, false, 0, 0},
    {"ElementCutShort", "0500033A03", true, false, 0, 0, 0, false, 0, 0},
    {"InvalidFirstDigit", "G500033A0302", false, false, 0, 0, 0, false, 0, 0},
    {"StopsAtNonHex", "0500033AZZ02", true, false, 0, 0, 0, false, 0, 0},
    {"Empty", "", true, false, 0, 0, 0, false, 0, 0},
};

// ---- Parking and joining ---------------------------------------------------------------------

class SegmentRecombination : public ::testing::Test {
 protected:
  void SetUp() override { UseTollan(""); }

  void TearDown() override {
    InstallClock(nullptr);
    StopDebugLogForTest();
  }

  void UseTollan(const std::string& lines) {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n" + lines));
    ResetSpoolDirectoryStateForTest();
    fs::create_directories(Inbound());
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    clock_.SetRealtimeNs(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    InstallClock(&clock_);
  }

  std::string Inbound() const { return dir_.File("SMS-IN") + "/"; }

  // Drops an inbound file, claims and loads it as the worker does, and parks it.
  SegmentParking Park(const std::string& text, bool usaSegmentFix = false) {
    const std::string path = Inbound() + "MSG" + std::to_string(++files_) + ".in";
    EXPECT_TRUE(WriteTextFile(path, text));
    SharedFile claim;
    EXPECT_EQ(ClaimFile(path, &claim), FileStatus::kOk);
    auto record = std::make_unique<SmsMessageRecord>();
    LoadSMSMessage(claim.Fd(), record.get());
    InboundUdhInfo udh;
    ReadInboundUDH(record->UDH, &udh);
    const SegmentParking result = ParkInboundSegment(claim.Fd(), *record, udh, usaSegmentFix);
    claim.Close();
    fs::remove(path);
    return result;
  }

  static std::string Segment(const std::string& sender, const std::string& udh,
                             const std::string& data, const std::string& extra = "") {
    return "[SMS-IN]\r\nSender=" + sender + "\r\nPhoneNumber=12345\r\nModemName=Link1\r\n" +
           (udh.empty() ? "" : "UDH=" + udh + "\r\n") + extra + "Data=" + data + "\r\n";
  }

  // Files directly in the inbound folder whose names end with the extension (any case).
  std::vector<std::string> Files(const std::string& extension) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Inbound())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.size() > extension.size() &&
          strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  // The one joined message (empty text when there is none, a failure when several).
  std::string Joined() const {
    const std::vector<std::string> joined = Files(".in");
    EXPECT_LE(joined.size(), 1u);
    return joined.empty() ? "" : ReadTextFile(Inbound() + joined[0]);
  }

  TempDir dir_;
  ManualClock clock_;
  unsigned files_ = 0;
};

TEST_F(SegmentRecombination, ReadsTheUdhElementsItActsOn) {
  for (const UdhCase& c : kUdhCases) {
    SCOPED_TRACE(c.name);
    InboundUdhInfo info;
    info.concatenated = true;  // must be reset
    ReadInboundUDH(c.udh, &info);
    EXPECT_EQ(info.valid, c.valid);
    EXPECT_EQ(info.concatenated, c.concatenated);
    EXPECT_EQ(info.reference, c.reference);
    EXPECT_EQ(info.count, c.count);
    EXPECT_EQ(info.number, c.number);
    EXPECT_EQ(info.hasPorts, c.hasPorts);
    EXPECT_EQ(info.destinationPort, c.destinationPort);
    EXPECT_EQ(info.sourcePort, c.sourcePort);
  }
}

// ---- Sender in names ------------------------------------------------------------------------

TEST_F(SegmentRecombination, SenderNamesStayInsideTheFolderAndDecodeBack) {
  struct Case {
    const char* sender;
    const char* encoded;
    const char* decoded;
  } cases[] = {
      {"+447700900123", "+447700900123", "+447700900123"},
      {"1-555-0100", "1_555_0100", "1_555_0100"},  // "-" ends the sender in a name
      {"../../x", "%2E.%2F..%2Fx", "../../x"},
      {"a\\b%c\r", "a%5Cb%25c%0D", "a\\b%c\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    const std::string encoded = EncodeSegmentSender(c.sender);
    EXPECT_EQ(encoded, c.encoded);
    EXPECT_EQ(DecodeSegmentSender(encoded), c.decoded);
    EXPECT_TRUE(IsSafeNameComponent(BuildSegmentFileName(c.sender, 0x3A, 3, 1)));
  }
  EXPECT_EQ(BuildSegmentFileName("1-2", 0x10000, 20, 3), "1_2-10000-20-3.SAR");
  // A long sender of unsafe bytes still gives a usable file name.
  const std::string name = BuildSegmentFileName(std::string(149, '/'), 0xFFFF, 255, 255);
  EXPECT_TRUE(IsSafeNameComponent(name));
  EXPECT_LT(name.size(), 240u);
}

TEST_F(SegmentRecombination, JoinsSegmentsInOrderOnThePassAfterTheLastArrives) {
  const uint32_t queued = GetStatCounterToday(SMSINQSIZE);
  EXPECT_EQ(Park(Segment("+4477001", "0500033A0302", "BBB"), true), SegmentParking::kParked);
  EXPECT_EQ(ReadTextFile(Inbound() + "+4477001-3a-3-2.SAR"),
            Segment("+4477001", "0500033A0302", "BBB"));  // a byte copy
  EXPECT_EQ(Park(Segment("+4477001", "0500033A0303", "CCC")), SegmentParking::kParked);
  EXPECT_EQ(Files(".SAR").size(), 2u);
  RecombineSARMessages();
  EXPECT_EQ(Joined(), "");  // still waiting for the first part
  EXPECT_EQ(Files(".LCK").size(), 0u);

  EXPECT_EQ(Park(Segment("+4477001", "0500033A0301", "AAA")), SegmentParking::kParked);
  RecombineSARMessages();
  EXPECT_EQ(Joined(),
            "[SMS-IN]\r\nSender=+4477001\r\nPhoneNumber=12345\r\nModemName=Link1\r\n"
            "RecombineFlag=Yes\r\nData=AAABBBCCC\r\n");
  EXPECT_TRUE(Files(".SAR").empty());
  EXPECT_TRUE(Files(".LCK").empty());
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), queued + 1);

  // The joined message is not a segment any more, even with the fix on.
  InboundUdhInfo none;
  SmsMessageRecord joined{};
  snprintf(joined.Data, sizeof joined.Data, "%s", std::string(200, 'x').c_str());
  joined.RecombineFlag = 1;
  EXPECT_EQ(ParkInboundSegment(-1, joined, none, true), SegmentParking::kNotSegment);
}

TEST_F(SegmentRecombination, FillsAMissingSegmentOnceTheWaitIsOver) {
  UseTollan("2WayLongMessageWait=30\r\n");
  ASSERT_EQ(Park(Segment("777", "0500030F0301", "one ")), SegmentParking::kParked);
  ASSERT_EQ(Park(Segment("777", "0500030F0303", " three")), SegmentParking::kParked);
  clock_.AdvanceMs(20'000);
  RecombineSARMessages();
  EXPECT_EQ(Joined(), "");

  clock_.AdvanceMs(15'000);
  RecombineSARMessages();
  EXPECT_NE(Joined().find("\r\nData=one  three\r\n"), std::string::npos) << Joined();
  EXPECT_TRUE(Files(".SAR").empty());
  EXPECT_NE(ReadDebugLog(dir_).find("Stopped waiting for " + Inbound() + "777-f-3-2.SAR"),
            std::string::npos);
}

TEST_F(SegmentRecombination, LeavesAGroupWhoseLockIsHeld) {
  ASSERT_EQ(Park(Segment("5", "050003010101", "x")), SegmentParking::kParked);
  {
    SharedFile otherJoiner;
    ASSERT_EQ(HoldLockFile(Inbound() + "5-1-1.LCK", &otherJoiner), FileStatus::kOk);
    RecombineSARMessages();
    EXPECT_EQ(Joined(), "");
    EXPECT_EQ(Files(".SAR").size(), 1u);
  }
  RecombineSARMessages();
  EXPECT_NE(Joined().find("\r\nData=x\r\n"), std::string::npos);
}

TEST_F(SegmentRecombination, SenderWithDashesGetsUnderscores) {
  ASSERT_EQ(Park(Segment("1-555-0100", "050003200201", "Hello ")), SegmentParking::kParked);
  ASSERT_EQ(Park(Segment("1-555-0100", "050003200202", "world")), SegmentParking::kParked);
  EXPECT_TRUE(PathExists(Inbound() + "1_555_0100-20-2-1.SAR"));
  EXPECT_TRUE(PathExists(Inbound() + "1_555_0100-20-2-2.SAR"));
  RecombineSARMessages();
  const std::string joined = Joined();
  EXPECT_NE(joined.find("\r\nSender=1_555_0100\r\n"), std::string::npos) << joined;
  EXPECT_NE(joined.find("\r\nData=Hello world\r\n"), std::string::npos) << joined;
}

TEST_F(SegmentRecombination, LongPlainTextsOfOneSenderJoinAfterSixtySeconds) {
  const std::string first(150, 'a');
  const std::string second(40, 'b');
  ASSERT_EQ(Park(Segment("+15550001", "", first), true), SegmentParking::kParked);
  EXPECT_TRUE(PathExists(Inbound() + "+15550001-10000-20-1.SAR"));
  clock_.AdvanceMs(10'000);
  // Short, but a group of its sender is open: it becomes the next part.
  ASSERT_EQ(Park(Segment("+15550001", "", second), true), SegmentParking::kParked);
  EXPECT_TRUE(PathExists(Inbound() + "+15550001-10000-20-2.SAR"));
  // A short text with the fix off, or from another sender, is no segment.
  EXPECT_EQ(Park(Segment("+15550001", "", "hi")), SegmentParking::kNotSegment);
  EXPECT_EQ(Park(Segment("+15550002", "", "hi"), true), SegmentParking::kNotSegment);

  clock_.AdvanceMs(40'000);
  RecombineSARMessages();
  EXPECT_EQ(Joined(), "");  // the default wait is 120 s; this group waits 60 s

  clock_.AdvanceMs(21'000);
  RecombineSARMessages();
  EXPECT_NE(Joined().find("\r\nData=" + first + second + "\r\n"), std::string::npos) << Joined();
  EXPECT_TRUE(Files(".SAR").empty());
}

TEST_F(SegmentRecombination, KeepsApplicationPortsOfTheFirstSegment) {
  const std::string extra = "dcs=4\r\nBinary=1\r\n";
  ASSERT_EQ(Park(Segment("9", "0B05040B8423F000033A0202", "0203", extra)),
            SegmentParking::kParked);
  ASSERT_EQ(Park(Segment("9", "0B05040B8423F000033A0201", "0001", extra)),
            SegmentParking::kParked);
  RecombineSARMessages();
  EXPECT_EQ(Joined(),
            "[SMS-IN]\r\nSender=9\r\nPhoneNumber=12345\r\nModemName=Link1\r\n"
            "UDH=0605040B8423F0\r\ndcs=4\r\nBinary=1\r\nRecombineFlag=Yes\r\n"
            "Data=00010203\r\n");
}

TEST_F(SegmentRecombination, TurnsPackedGsmSegmentsIntoText) {
  // Each part: "Hi " / "there" packed behind its own header, as a link hands in binary.
  auto packed = [](const char* text, const char* udh) {
    unsigned char gsm[64];
    unsigned count = 32;
    UTF8ToGSM7(text, gsm, &count);
    char hex[256];
    PackSeptetsToHex(gsm, count, hex, sizeof hex, static_cast<unsigned>(strlen(udh) / 2));
    return std::string(hex);
  };
  ASSERT_EQ(Park(Segment("7", "050003440201", packed("Hi ", "050003440201"), "Binary=1\r\n")),
            SegmentParking::kParked);
  ASSERT_EQ(Park(Segment("7", "050003440202", packed("there", "050003440202"), "Binary=1\r\n")),
            SegmentParking::kParked);
  RecombineSARMessages();
  const std::string joined = Joined();
  EXPECT_NE(joined.find("\r\nData=Hi there\r\n"), std::string::npos) << joined;
  EXPECT_EQ(joined.find("UDH="), std::string::npos);
  EXPECT_EQ(joined.find("Binary="), std::string::npos);
}

TEST_F(SegmentRecombination, CombineOffLeavesSegmentsAlone) {
  UseTollan("2WayLongMessageCombine=No\r\n");
  EXPECT_EQ(Park(Segment("8", "0500033A0201", "x")), SegmentParking::kLeftAlone);
  EXPECT_EQ(Park(Segment("8", "", std::string(150, 'x')), true), SegmentParking::kLeftAlone);
  EXPECT_TRUE(Files(".SAR").empty());
}

TEST_F(SegmentRecombination, HostileSenderStaysInTheInboundFolderAndIsKept) {
  ASSERT_EQ(Park(Segment("../../x", "050003110201", "left ")), SegmentParking::kParked);
  ASSERT_EQ(Park(Segment("../../x", "050003110202", "right\\n")), SegmentParking::kParked);
  EXPECT_EQ(Files(".SAR").size(), 2u);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.path().filename().string().find("x-11-") == std::string::npos) continue;
    EXPECT_EQ(entry.path().parent_path().string() + "/", Inbound()) << entry.path();
  }
  RecombineSARMessages();
  const std::string joined = Joined();
  EXPECT_NE(joined.find("\r\nSender=../../x\r\n"), std::string::npos) << joined;
  // A line break in a part stays escaped: it cannot start a key line of its own.
  EXPECT_NE(joined.find("\r\nData=left right\\n\r\n"), std::string::npos) << joined;
}

TEST_F(SegmentRecombination, ArchivesSegmentFilesWhoseNamesDoNotParse) {
  const char* names[] = {"nodash.SAR", "x-3a-0-1.SAR", "x-3a-2-0.SAR", "x-zz-2-1.SAR",
                         "x-3a-2-5.SAR", "x-3a-2.SAR"};
  for (const char* name : names) ASSERT_TRUE(WriteTextFile(Inbound() + name, "[SMS-IN]\r\n"));
  RecombineSARMessages();
  EXPECT_TRUE(Files(".SAR").empty());
  EXPECT_EQ(Joined(), "");
  char archive[kQuillonPathSize] = "";
  ASSERT_TRUE(GetDatedSMSInDirectory(archive));
  for (const char* name : names) {
    const std::string base(name, strlen(name) - 4);
    EXPECT_TRUE(PathExists(std::string(archive) + base + ".SMS")) << name;
  }
}

}  // namespace
