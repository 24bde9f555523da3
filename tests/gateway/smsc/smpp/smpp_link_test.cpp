// The SMPP link without a network: the receive callback's answers to the SMS centre (stored,
// refused for redelivery, refused by accounting, receipts resolved later), segment merging
// for SMS centres that do the WAP adaptation, and the kind's submission, error classes,
// connect failures and upkeep against a scripted engine table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log/activity_logs.h"
#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/smpp/receive/smpp_receive.h"
#include "gateway/smsc/smpp/smpp_link.h"
#include "gateway/smsc/smpp/smpp_link_internal.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/gateway/smsc/smpp/scripted_smpp_engine.h"
#include "tests/gateway/smsc/whole_files.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/text_count.h"

namespace {

namespace fs = std::filesystem;


// Every file below folder (recursively) whose name starts with prefix.
std::vector<std::string> FilesWithPrefix(const std::string& folder, const std::string& prefix = "") {
  std::vector<std::string> files;
  // A missing folder counts as empty, because the iterator below throws on a path that does not
  // exist and a case that stores nothing may never create SMS-IN.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // An empty prefix matches every name; a name shorter than the prefix simply compares unequal.
    // The match is case-sensitive.
    if (name.compare(0, prefix.size(), prefix) == 0) files.push_back(entry.path().string());
  }
  return files;
}

// A data folder with TOLLAN.INI, the loaded options and the inbound entry's state.
class SmppDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    UseInboundDataFolder(dir_);
  }

  void TearDown() override {
    // The tear-down ends by uninstalling the clock: derived fixtures install one that is their own
    // member, and nothing may read it once the fixture is destroyed.
    DrainAccountingKeepAlive();
    CloseInboundEntryState();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
    InstallClock(nullptr);
  }

  // Writes the whole settings file anew and loads it. tollanExtra lands inside [TOLLAN] directly
  // before the connection's header, so it must be empty or end in a line break; it may also open a
  // section of its own, which the connection's header then ends.
  void Configure(const std::string& tollanExtra, const std::string& connectionSettings = "") {
    const std::string path = dir_.File("TOLLAN.INI");
    const std::string connection = kScriptedSmppConnection;
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nDebug=Yes\r\nModem1=" + connection + "\r\n" + tollanExtra +
                                        "[" + connection + "]\r\n" + connectionSettings));
    SMSIniSetFilename(path.c_str());
    // The path stays the same from case to case, so the text parsed earlier has to be dropped
    // before loading, or a case could run on the settings of the one before it.
    IniDropCache(path);
    LoadGatewaySettings();
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }
  // Joins every SMSIN- log found below LOGS, so a check does not depend on the rest of the file
  // name.
  std::string InLog() const { return ReadAll(FilesWithPrefix(dir_.File("LOGS"), "SMSIN-")); }
  std::string OutLog() const { return ReadAll(FilesWithPrefix(dir_.File("LOGS"), "SMSOUT-")); }

  TempDir dir_;
};

// ---- The receive callback ----------------------------------------------------------------------

class SmppLinkUnitCallback : public SmppDataFolder {
 protected:
  void SetUp() override {
    SmppDataFolder::SetUp();
    // The handler reads accountingAnswer_ when a request arrives, so a case changes the accounting
    // answer by assigning the string; the peer keeps running.
    peer_ = std::make_unique<ScriptedHttpPeer>(
        [this](const ScriptedRequest&) { return HttpAnswer(200, accountingAnswer_); });
    ASSERT_TRUE(peer_->ok());
  }

  std::string accountingAnswer_;
  // Declared after the answer so that it is destroyed first: its handler reads that string.
  std::unique_ptr<ScriptedHttpPeer> peer_;
};

TEST_F(SmppLinkUnitCallback, AnswersTheSmsCentreOnlyAfterStoring) {
  const struct {
    const char* name;
    bool accounting;                 // the accounting URL is configured
    std::string accountingAnswer;
    std::string extra;
    unsigned flags;
    const char* receiptId;
    bool inboundFolderIsFile;
    // What the callback returns for the SMS centre: 0 acknowledges the message whether or not it
    // was stored, anything else refuses it with that status.
    int expectedAnswer;
    size_t expectedFiles;  // under SMS-IN
    bool expectInLogLine;
  } cases[] = {
      {"stored and acknowledged", false, "", "", 0, "", false, 0, 1, true},
      {"not storable: system error so it comes again", false, "", "", 0, "", true, 0x08, 0, true},
      {"accounting refuses with its own code", true, "SMPPErrorCode=0x45", "", 0, "", false, 0x45,
       0, true},
      {"accounting drops: acknowledged, not stored", true, "AcceptMessage=No", "", 0, "", false, 0,
       0, true},
      {"accounting accepts", true, "", "", 0, "", false, 0, 1, true},
      {"receipt resolved later: no log line, no accounting", true, "SMPPErrorCode=0x45",
       "ResolveReceiptID=Yes", kSmsFlagIsReceipt | kSmsFlagReceiptDelivered, "M1", false, 0, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without stored messages and without an inbound log, since the checks below
    // count files and search the whole log.
    fs::remove_all(dir_.File("SMS-IN"));
    for (const std::string& log : FilesWithPrefix(dir_.File("LOGS"), "SMSIN-")) fs::remove(log);
    // The log may still be open from the case before; closing it makes the next line go to a new
    // file instead of the one just deleted.
    CloseSMSInLog();
    if (c.inboundFolderIsFile) {
      // A plain file where the folder belongs makes storing fail whatever the rights of the user
      // running the test, which removing write permission would not do for root.
      ASSERT_TRUE(WriteTextFile(dir_.File("SMS-IN"), "not a folder"));
    }
    accountingAnswer_ = c.accountingAnswer;
    // The peer's request list grows over all cases, so only the difference across this call tells
    // whether accounting was asked.
    const size_t requestsBefore = peer_->Requests().size();
    Configure(c.accounting ? "SMSAccountingURL=" + peer_->Url("/acct") + "\r\n" : "");

    const int answer = SMPPReceiveMessageCallback(kScriptedSmppConnection, "+15550001", "+15550002", 0, 0, "",
                                                  "hello", c.flags, 0, c.receiptId,
                                                  c.extra.c_str());
    EXPECT_EQ(answer, c.expectedAnswer);
    // The listing is skipped when SMS-IN is a plain file: it exists, so FilesWithPrefix would go
    // on to iterate over it, and that throws.
    const std::vector<std::string> files =
        c.inboundFolderIsFile ? std::vector<std::string>{} : FilesWithPrefix(dir_.File("SMS-IN"));
    EXPECT_EQ(files.size(), c.expectedFiles);
    if (!files.empty()) {
      EXPECT_NE(ReadTextFile(files[0]).find("ModemName=" + std::string(kScriptedSmppConnection)),
                std::string::npos);
    }
    // Refused and dropped messages are logged too; among these cases only the receipt resolved
    // later leaves no line. For that one the configured 0x45 must not come back either, which
    // shows accounting was not consulted.
    EXPECT_EQ(InLog().find("+15550001") != std::string::npos, c.expectInLogLine) << InLog();
    if (!c.expectInLogLine) {
      EXPECT_EQ(peer_->Requests().size(), requestsBefore) << "accounting called";
    }
    if (c.inboundFolderIsFile) fs::remove(dir_.File("SMS-IN"));
  }
}

TEST_F(SmppLinkUnitCallback, AccountingSeesTheLocalUserOptionsAndServiceType) {
  // The added text leaves [TOLLAN] and opens [SMPPOptions], which gives my_tag its tag number; the
  // callback then receives the option by name as SMPPOption_my_tag.
  Configure("SMSAccountingURL=" + peer_->Url("/acct") + "\r\n[SMPPOptions]\r\nmy_tag=0x1400\r\n");
  const int answer = SMPPReceiveMessageCallback(
      kScriptedSmppConnection, "+15550001", "+15550002", 0, 0, "", "hi", 0, 0, "",
      "ServiceType=WAP;RouteToLocalUser=carol;SMPPOption_my_tag=AB");
  EXPECT_EQ(answer, 0);
  ASSERT_FALSE(peer_->Requests().empty());
  // The texts are looked for in the raw request target without undoing URL encoding, which works
  // because they hold only letters and an underscore. The option's value AB is not checked.
  const std::string target = peer_->Requests().back().Target();
  EXPECT_NE(target.find("carol"), std::string::npos) << target;
  EXPECT_NE(target.find("WAP"), std::string::npos) << target;
  EXPECT_NE(target.find("my_tag"), std::string::npos) << target;
}

TEST_F(SmppLinkUnitCallback, DebugLineKeepsPeerLineBreaksOnOneLine) {
  Configure("");
  // The message holds a real CR and LF, and the log must show them as the four characters \r\n.
  // Written raw they would split one record over two lines, and the single search below would
  // fail.
  SMPPReceiveMessageCallback(kScriptedSmppConnection, "+15550001", "+15550002", 0, 8, "", "two\r\nlines",
                             0x01, 0, "", "ServiceType=X");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("inbound message:  sender=+15550001, recip=+15550002, pid=0, dcs=8, "
                     "msgFlags=1, udh=, msg=two\\r\\nlines, extraParms=ServiceType=X"),
            std::string::npos)
      << log;
}

TEST_F(SmppLinkUnitCallback, NullTextsAreEmpty) {
  Configure("");
  // All six text arguments are null here: sender, recipient, header, message, receipt id and extra
  // parameters. The message is still taken and acknowledged with 0.
  EXPECT_EQ(SMPPReceiveMessageCallback(kScriptedSmppConnection, nullptr, nullptr, 0, 0, nullptr, nullptr, 0,
                                       0, nullptr, nullptr),
            0);
}

// ---- Segment merging -------------------------------------------------------------------------

TEST(SmppLinkUnitMerge, ParsesSegmentFileNames) {
  // The group may itself contain hyphens, so the numbers are the last three fields:
  // SAR-ab-c-FF-10-10.REQ gives sequence 10, total 10, reference FF and group SAR-ab-c. The
  // reference must be hexadecimal but stays text, while total and sequence are decimal. The prefix
  // matches in either case, and the extension keeps its dot and its case.
  const struct {
    const char* name;
    bool ok;
    const char* group;
    const char* reference;
    unsigned total;
    unsigned sequence;
    const char* extension;
  } cases[] = {
      {"SAR-+15550001-1a-3-2.req", true, "SAR-+15550001", "1a", 3, 2, ".req"},
      {"SAR-ab-c-FF-10-10.REQ", true, "SAR-ab-c", "FF", 10, 10, ".REQ"},
      {"sar--7-2-1.req", true, "sar-", "7", 2, 1, ".req"},
      {"SAR-x-1a-3.req", false, "", "", 0, 0, ""},
      {"SAR-x-zz-3-1.req", false, "", "", 0, 0, ""},
      {"SAR-x-1a-3-one.req", false, "", "", 0, 0, ""},
      {"SAR-x-1a--1.req", false, "", "", 0, 0, ""},
      {"ABC-x-1a-3-1.req", false, "", "", 0, 0, ""},
      {"SAR-", false, "", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SarFileName parsed;
    ASSERT_EQ(ParseSarFileName(c.name, &parsed), c.ok);
    // For a refused name only the return value counts; what the parser left in the fields is not
    // checked.
    if (!c.ok) continue;
    EXPECT_EQ(parsed.group, c.group);
    EXPECT_EQ(parsed.reference, c.reference);
    EXPECT_EQ(parsed.total, c.total);
    EXPECT_EQ(parsed.sequence, c.sequence);
    EXPECT_EQ(parsed.extension, c.extension);
  }
}

TEST(SmppLinkUnitMerge, RemovesOnlyConcatenationElements) {
  const struct {
    // Hex with the length octet first. In 0B05040B8423F00003A80301 the 11 octets are element 05
    // with 4 octets of data (6 in all) and element 00 with 3 (5 in all). Dropping the second
    // leaves 6, so the length is rewritten to 06. When no element remains the result is empty, not
    // a header of length 00.
    const char* udh;
    const char* expected;
  } cases[] = {
      {"050003A80301", ""},                          // 8-bit reference only
      {"0608040001A80301", ""},                      // 16-bit reference (0x08)
      {"0B05040B8423F00003A80301", "0605040B8423F0"},  // ports kept
      {"0B0003A8030105040B8423F0", "0605040B8423F0"},  // order does not matter
      {"05000", ""},                                 // cut in the middle of an octet
      {"0C05040B8423F00003A80301", "0605040B8423F0"},  // length beyond the data: what is there
      {"0B05040B8423F00005A803", "0605040B8423F0"},  // element running past the header
      {"", ""},
      {"zz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.udh);
    EXPECT_EQ(RemoveConcatenationElements(c.udh), c.expected);
  }
}

// Packed GSM 7-bit hex of text behind a header of headerOctets octets.
std::string PackedGsm(const std::string& text, unsigned headerOctets) {
  // headerOctets counts the length octet as well, because the packer must start the text on the
  // next septet boundary after the whole header.
  std::vector<unsigned char> septets(kGSM7UnlimitedOutputSize);
  unsigned count = 0;
  UTF8ToGSM7(text.c_str(), septets.data(), &count);
  // Two hex digits for each octet, and 7 bits for each septet, come to less than two digits a
  // septet, so four a septet plus 16 leaves ample room for the fill bits and the terminator.
  std::vector<char> hex(4 * count + 16);
  PackSeptetsToHex(septets.data(), count, hex.data(), static_cast<unsigned>(hex.size()),
                   headerOctets);
  return hex.data();
}

std::string UnpackedText(const std::string& udh, const std::string& packed) {
  // No size is passed to the conversion, so the text has to fit these 8192 bytes; the texts used
  // here are a few dozen at most.
  std::vector<char> out(8192);
  // The header goes along because its length decides how many fill bits precede the first septet.
  GSM7ToUTF8String(udh.c_str(), packed.c_str(), out.data());
  return out.data();
}

class SmppLinkUnitMergeFiles : public SmppDataFolder {
 protected:
  void SetUp() override {
    SmppDataFolder::SetUp();
    Configure("Debug=Yes\r\n");
    // Ends in a slash because file names are appended to it directly, here and in the paths the
    // merge reports.
    folder_ = dir_.path() + "/Q/";
    fs::create_directories(folder_);
  }

  void TearDown() override {
    // Segments still claimed by the last merge are released before the base takes down the state
    // around them.
    CloseSegmentFds();
    SmppDataFolder::TearDown();
  }

  void WriteSegment(unsigned number, unsigned total, const std::string& udh,
                    const std::string& data, unsigned dcs, bool binary) {
    const std::string name = SegmentName(number, total);
    // The coding is written in hexadecimal without a prefix, so 0xF5 becomes DCS=F5.
    char dcsText[8];
    snprintf(dcsText, sizeof(dcsText), "%X", dcs);
    ASSERT_TRUE(WriteTextFile(folder_ + name, "[SMS]\r\nPhoneNumber=+15550002\r\nUDH=" + udh +
                                                  "\r\nData=" + data + "\r\nDCS=" + dcsText +
                                                  "\r\nBinary=" + (binary ? "1" : "0") +
                                                  "\r\n"));
  }

  static std::string SegmentName(unsigned number, unsigned total) {
    // Total comes before number: segment 2 of 3 is SAR-+15550001-2a-3-2.req. The reference 2a
    // differs from the A8 in the headers the tests write, so the segments are found by their
    // names, not by the reference in the header.
    return "SAR-+15550001-2a-" + std::to_string(total) + "-" + std::to_string(number) + ".req";
  }

  // Loads segment number as the pass would, then merges.
  MergeResult Merge(unsigned number, unsigned total, bool wdp = true, bool tlv = false) {
    const std::string name = SegmentName(number, total);
    // A new submission for each call, so a test that merges the same segment repeatedly starts
    // from the file's contents and not from a record an earlier merge changed.
    submission_ = std::make_unique<Submission>();
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(ClaimFile(folder_ + name, &submission_->file), FileStatus::kOk);
    LoadSMSMessage(submission_->file.Fd(), &submission_->message);
    submission_->fileName = name;
    submission_->folderPath = folder_;
    submission_->path = folder_ + name;
    // Drops the four characters of ".req"; SegmentName gives no other extension.
    submission_->localMessageId = name.substr(0, name.size() - 4);
    // The record lives inside the submission just replaced, so the pointer must be set again each
    // time.
    record_ = &submission_->message;
    // The segments an earlier merge collected are still claimed through others_; unless they are
    // let go first, this merge could not claim the same files.
    CloseSegmentFds();
    const MergeResult result = MergeSarSegments(wdp, tlv, *submission_, &others_);
    // Only the loaded segment is released here, which lets the next call claim it again. The
    // others stay held in others_ so that a test can see that they are.
    submission_->file.Close();
    return result;
  }

  void CloseSegmentFds() {
    // Destroying the entries closes their files, and with them the claims end.
    others_.clear();
  }

  // True when another thread could claim the file now.
  bool Claimable(const std::string& name) {
    // The probe's own claim ends with this local variable, so asking leaves the file free for the
    // next claimer.
    SharedFile claim;
    return ClaimFile(folder_ + name, &claim) == FileStatus::kOk;
  }

  // Outlives TearDown, which puts the system clock back.
  ManualClock manualClock_;
  std::string folder_;
  std::unique_ptr<Submission> submission_ = std::make_unique<Submission>();
  // Initialised from submission_, so it must be declared after it.
  SmsMessageRecord* record_ = &submission_->message;
  std::vector<MergedSegment> others_;
};

TEST_F(SmppLinkUnitMergeFiles, WapPushSegmentsBecomeOneMessageWithThePortsKept) {
  // The complete header except for its last octet, the segment's number: element 05 carries the
  // ports, then element 00 carries reference A8 and total 03.
  const std::string ports = "0B05040B8423F00003A803";
  WriteSegment(1, 3, ports + "01", "0102", 0xF5, true);
  WriteSegment(2, 3, ports + "02", "0304", 0xF5, true);
  WriteSegment(3, 3, ports + "03", "05", 0xF5, true);

  ASSERT_EQ(Merge(1, 3), MergeResult::kMerged);
  EXPECT_STREQ(record_->UDH, "0605040B8423F0");
  // The data follows segment order: 0102, 0304 and 05.
  EXPECT_STREQ(record_->Data, "0102030405");
  EXPECT_EQ(record_->Binary, 1u);
  // Only the segments besides the loaded one are listed, in ascending order.
  ASSERT_EQ(others_.size(), 2u);
  EXPECT_EQ(others_[0].fileName, SegmentName(2, 3));
  EXPECT_EQ(others_[1].fileName, SegmentName(3, 3));
  EXPECT_EQ(others_[1].path, folder_ + SegmentName(3, 3));
  // The merge holds the other segments: no other thread may send them meanwhile.
  EXPECT_FALSE(Claimable(SegmentName(2, 3)));
  EXPECT_FALSE(Claimable(SegmentName(3, 3)));
  CloseSegmentFds();
  EXPECT_TRUE(Claimable(SegmentName(2, 3)));
}

TEST_F(SmppLinkUnitMergeFiles, GsmSegmentsAreJoinedAsText) {
  const struct {
    const char* name;
    std::string header;  // without the concatenation element's reference/sequence
    bool udhRemains;
  } cases[] = {
      {"concatenation only: sent as text", "050003A802", false},
      {"with ports: repacked behind the remaining header", "0B05040B8423F00003A802", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header text lacks its last octet, hence the one added: 050003A802 is 5 octets, so 6 in
    // all, and the header with ports is 11, so 12 in all. 6 octets are 48 bits and need 1 fill bit
    // to reach a septet boundary; 12 are 96 bits and need 2.
    const unsigned headerOctets = static_cast<unsigned>(c.header.size() / 2 + 1);
    WriteSegment(1, 2, c.header + "01", PackedGsm("Hello ", headerOctets), 0, true);
    // The braces and the euro sign take two septets each in the GSM alphabet, so joining the texts
    // also has to carry escape sequences through.
    WriteSegment(2, 2, c.header + "02", PackedGsm("world {x} €", headerOctets), 0, true);
    ASSERT_EQ(Merge(1, 2), MergeResult::kMerged);
    if (c.udhRemains) {
      EXPECT_STREQ(record_->UDH, "0605040B8423F0");
      EXPECT_EQ(record_->Binary, 1u);
      // The remaining header is 7 octets, exactly 56 bits, so its text needs no fill bits where
      // the original needed 2. Septets merely copied over would be read out of step; equal text
      // shows they were packed anew.
      EXPECT_EQ(UnpackedText(record_->UDH, record_->Data), "Hello world {x} €");
    } else {
      EXPECT_STREQ(record_->UDH, "");
      // Without a header the data is the readable text itself, no longer hex, and the flag has to
      // say so.
      EXPECT_EQ(record_->Binary, 0u);
      EXPECT_STREQ(record_->Data, "Hello world {x} €");
    }
  }
}

TEST_F(SmppLinkUnitMergeFiles, TextSegmentsKeepTheirLineBreaks) {
  // The file holds a backslash and an n, which loading turns into a real line feed. The space at
  // the end of this segment must survive too, or the words would run together.
  WriteSegment(1, 2, "050003A80201", "first\\nline ", 0x08, false);
  WriteSegment(2, 2, "050003A80202", "second", 0x08, false);
  ASSERT_EQ(Merge(1, 2), MergeResult::kMerged);
  EXPECT_STREQ(record_->Data, "first\nline second");
  EXPECT_EQ(record_->Binary, 0u);
}

TEST_F(SmppLinkUnitMergeFiles, MissingSegmentIsWaitedForThreeMinutes) {
  ManualClock& clock = manualClock_;
  InstallClock(&clock);
  // The segment files get their time stamps from the system and not from the manual clock, so the
  // manual wall time starts at the present to keep the two comparable.
  clock.SetRealtimeNs(static_cast<int64_t>(time(nullptr)) * 1'000'000'000);
  WriteSegment(1, 3, "050003A80301", "0A", 0xF5, true);
  // Segment 2 is never written, so the merge started from segment 1 finds a gap.
  WriteSegment(3, 3, "050003A80303", "0C", 0xF5, true);

  EXPECT_EQ(Merge(1, 3), MergeResult::kWaiting);
  EXPECT_TRUE(others_.empty());
  EXPECT_TRUE(Claimable(SegmentName(3, 3))) << "a waiting merge must let go of what it claimed";

  clock.AdvanceMs(2 * 60 * 1000);
  EXPECT_EQ(Merge(1, 3), MergeResult::kWaiting);

  // Together with the first step this makes four minutes; the earlier attempt was at two, so the
  // two attempts lie on either side of the limit.
  clock.AdvanceMs(2 * 60 * 1000);
  ASSERT_EQ(Merge(1, 3), MergeResult::kMerged);
  // The parts at hand are joined without a mark for the gap, and the header is handled as in a
  // complete merge.
  EXPECT_STREQ(record_->Data, "0A0C");
  ASSERT_EQ(others_.size(), 1u);
  EXPECT_EQ(others_[0].fileName, SegmentName(3, 3));
  EXPECT_NE(DebugLog().find("RecombineSARMessages:  Stopped waiting for " + folder_ +
                            SegmentName(2, 3)),
            std::string::npos)
      << DebugLog();
}

TEST_F(SmppLinkUnitMergeFiles, LeavesOtherFilesAlone) {
  WriteSegment(1, 2, "050003A80201", "0A", 0xF5, true);
  WriteSegment(2, 2, "050003A80202", "0B", 0xF5, true);
  ASSERT_TRUE(WriteTextFile(folder_ + "plain.req", "[SMS]\r\nPhoneNumber=+1\r\nData=x\r\n"));
  const struct {
    const char* name;
    bool wdp;
    bool tlv;
  } cases[] = {{"adaptation off", false, false}, {"TLV on", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Merge(1, 2, c.wdp, c.tlv), MergeResult::kNotMerged);
    // A merge that declines leaves the loaded message as it was, so it can still go out as an
    // ordinary segment.
    EXPECT_STREQ(record_->UDH, "050003A80201");
    EXPECT_TRUE(others_.empty());
  }
  // Neither claimed nor loaded: a name that is no segment name is enough to decline, even with the
  // adaptation on.
  Submission plain;
  plain.fileName = "plain.req";
  plain.folderPath = folder_;
  plain.path = folder_ + "plain.req";
  EXPECT_EQ(MergeSarSegments(true, false, plain, &others_), MergeResult::kNotMerged);
}

// ---- The kind against a scripted engine -------------------------------------------------------

// What the scripted engine answers and what it saw. One test at a time uses it.
struct EngineScript {
  std::deque<int> submitCodes;  // answers in order; 0 once they run out
  int connectCode = 0;
  int bindCode = 0;
  int enquireCode = 0;
  bool linkUp = true;
  // With this set, a refused submission also takes the link down, so the throttle wait that
  // follows finds it broken.
  bool linkDropsDuringThrottle = false;
  std::atomic<int> submits{0};
  std::atomic<int> binds{0};
  std::atomic<int> enquires{0};
  std::atomic<int> unbinds{0};
  std::vector<int> yieldWaits;
  std::string lastPassword;
};
// The engine table holds plain function pointers with no place for a context, so the functions
// below reach the running test's script through this. It is null outside SmppLinkUnitKind, where
// none of them may be called.
EngineScript* g_kindScript = nullptr;

int KindScriptConnect(int, const char*, const char*, unsigned short) { return g_kindScript->connectCode; }
int ScriptBind(int, void*, const char*, int, int, const char*, const char* password,
               const char*) {
  // Counted before the answer is given, so refused log-ons count as well. The password is kept to
  // prove it arrived while staying out of the debug log.
  ++g_kindScript->binds;
  g_kindScript->lastPassword = password;
  return g_kindScript->bindCode;
}
int ScriptSubmit(int, void*, const char*, int, const char*, const char*, unsigned, unsigned,
                 const char*, const char*, unsigned, int, char* smscMessageId, const char*,
                 const char*) {
  // Refusals count too. With three codes of 0x58 queued, the fourth call finds the queue empty,
  // answers 0 and hands out ID4.
  ++g_kindScript->submits;
  int code = 0;
  if (!g_kindScript->submitCodes.empty()) {
    code = g_kindScript->submitCodes.front();
    g_kindScript->submitCodes.pop_front();
  }
  // An id is written only for an accepted message, and its number is the count of submissions so
  // far, so a test can tell which attempt produced it.
  if (code == 0) snprintf(smscMessageId, kSmppMessageIdSize, "ID%d", g_kindScript->submits.load());
  if (code != 0 && g_kindScript->linkDropsDuringThrottle) g_kindScript->linkUp = false;
  return code;
}
int ScriptEnquire(int, void*, const char*, int) {
  ++g_kindScript->enquires;
  return g_kindScript->enquireCode;
}
void ScriptYield(int, void*, const char*, int, int wait, int* linkFailure) {
  // Records the wait without sleeping; the time a wait needs comes from the stepping clock.
  g_kindScript->yieldWaits.push_back(wait);
  *linkFailure = g_kindScript->linkUp ? 0 : 1;
}
// Here 1 means the link is up, the reverse of the failure flag ScriptYield sets.
int ScriptLinkStatus(int, void*, const char*) { return g_kindScript->linkUp ? 1 : 0; }
int ScriptUnbind(int, void*, const char*, int) {
  ++g_kindScript->unbinds;
  return 0;
}
const char* ScriptErrorText(int code) {
  // The text stays valid until the next call on the same thread.
  static thread_local char text[40];
  snprintf(text, sizeof(text), "status 0x%X", static_cast<unsigned>(code));
  return text;
}
void KindScriptReceiveFromAsyncQ(const char*) {}

SmppEngine ScriptedKindEngine() {
  // submitMessageAsync and submitMessageWhileWaiting keep their defaults; these tests use no
  // window, so submissions go through ScriptSubmit.
  SmppEngine engine;
  engine.setReceiveMessageCallback = ScriptSetCallback;
  engine.connect = KindScriptConnect;
  engine.bind = ScriptBind;
  engine.submitMessage = ScriptSubmit;
  engine.enquireLink = ScriptEnquire;
  engine.yield = ScriptYield;
  engine.checkLinkStatus = ScriptLinkStatus;
  engine.unbind = ScriptUnbind;
  engine.errorText = ScriptErrorText;
  engine.receiveFromAsyncQ = KindScriptReceiveFromAsyncQ;
  return engine;
}

// A steady clock that moves 1 ms at every read, so waits on it end without a helper thread.
class SteppingClock final : public Clock {
 public:
  int64_t RealtimeNs() const override { return realtime_; }
  // fetch_add returns the value before the step, so the first read gives exactly one second. The
  // counter is atomic because any thread may read the clock, and mutable because reading is a
  // const operation.
  int64_t MonotonicNs() const override { return monotonic_.fetch_add(1'000'000); }
  int64_t PollSliceNs() const override { return 1000; }

 private:
  int64_t realtime_ = static_cast<int64_t>(time(nullptr)) * 1'000'000'000;
  mutable std::atomic<int64_t> monotonic_{1'000'000'000};
};

class SmppLinkUnitKind : public SmppDataFolder {
 protected:
  void SetUp() override {
    SmppDataFolder::SetUp();
    // The script is in place before the engine that depends on it, so an engine call never finds
    // the pointer null.
    g_kindScript = &script_;
    SetSmppEngineForTest(&engine_);
    InstallClock(&clock_);
  }

  void TearDown() override {
    // The link goes first, while the engine table and the script still exist, because closing it
    // may call into them.
    seat_.link.reset();
    SetSmppEngineForTest(nullptr);
    g_kindScript = nullptr;
    SmppDataFolder::TearDown();
  }

  // The seat as the frame hands it over; a transceiver, so no receiver thread starts.
  void Start(const std::string& connectionSettings) {
    Configure("", "ReceiveSingleConnection=Yes\r\nUserName=gw\r\nPassword=s3cr3t-word\r\n" +
                      connectionSettings);
    seat_.connectionNumber = 1;
    seat_.threadNumber = 1;
    seat_.connectionName = kScriptedSmppConnection;
    seat_.sectionName = kScriptedSmppConnection;
    // The limit the classification test works against: a retry count of 19 is still under it, 20
    // is not.
    seat_.retryLimit = 20;
    seat_.kind = &SmppLinkKind();
    seat_.link = SmppLinkKind().open(seat_);
    // open can leave the link empty, as RolesFollowTheThreadCounts shows, and the next line would
    // then dereference null.
    ASSERT_TRUE(seat_.link);
    seat_.link->LoadSettings();
  }

  bool Connect(std::string* failure) { return seat_.link->Connect(failure); }

  SubmitOutcome Submit() {
    auto submission = std::make_unique<Submission>();
    snprintf(submission->message.PhoneNumber, sizeof(submission->message.PhoneNumber),
             "+15550002");
    snprintf(submission->message.Data, sizeof(submission->message.Data), "hello");
    submission->fileName = "M1.REQ";
    submission->localMessageId = "M1";
    submission->senderUsed = "+15550001";
    const SubmitResult result = seat_.link->Submit(submission);
    EXPECT_FALSE(result.inFlight) << "without a window every submission is answered at once";
    return result.outcome;
  }

  EngineScript script_;
  SmppEngine engine_ = ScriptedKindEngine();
  SteppingClock clock_;
  ConnectionSeat seat_;
  std::unique_ptr<SmsMessageRecord> record_ = std::make_unique<SmsMessageRecord>();
};

TEST_F(SmppLinkUnitKind, ThrottledSubmissionsAreRepeatedUpToFiveTimes) {
  const struct {
    const char* name;
    std::string settings;
    std::deque<int> codes;
    bool linkDrops;
    int expectedSubmits;
    int expectedCode;
    // A line is written for each repetition and not for each refusal. Three throttles give 3 lines
    // and 4 submissions; five give 4 lines, because the fifth refusal is not repeated. A link lost
    // during the wait gives none, as the repetition never happens.
    size_t expectedRetryLines;
    bool expectedRestartScan;
  } cases[] = {
      {"three throttles then accepted", "SMPPThrottleErrorDelay=0\r\n", {0x58, 0x58, 0x58}, false,
       4, 0, 3, false},
      {"five throttles: the pass decides", "SMPPThrottleErrorDelay=0\r\n",
       {0x58, 0x58, 0x58, 0x58, 0x58}, false, 5, 0x58, 4, false},
      {"five throttles with restart of the queue",
       "SMPPThrottleErrorDelay=0\r\nRestartQAfterThrottleError=Yes\r\n",
       {0x58, 0x58, 0x58, 0x58, 0x58}, false, 5, 0x58, 4, true},
      {"queue full is no throttle by default", "SMPPThrottleErrorDelay=0\r\n", {0x14}, false, 1,
       0x14, 0, false},
      {"queue full throttles when asked", "SMPPThrottleErrorDelay=0\r\nThrottleForQFull=Yes\r\n",
       {0x14, 0}, false, 2, 0, 1, false},
      {"other errors end at once", "SMPPThrottleErrorDelay=0\r\n", {0x45}, false, 1, 0x45, 0,
       false},
      {"waited with the link served", "SMPPThrottleErrorDelay=2\r\n", {0x58}, false, 2, 0, 1,
       false},
      {"link lost during the wait", "SMPPThrottleErrorDelay=2\r\nRestartQAfterThrottleError=Yes\r\n",
       {0x58}, true, 1, 0x58, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's link is closed before its script is overwritten, and Start opens a new
    // one with this case's settings.
    seat_.link.reset();
    for (const std::string& log : FilesWithPrefix(dir_.File("LOGS"), "SMSOUT-")) fs::remove(log);
    CloseSMSOutLog();
    script_.submitCodes = c.codes;
    script_.submits = 0;
    script_.linkUp = true;
    script_.linkDropsDuringThrottle = c.linkDrops;
    script_.yieldWaits.clear();
    // The seat is shared by all cases, so a restart asked for by an earlier one would otherwise
    // show up here.
    seat_.restartScan = false;
    Start(c.settings);
    std::string failure;
    ASSERT_TRUE(Connect(&failure)) << failure;

    const SubmitOutcome outcome = Submit();
    EXPECT_EQ(outcome.code, c.expectedCode);
    EXPECT_EQ(script_.submits.load(), c.expectedSubmits);
    EXPECT_EQ(CountOf(OutLog(), "Retry Pending - "), c.expectedRetryLines) << OutLog();
    EXPECT_EQ(seat_.restartScan, c.expectedRestartScan);
    if (c.expectedCode == 0) {
      // The flag is not reset between cases, so an accepted message after a failed case also shows
      // that reconnecting or sending clears it.
      EXPECT_FALSE(seat_.linkFailure);
      // In the first case this is ID4, the id from the accepted fourth attempt.
      EXPECT_EQ(outcome.smscMessageId, "ID" + std::to_string(c.expectedSubmits));
    } else {
      // Even a refusal of the message alone, such as 0x45, raises the flag. It is provisional
      // until CheckAfterFile(true) asks the SMS centre.
      EXPECT_TRUE(seat_.linkFailure) << "the after-file enquire_link decides the link";
      EXPECT_EQ(outcome.errorText, ScriptErrorText(c.expectedCode));
    }
    if (c.expectedRetryLines > 0) {
      EXPECT_NE(OutLog().find("Retry Pending - status 0x" +
                              std::string(c.codes.front() == 0x14 ? "14" : "58") + " -- " +
                              kScriptedSmppConnection),
                std::string::npos)
          << OutLog();
    }
    if (c.settings.find("Delay=2") != std::string::npos) {
      EXPECT_FALSE(script_.yieldWaits.empty()) << "the throttle wait serves the link";
    }
  }
}

TEST_F(SmppLinkUnitKind, FailuresAreClassifiedByTheSmppRules) {
  Start("SMPPRejectErrorCodes=0x45\r\nSMPPQFullErrorCodes=0x61\r\n");
  const std::string path = dir_.File("M1.REQ");
  ASSERT_TRUE(WriteTextFile(path, "[SMS]\r\nPhoneNumber=+1\r\n"));
  SharedFile file;
  // The classification takes the descriptor of the message's file, so a real claimed file is
  // supplied.
  ASSERT_EQ(ClaimFile(path, &file), FileStatus::kOk);
  const struct {
    int code;
    // The retries already made. For 0x08 the limit of 20 rejects at 20 itself, while throttling
    // and a full queue are retried even at 30.
    int retryCount;
    FailureDecision expected;
    bool queueFull;
  } cases[] = {
      {0x58, 30, FailureDecision::kRetry, false},  // throttled: the limit does not apply
      {0x14, 30, FailureDecision::kRetry, true},
      {0x61, 30, FailureDecision::kRetry, true},   // listed as queue full
      {0x0B, 0, FailureDecision::kReject, false},
      {0x0A, 0, FailureDecision::kReject, false},
      {0x66, 0, FailureDecision::kReject, false},
      {0x45, 0, FailureDecision::kReject, false},  // listed for rejection
      {0x08, 0, FailureDecision::kRetry, false},
      {0x08, 19, FailureDecision::kRetry, false},
      {0x08, 20, FailureDecision::kReject, false},  // over the retry limit
      {kSmppTimeout, 0, FailureDecision::kRetry, false},
      {kSmppLinkBroken, 0, FailureDecision::kRetry, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " retry " << c.retryCount);
    SmsMessageRecord& record = *record_;
    record.RetryCount = c.retryCount;
    // The rules come from the seat, so they include the two code lists given to Start: 0x45 is
    // rejected on its first failure and 0x61 counts as a full queue only because of them.
    const OutcomeRules rules = SeatOutcomeRules(seat_);
    EXPECT_EQ(rules.classify(rules, record, c.code, file.Fd()), c.expected);
    EXPECT_EQ(rules.isQueueFull(rules, c.code), c.queueFull);
  }
}

TEST_F(SmppLinkUnitKind, ConnectFailuresGiveTheirTexts) {
  const struct {
    const char* name;
    int connectCode;
    int bindCode;
    // In SenderPort the number after the colon is the remote port: 0:2800 makes the link go to
    // 2800 instead of 2775.
    std::string settings;
    bool withEngine;
    std::string expected;
  } cases[] = {
      {"engine missing", 0, 0, "", false,
       "SMPP Failure -- Support DLL PONDREL.DLL did not initialize"},
      {"no TCP connection", -1, 0, "", true,
       "SMPP Failure -- Unable to connect to SMPP server at 127.0.0.1:2775"},
      {"remote port from SenderPort", -1, 0, "SenderPort=0:2800\r\n", true,
       "SMPP Failure -- Unable to connect to SMPP server at 127.0.0.1:2800"},
      {"log-on refused", 0, 0x0E, "", true,
       "SMPP Failure -- Unable to login to SMPP server with specified parameters:  status 0xE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seat_.link.reset();
    SmppEngine missing;
    // An engine table with no function filled in stands for a library that did not load.
    SetSmppEngineForTest(c.withEngine ? &engine_ : &missing);
    script_.connectCode = c.connectCode;
    script_.bindCode = c.bindCode;
    script_.unbinds = 0;
    Start(c.settings);
    std::string failure;
    EXPECT_FALSE(Connect(&failure));
    EXPECT_EQ(failure, c.expected);
    // Even after a refused log-on, where the connection itself had succeeded, disconnecting must
    // not send an unbind.
    seat_.link->Disconnect();
    EXPECT_EQ(script_.unbinds.load(), 0) << "no unbind without a log-on";
  }
  // Set by the last case, whose connection succeeds and so reaches the log-on. The debug log is
  // not cleared between cases, so the search below covers all four.
  EXPECT_EQ(script_.lastPassword, "s3cr3t-word");
  EXPECT_EQ(DebugLog().find("s3cr3t-word"), std::string::npos);
}

TEST_F(SmppLinkUnitKind, UpkeepFollowsTheLinkAndTheKeepAlive) {
  script_.connectCode = 0;
  script_.bindCode = 0;
  Start("KeepAlive=2\r\n");
  std::string failure;
  ASSERT_TRUE(Connect(&failure)) << failure;

  // A failed message: the enquire_link decides the link.
  script_.enquireCode = kSmppTimeout;
  seat_.link->CheckAfterFile(true);
  EXPECT_TRUE(seat_.linkFailure);
  script_.enquireCode = 0;
  seat_.link->CheckAfterFile(true);
  EXPECT_FALSE(seat_.linkFailure);

  // Idle pass right after an exchange: the yield may wait.
  script_.yieldWaits.clear();
  // The argument is the number of messages the pass handled. With none, the yield gets a wait of
  // 1; with three it gets 0, so the next pass starts without delay.
  seat_.link->EndOfPass(0);
  ASSERT_EQ(script_.yieldWaits.size(), 1u);
  EXPECT_EQ(script_.yieldWaits[0], 1);
  // A pass that sent something does not wait.
  seat_.link->EndOfPass(3);
  EXPECT_EQ(script_.yieldWaits.back(), 0);

  // Keep-alive: after more than 2 s without exchange an enquire_link goes out.
  const int enquiresBefore = script_.enquires.load();
  for (int i = 0; i < 2100; ++i) MonotonicMs();  // the stepping clock moves 1 ms per read
  // With false there was no failed message, so only the keep-alive can cause the enquire_link. The
  // reads above moved the clock 2100 ms, past the 2000 ms of KeepAlive=2.
  seat_.link->CheckAfterFile(false);
  EXPECT_EQ(script_.enquires.load(), enquiresBefore + 1);
  EXPECT_FALSE(seat_.linkFailure);

  // A broken link stops the pass's upkeep before the yield.
  script_.linkUp = false;
  // Emptied first, so that an empty list afterwards proves this pass did not yield.
  script_.yieldWaits.clear();
  seat_.link->EndOfPass(0);
  EXPECT_TRUE(seat_.linkFailure);
  EXPECT_TRUE(script_.yieldWaits.empty());

  seat_.link->Disconnect();
  // The log-on had succeeded, so disconnecting unbinds once even though the link is marked broken.
  EXPECT_EQ(script_.unbinds.load(), 1);
}

// The engine may still call the socket up when the SMS centre has stopped answering: a
// failure the after-file enquire_link confirmed stands at the end of the pass, so the link is
// closed and opened again instead of resending into silence.
TEST_F(SmppLinkUnitKind, ConfirmedLinkFailureStandsAtTheEndOfThePass) {
  const struct {
    const char* name;
    std::string settings;
    int enquireAtTheEnd;  // the answer to an enquire_link at the end of the pass
    bool expectedFailure;
  } cases[] = {
      {"keep-alive off: no second question", "KeepAlive=0\r\n", 0, true},
      {"keep-alive on, still no answer", "KeepAlive=30\r\n", kSmppTimeout, true},
      {"keep-alive on, the centre answers again", "KeepAlive=30\r\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seat_.link.reset();
    // The engine reports the link as up in every case, so its status alone can never explain a
    // failure found below.
    script_.linkUp = true;
    Start(c.settings);
    std::string failure;
    ASSERT_TRUE(Connect(&failure)) << failure;

    // A submission without an answer, then the after-file check's enquire_link the same.
    seat_.linkFailure = true;
    script_.enquireCode = kSmppTimeout;
    seat_.link->CheckAfterFile(true);
    ASSERT_TRUE(seat_.linkFailure);

    // This answer matters only if EndOfPass asks again. With keep-alive off it would be a good
    // one, so the failure still standing shows that no question was sent.
    script_.enquireCode = c.enquireAtTheEnd;
    script_.yieldWaits.clear();
    seat_.link->EndOfPass(0);
    EXPECT_EQ(seat_.linkFailure, c.expectedFailure);
    // Yielding and failure exclude each other: the yield happens only where the centre answered
    // again.
    EXPECT_EQ(script_.yieldWaits.empty(), c.expectedFailure)
        << "a link found down is not served any more";
  }
}

TEST_F(SmppLinkUnitKind, RolesFollowTheThreadCounts) {
  const struct {
    const char* settings;
    // The counts are compared one by one, not added up: with 1 transmitter and 3 receivers, thread
    // 4 is beyond both and does not start, though the sum is 4. Thread 2 is beyond the
    // transmitters but within the receivers, so it only receives; with 2 transmitters the same
    // thread sends.
    unsigned thread;
    bool starts;
    bool receiveOnly;
  } cases[] = {
      {"TransmitterCount=1\r\nReceiverCount=3\r\nReceiveSingleConnection=No\r\n", 4, false,
       false},
      {"TransmitterCount=1\r\nReceiverCount=3\r\nReceiveSingleConnection=No\r\n", 2, true, true},
      {"TransmitterCount=2\r\nReceiverCount=1\r\nReceiveSingleConnection=No\r\n", 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings << " thread " << c.thread);
    Configure("", c.settings);
    // A seat of its own for each case, since Start fixes the thread number at 1 and insists on a
    // link.
    ConnectionSeat seat;
    seat.connectionNumber = 1;
    seat.threadNumber = c.thread;
    seat.connectionName = kScriptedSmppConnection;
    seat.sectionName = kScriptedSmppConnection;
    seat.kind = &SmppLinkKind();
    seat.link = SmppLinkKind().open(seat);
    EXPECT_EQ(seat.link != nullptr, c.starts);
    if (!c.starts) {
      // The log gathers the lines of all cases, so this check means something only because the
      // refused case runs first.
      EXPECT_NE(DebugLog().find("Stopping transmitter"), std::string::npos);
      continue;
    }
    EXPECT_EQ(seat.receiveOnly, c.receiveOnly);
    // The link works on the seat it was opened with, so it is closed while the seat is still
    // whole.
    seat.link.reset();
  }
}

}  // namespace
