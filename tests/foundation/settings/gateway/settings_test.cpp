// Loading the gateway options and the web interface's address lists from the settings files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "platform/files/files.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Gives each test its own data folder, empty settings files and a clock that moves only when told
// to. Tests write a file through the Write helpers, then call Load for options or one of the two
// list helpers for address lists. The options and lists are state of the whole process, so they
// are cleared both before and after each test.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    // Keeps a value inherited from the environment of the test run out of the folder choice.
    unsetenv("SARVO_PRIVATE_DIR");
    // Comes after the variables are set and before PrivateDataDirectory is asked for below, so
    // that the path is worked out for this test's folder.
    ResetDataDirectoriesForTest();
    InstallClock(&clock_);
    tollan_ = dir_.File("TOLLAN.INI");
    orlix_ = dir_.File("ORLIX.INI");
    sharedVolume_ = PrivateDataDirectory() + "SHAREDVOLUME.INI";
    WriteTextFile(tollan_, "");
    WriteTextFile(orlix_, "");
    SMSIniSetFilename(tollan_.c_str());
    ORLIXIniSetFilename(orlix_.c_str());
    PublishGatewayOptions(nullptr);
    FreeAddressLists();
  }

  void TearDown() override {
    FreeAddressLists();
    PublishGatewayOptions(nullptr);
    // The clock is a member of the fixture, so the installed pointer must go before the fixture is
    // destroyed.
    InstallClock(nullptr);
  }

  // Rewrites a settings file so that the next read sees it at once.
  void Write(const std::string& path, const std::string& text) {
    // A gtest ASSERT returns from the function it stands in, which is why this helper returns
    // void. It ends this helper only, not the calling test.
    ASSERT_TRUE(WriteTextFile(path, text));
    char ignored[4];
    CachedIniGetProfileString(nullptr, nullptr, "", ignored, sizeof(ignored), path.c_str());
    // No time passes on the manual clock by itself, so without this step two writes would fall at
    // the same instant.
    clock_.AdvanceMs(200);
  }
  void WriteTollan(const std::string& text) { Write(tollan_, text); }
  void WriteOrlix(const std::string& text) { Write(orlix_, text); }
  void WriteSharedVolume(const std::string& text) { Write(sharedVolume_, text); }

  // The returned pointer shares ownership of the published options. A later Load publishes another
  // object and leaves this one as it was, so a test can compare the two.
  GatewayOptionsPtr Load() {
    LoadGatewaySettings();
    return GatewayOptionsSnapshot();
  }

  // A list load that finds no change returns without waiting on the clock.
  bool FinishesWithoutWaiting(void (*load)()) {
    // The load runs on a thread of its own because, if it does wait, it waits on the manual clock,
    // and only this thread moves that.
    auto done = std::async(std::launch::async, load);
    // These 10 seconds are real time. A load that returns at once ends the wait at once, so the
    // limit is only used up on failure.
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    // The future from std::async blocks in its destructor until the load ends. Returning false
    // without moving the clock first would hang the test there.
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      clock_.AdvanceMs(1000);  // let the unexpected wait end
    }
    return false;
  }

  // A list load that finds a change publishes the new list, then waits 2000 ms on the clock.
  void ReloadWithWait(void (*load)(), AddressList (*get)()) {
    // Holding the old list keeps its memory in use, so the new list cannot land at the same
    // address and pass for the old one.
    const AddressList before = get();
    auto done = std::async(std::launch::async, load);
    // The clock stands still during this loop, so the list has to be published before the loader's
    // wait and not after it. The tries add up to at least 10 seconds of real time.
    for (int i = 0; i < 10000 && get() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(get(), before) << "no new list was published";
    int64_t advancedMs = 0;
    while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      // A wait of 2000 ms takes at least 20 of these steps. The clock may run on a little before
      // the loader's thread is seen to be finished, so the check below sets a lower bound and no
      // exact figure.
      clock_.AdvanceMs(100);
      advancedMs += 100;
      ASSERT_LT(advancedMs, 60000) << "the reload never returned";
    }
    EXPECT_GE(advancedMs, 2000) << "the reload did not wait its 2000 ms";
  }

  TempDir dir_;
  ManualClock clock_;
  std::string tollan_;
  std::string orlix_;
  // Unlike the other two files, this one is not created by SetUp; it exists once WriteSharedVolume
  // has run.
  std::string sharedVolume_;
};

// ---- Options -------------------------------------------------------------------------------

struct OptionCase {
  const char* name;
  const char* tollan;        // [TOLLAN] body
  const char* orlix;         // [ORLIX] body
  const char* sharedVolume;  // [SharedVolume] body, null = no file
  // Gets the options loaded from the three bodies and checks the fields the row is about; other
  // fields go unchecked.
  std::function<void(const GatewayOptions&)> check;
};

// The rows run in order within one test and one fixture, so a row may not rely on what an earlier
// row wrote.
const OptionCase kOptionCases[] = {
    {"Defaults", "", "", nullptr,
     [](const GatewayOptions& o) {
       EXPECT_FALSE(o.debug);
       EXPECT_EQ(o.debugMaxSize, 512u);
       EXPECT_EQ(o.maxRingToneFragmentCount, 6u);
       EXPECT_TRUE(o.repeatUDHAllSegments);
       EXPECT_EQ(o.maxSMSSegmentLengthText, 160u);
       EXPECT_EQ(o.maxSMSSegmentLengthBinary, 140u);
       EXPECT_EQ(o.pushDCS, 0xF5);
       EXPECT_EQ(o.pushPID, 0x00);
       EXPECT_EQ(o.maxQDirEntries, 10000u);
       EXPECT_TRUE(o.useRouteCache);
       EXPECT_TRUE(o.useRouteCacheOnSubmit);
       EXPECT_TRUE(o.accountingPreAuthEnabled && o.accountingSmsSendEnabled &&
                   o.accountingSmsInEnabled && o.accountingSmsOutEnabled);
       // A limit of -1 stands for no limit; the row on a limit of zero shows 0 being turned into
       // the same value.
       EXPECT_EQ(o.defaultMsgLimitPerDay, -1);
       EXPECT_EQ(o.defaultMsgLimitPerMonth, -1);
       EXPECT_EQ(o.ipModemMaxBytes, 1u);
       EXPECT_EQ(o.modemAppCheckInterval, 600u);
       EXPECT_TRUE(o.nokia3510Compatible);
       EXPECT_TRUE(o.emailAutoSmil);
       EXPECT_EQ(o.messageIDPrefix, "");
     }},
    {"SegmentLengthsBelow40GiveTheStandard",
     "MaxSMSSegmentLengthText=39\r\nMaxSMSSegmentLengthBinary=39\r\n", "", nullptr,
     [](const GatewayOptions& o) {
       // 39 is replaced by the standard length and not raised to 40, so the result jumps from 160
       // at 39 down to 40 at 40.
       EXPECT_EQ(o.maxSMSSegmentLengthText, 160u);
       EXPECT_EQ(o.maxSMSSegmentLengthBinary, 140u);
     }},
    {"SegmentLengthsOf40AreKept",
     "MaxSMSSegmentLengthText=40\r\nMaxSMSSegmentLengthBinary=40\r\n", "", nullptr,
     [](const GatewayOptions& o) {
       EXPECT_EQ(o.maxSMSSegmentLengthText, 40u);
       EXPECT_EQ(o.maxSMSSegmentLengthBinary, 40u);
     }},
    {"EmptyPushDCSReadsBinaryDCS", "PushDCS=\r\nBinaryDCS=04\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_EQ(o.pushDCS, 0x04); }},
    {"AbsentPushDCSIsF5", "BinaryDCS=04\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_EQ(o.pushDCS, 0xF5); }},
    {"PushDCSNotHexIsF5", "PushDCS=G1\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_EQ(o.pushDCS, 0xF5); }},
    {"HexBytesTakeOneOrTwoLeadingDigits", "PushDCS=F\r\nPushPID=7fz\r\nLongTextDCS=123\r\n", "",
     nullptr,
     [](const GatewayOptions& o) {
       // At most two digits are read, and reading stops at the first character that is not one:
       // "F" gives 0F, "7fz" gives 7F and "123" gives 12.
       EXPECT_EQ(o.pushDCS, 0x0F);
       EXPECT_EQ(o.pushPID, 0x7F);
       EXPECT_EQ(o.longTextDCS, 0x12);
     }},
    {"LimitCallbacksWithUrlTurnOthersOff",
     "SMSAccountingURL=http://127.0.0.1:1/acct\r\nSmsAccountingLimitCallbacks=SmsIn\r\n", "",
     nullptr,
     [](const GatewayOptions& o) {
       // With a URL set, the list names the callbacks that stay on. Only SmsIn is named, so the
       // other three go off.
       EXPECT_EQ(o.smsAccountingURL, "http://127.0.0.1:1/acct");
       EXPECT_FALSE(o.accountingPreAuthEnabled);
       EXPECT_FALSE(o.accountingSmsSendEnabled);
       EXPECT_TRUE(o.accountingSmsInEnabled);
       EXPECT_FALSE(o.accountingSmsOutEnabled);
     }},
    {"LimitCallbacksIgnoreCase",
     "SMSAccountingURL=http://127.0.0.1:1/\r\nSmsAccountingLimitCallbacks=preauth,SMSOUT\r\n", "",
     nullptr,
     [](const GatewayOptions& o) {
       EXPECT_TRUE(o.accountingPreAuthEnabled);
       EXPECT_FALSE(o.accountingSmsSendEnabled);
       EXPECT_FALSE(o.accountingSmsInEnabled);
       EXPECT_TRUE(o.accountingSmsOutEnabled);
     }},
    {"LimitCallbacksWithoutUrlLimitNothing", "SmsAccountingLimitCallbacks=SmsIn\r\n", "", nullptr,
     [](const GatewayOptions& o) {
       // The same list without a URL has no effect, and all four keep their default of on.
       EXPECT_TRUE(o.accountingPreAuthEnabled && o.accountingSmsSendEnabled &&
                   o.accountingSmsInEnabled && o.accountingSmsOutEnabled);
     }},
    {"MessageLimitZeroMeansNone", "DefaultMsgLimitPerDay=0\r\nDefaultMsgLimitPerMonth=250\r\n", "",
     nullptr,
     [](const GatewayOptions& o) {
       EXPECT_EQ(o.defaultMsgLimitPerDay, -1);
       EXPECT_EQ(o.defaultMsgLimitPerMonth, 250);
     }},
    {"DebugMaxSizeZeroTurnsRotationOff", "DebugMaxSize=0\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_EQ(o.debugMaxSize, 0u); }},
    {"ZeroMeansTheDefaultWhereSaid",
     "MaxRingToneFragmentCount=0\r\nMaxQDirEntries=0\r\nIPModemMaxBytes=0\r\n"
     "ModemMaxBytesPerSend=0\r\nModemAppCheckInterval=0\r\n",
     "", nullptr,
     [](const GatewayOptions& o) {
       // For these five keys zero is the same as absent. That is not a general rule: DebugMaxSize
       // in the row above keeps its zero.
       EXPECT_EQ(o.maxRingToneFragmentCount, 6u);
       EXPECT_EQ(o.maxQDirEntries, 10000u);
       EXPECT_EQ(o.ipModemMaxBytes, 1u);
       EXPECT_EQ(o.modemMaxBytesPerSend, 1u);
       EXPECT_EQ(o.modemAppCheckInterval, 600u);
     }},
    {"NumbersTakeTheLeadingDigits",
     "MessageThrottleDelay=25ms\r\nModemSendDelay=x5\r\nUserQueueThreshold=99999999999\r\n"
     "DefaultCodePage=\r\n",
     "", nullptr,
     [](const GatewayOptions& o) {
       // "25ms" gives 25, "x5" has no leading digit and gives 0, and an empty value gives 0 too.
       EXPECT_EQ(o.messageThrottleDelay, 25u);
       EXPECT_EQ(o.modemSendDelay, 0u);
       EXPECT_EQ(o.userQueueThreshold, 4294967295u);  // held at the largest value
       EXPECT_EQ(o.defaultCodePage, 0u);
     }},
    {"YesNoTexts",
     "Debug2=yes\r\nDebug3=1\r\nNoDebugProtocol=TRUE\r\nDebugAsyncSMPP=on\r\n"
     "RepeatUDHAllSegments=\r\nRemoveTrailingSpaces=No\r\nFlushOutLog=x\r\n",
     "", nullptr,
     [](const GatewayOptions& o) {
       // Yes, 1, true and on all count as yes in the letter cases tried here; any other text, such
       // as the x given to FlushOutLog, counts as no.
       EXPECT_TRUE(o.debug2);
       EXPECT_TRUE(o.debug3);
       EXPECT_TRUE(o.noDebugProtocol);
       EXPECT_TRUE(o.debugAsyncSMPP);
       EXPECT_FALSE(o.repeatUDHAllSegments);  // present but empty is No, not the default
       EXPECT_FALSE(o.removeTrailingSpaces);
       EXPECT_FALSE(o.flushOutLog);
     }},
    {"RouteCacheOnSubmitFollowsRouteCache", "UseRouteCache=No\r\n", "", nullptr,
     [](const GatewayOptions& o) {
       EXPECT_FALSE(o.useRouteCache);
       // This option takes its default from the value loaded for UseRouteCache, so that key has to
       // be settled first.
       EXPECT_FALSE(o.useRouteCacheOnSubmit);
     }},
    {"RouteCacheOnSubmitOwnValue", "UseRouteCache=No\r\nUseRouteCacheOnSubmit=Yes\r\n", "",
     nullptr, [](const GatewayOptions& o) { EXPECT_TRUE(o.useRouteCacheOnSubmit); }},
    {"QueueCacheOn", "UseQCache=Yes\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_TRUE(o.useQCache); }},
    {"QueueCacheOff", "UseQCache=No\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_FALSE(o.useQCache); }},
    {"SmilDurationsDefault", "", "", nullptr,
     [](const GatewayOptions& o) {
       EXPECT_EQ(o.emailAutoSmilParDurText, "<par dur=\"3s\">");
       EXPECT_EQ(o.emailAutoSmilParDurImage, "<par dur=\"5s\">");
       EXPECT_EQ(o.emailAutoSmilParDurVideo, "<par dur=\"11s\">");
     }},
    {"SmilDurationsFallBackToTheCommonKey", "",
     "EMailAutoSmilParDur=7s\r\nEMailAutoSmilParDurImage=2s\r\nEMailAutoSmilParDurVideo=\r\n",
     nullptr,
     [](const GatewayOptions& o) {
       // The text key is absent and the video key is empty, and both fall back to the common 7s;
       // only the image key has a value of its own. An empty value thus acts as absent here,
       // unlike RepeatUDHAllSegments above.
       EXPECT_EQ(o.emailAutoSmilParDurText, "<par dur=\"7s\">");
       EXPECT_EQ(o.emailAutoSmilParDurImage, "<par dur=\"2s\">");
       EXPECT_EQ(o.emailAutoSmilParDurVideo, "<par dur=\"7s\">");
     }},
    {"OrlixOptions", "",
     "DebugConsole=Yes\r\nNokia3510Compatible=No\r\nMMSNotificationHeaderMaxSize=300\r\n"
     "EMailAutoSmil=No\r\nEMailAutoSmilHeader=<smil>\\r\\n<head>\r\n",
     nullptr,
     [](const GatewayOptions& o) {
       EXPECT_TRUE(o.debugConsole);
       EXPECT_FALSE(o.nokia3510Compatible);
       EXPECT_EQ(o.mmsNotificationHeaderMaxSize, 300u);
       EXPECT_FALSE(o.emailAutoSmil);
       // The file holds a backslash and a letter for each of the two characters; the loader turns
       // them into a real carriage return and line feed.
       EXPECT_EQ(o.emailAutoSmilHeader, "<smil>\r\n<head>");
     }},
    {"OrlixKeysAreNotReadFromTollan", "DebugConsole=Yes\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_FALSE(o.debugConsole); }},
    {"MessageIDPrefixFromSharedVolumeFirst", "MessageIDPrefix=TL\r\n", "", "MessageIDPrefix=SV\r\n",
     [](const GatewayOptions& o) { EXPECT_EQ(o.messageIDPrefix, "SV"); }},
    {"MessageIDPrefixFromTollanWhenSharedVolumeEmpty", "MessageIDPrefix=TL\r\n", "",
     "MessageIDPrefix=\r\n", [](const GatewayOptions& o) { EXPECT_EQ(o.messageIDPrefix, "TL"); }},
    {"MessageIDPrefixAtMost99Characters",
     "MessageIDPrefix="
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n",
     "", nullptr,
     [](const GatewayOptions& o) { EXPECT_EQ(o.messageIDPrefix, std::string(99, 'a')); }},
    {"MessageIDPrefixNeverLeavesTheQueueFolder", "MessageIDPrefix=../x\\y:z\r\n", "", nullptr,
     [](const GatewayOptions& o) { EXPECT_EQ(o.messageIDPrefix, "..-x-y-z"); }},
};

TEST_F(Settings, OptionTable) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.name);
    WriteTollan(std::string("[TOLLAN]\r\n") + c.tollan);
    WriteOrlix(std::string("[ORLIX]\r\n") + c.orlix);
    // A null body writes an empty file, which also clears what an earlier row put there. Otherwise
    // the prefix SV would carry over into the rows after it.
    WriteSharedVolume(c.sharedVolume != nullptr ? std::string("[SharedVolume]\r\n") + c.sharedVolume
                                                : std::string());
    // The temporary pointer from Load lives until the end of this statement, so the reference
    // handed to the check stays valid throughout it.
    c.check(*Load());
  }
}

TEST_F(Settings, RemovedKeyReturnsToItsDefault) {
  WriteTollan("[TOLLAN]\r\nMaxSMSSegmentLengthText=50\r\nRepeatUDHAllSegments=No\r\n"
              "MessageIDPrefix=P\r\nDefaultMsgLimitPerDay=10\r\n");
  WriteOrlix("[ORLIX]\r\nEMailAutoSmilParDur=9s\r\n");
  GatewayOptionsPtr first = Load();
  EXPECT_EQ(first->maxSMSSegmentLengthText, 50u);
  EXPECT_FALSE(first->repeatUDHAllSegments);

  // The section stays while its keys go. A loader that started from the previous options would
  // still report 50 here, where 160 is expected.
  WriteTollan("[TOLLAN]\r\n");
  WriteOrlix("[ORLIX]\r\n");
  GatewayOptionsPtr second = Load();
  EXPECT_EQ(second->maxSMSSegmentLengthText, 160u);
  EXPECT_TRUE(second->repeatUDHAllSegments);
  EXPECT_EQ(second->messageIDPrefix, "");
  EXPECT_EQ(second->defaultMsgLimitPerDay, -1);
  EXPECT_EQ(second->emailAutoSmilParDurText, "<par dur=\"3s\">");
  // Work that took the first snapshot keeps its values.
  EXPECT_EQ(first->maxSMSSegmentLengthText, 50u);
  EXPECT_EQ(first->messageIDPrefix, "P");
}

TEST_F(Settings, QueueFolderWithBackslashesAndItsCacheDefault) {
  WriteTollan("[TOLLAN]\r\nQDir=\\srv\\spool\r\n");
  char folder[kQuillonPathSize] = "";
  ASSERT_TRUE(GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr));
  EXPECT_STREQ(folder, "/srv/spool/");
  // Without a "UseQCache" key the file system of the queue folder decides.
  EXPECT_EQ(Load()->useQCache, IsNetworkFileSystem("/srv/spool/"));
  WriteTollan("[TOLLAN]\r\n");
  // Without QDir the queue folder is Q under the data folder, and the decision is made again for
  // that folder.
  EXPECT_EQ(Load()->useQCache, IsNetworkFileSystem(dir_.File("Q/")));
}

TEST_F(Settings, StartupOnlyOptionSurvivesReloads) {
  WriteTollan("[TOLLAN]\r\nSDKLinkEnabled=No\r\n");
  SetStartupOnlyOptions(true);
  // The file says No, yet the value set at startup wins. The second load shows that it is not used
  // up by the first.
  EXPECT_TRUE(Load()->sdkLinkEnabled);
  EXPECT_TRUE(Load()->sdkLinkEnabled);
}

// The writer alternates two settings that belong together while a second thread keeps taking
// snapshots. The header of a's goes with size 1 and the header of b's with size 2, so a mixture of
// two loads can be recognised.
TEST_F(Settings, ReadersSeeWholeSnapshotsDuringReloads) {
  const std::string a(400, 'a');
  const std::string b(400, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      GatewayOptionsPtr o = GatewayOptionsSnapshot();
      // The reference stays valid because o holds the snapshot for the whole pass, even if a newer
      // one is published meanwhile.
      const std::string& h = o->emailAutoSmilHeader;
      const bool whole = h.empty() || h == a || h == b;
      // Counts a header that is neither text in full, and a pair that does not match: header a
      // with size 2 gives true != false. The empty header is allowed because the reader may run
      // before the first load, and it must then not come with size 1.
      if (!whole || (h == a) != (o->mmsNotificationHeaderMaxSize == 1)) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) {
    const bool first = i % 2 == 0;
    WriteOrlix("[ORLIX]\r\nEMailAutoSmilHeader=" + (first ? a : b) +
               "\r\nMMSNotificationHeaderMaxSize=" + (first ? "1" : "2") + "\r\n");
    LoadGatewaySettings();
  }
  stop = true;
  // The reader uses a, b and the two atomics by reference, so it must end before they go out of
  // scope and before the count is final.
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// ---- Address lists --------------------------------------------------------------------------

TEST_F(Settings, AllowedListLoadsUpToTheFirstEmptyEntry) {
  WriteTollan("[IPRestrictions]\r\nAllowed1=10.0.0.1\r\nAllowed2=10.0.0.*\r\n"
              "Allowed3=192.0.2.7\r\nAllowed5=after-the-gap\r\n");
  // Writing the file changes nothing by itself; the list appears only after a load.
  EXPECT_EQ(GetAllowedList(), nullptr);
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  AddressList list = GetAllowedList();
  ASSERT_NE(list, nullptr);
  // Allowed4 is missing, so reading ends there and Allowed5 is never reached. The entry with the
  // star is kept as text.
  EXPECT_EQ(*list, (std::vector<std::string>{"10.0.0.1", "10.0.0.*", "192.0.2.7"}));
  EXPECT_EQ(GetBlockedList(), nullptr);  // the other list is separate
}

TEST_F(Settings, RemovingTheSecondOfThreeEntriesLeavesOne) {
  WriteTollan("[IPRestrictions]\r\nAllowed1=a\r\nAllowed2=b\r\nAllowed3=c\r\n");
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  AddressList old = GetAllowedList();
  WriteTollan("[IPRestrictions]\r\nAllowed1=a\r\nAllowed3=c\r\n");
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  // Allowed3 is still in the file, but the gap at 2 ends the list after a.
  EXPECT_EQ(*GetAllowedList(), std::vector<std::string>{"a"});
  // A reader still holding the old list keeps it whole.
  EXPECT_EQ(*old, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Settings, UnchangedSectionIsNotReloaded) {
  WriteTollan("[IPRestrictions]\r\nAllowed1=a\r\nAllowed2=b\r\nBlocked1=x\r\n");
  // Both lists are loaded first, so that the later calls have something to compare with; each
  // loader tracks only its own entries.
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  ReloadWithWait(LoadBlockedList, GetBlockedList);
  AddressList allowed = GetAllowedList();
  AddressList blocked = GetBlockedList();
  // The file changes in its text and key order but not in any entry, so a comparison of raw
  // section text would wrongly see a change.
  WriteTollan("[IPRestrictions]\r\n; comment\r\nBlocked1=x\r\nAllowed1=a\r\nAllowed2=b\r\n");
  EXPECT_TRUE(FinishesWithoutWaiting(LoadAllowedList));
  EXPECT_TRUE(FinishesWithoutWaiting(LoadBlockedList));
  // Compares pointers: the same list object must still be published, not an equal copy.
  EXPECT_EQ(GetAllowedList(), allowed);
  EXPECT_EQ(GetBlockedList(), blocked);
}

size_t CountOccurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

TEST_F(Settings, DebugLogShowsRouteCacheAndOnlyRealReloads) {
  ResetDebugLogForTest();
  WriteTollan("[TOLLAN]\r\nDebug=Yes\r\nUseRouteCache=No\r\n[IPRestrictions]\r\nAllowed1=a\r\n");
  LoadGatewaySettings();  // the load that turns "Debug" on logs its own line
  // Has to follow the load above, because the reload line is written only while the debug option
  // is on.
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  EXPECT_TRUE(FinishesWithoutWaiting(LoadAllowedList));
  LoadGatewaySettings();
  const std::string log = ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"));
  // One line for each of the two option loads, the first included, since debug is already on when
  // that line is written.
  EXPECT_EQ(CountOccurrences(log, "UseRouteCache:  No\r\n"), 2u) << log;
  // Of the two list loads only the first found a change; the second must leave no line.
  EXPECT_EQ(CountOccurrences(log, "LoadAllowedList:  Reload\r\n"), 1u) << log;
  PublishGatewayOptions(nullptr);  // "Debug" off before the folder goes
  ResetDebugLogForTest();
}

// With no list before and no entries now there is no change, so nothing is published and the
// pointer stays null. Removing the last entry of a loaded list is different, as the AllRemoved row
// below shows.
TEST_F(Settings, EmptySectionLoadsNothing) {
  EXPECT_TRUE(FinishesWithoutWaiting(LoadAllowedList));
  EXPECT_EQ(GetAllowedList(), nullptr);
}

// One change to the blocked list: key lines before and after, without the section header, and the
// entries expected after the second load.
struct ListChange {
  const char* name;
  const char* before;
  const char* after;
  std::vector<std::string> expected;
};

const ListChange kListChanges[] = {
    {"LetterCaseCounts", "Blocked1=Host\r\n", "Blocked1=host\r\n", {"host"}},
    {"EntryAdded", "Blocked1=a\r\n", "Blocked1=a\r\nBlocked2=b\r\n", {"a", "b"}},
    {"EntryChanged", "Blocked1=a\r\nBlocked2=b\r\n", "Blocked1=a\r\nBlocked2=c\r\n", {"a", "c"}},
    {"AllRemoved", "Blocked1=a\r\n", "", {}},
};

TEST_F(Settings, ListChangeTable) {
  for (const ListChange& c : kListChanges) {
    SCOPED_TRACE(c.name);
    // Forgets the list of the previous row, so that the first load always finds a change.
    // EntryAdded ends with a and b, and EntryChanged starts with the same two; without this the
    // load would return at once and ReloadWithWait would fail.
    FreeAddressLists();
    WriteTollan(std::string("[IPRestrictions]\r\n") + c.before);
    ReloadWithWait(LoadBlockedList, GetBlockedList);
    AddressList before = GetBlockedList();
    WriteTollan(std::string("[IPRestrictions]\r\n") + c.after);
    ReloadWithWait(LoadBlockedList, GetBlockedList);
    AddressList after = GetBlockedList();
    EXPECT_NE(after, before);
    // A list whose entries were all removed is published as an empty list, not as null.
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(*after, c.expected);
  }
}

TEST_F(Settings, LongEntryIsCutAndThenSeenUnchanged) {
  WriteTollan("[IPRestrictions]\r\nAllowed1=" + std::string(200, 'h') + "\r\n");
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  // An entry is held to 149 characters, so 51 of the 200 are dropped.
  EXPECT_EQ(*GetAllowedList(), std::vector<std::string>{std::string(149, 'h')});
  // The comparison must use the cut form on both sides. Setting the full 200 characters against
  // the stored 149 would find a change, and wait, on every load.
  EXPECT_TRUE(FinishesWithoutWaiting(LoadAllowedList));
}

TEST_F(Settings, FreeAddressListsDropsBoth) {
  WriteTollan("[IPRestrictions]\r\nAllowed1=a\r\nBlocked1=b\r\n");
  ReloadWithWait(LoadAllowedList, GetAllowedList);
  ReloadWithWait(LoadBlockedList, GetBlockedList);
  AddressList held = GetAllowedList();
  // Only the published pointers are dropped; the list held above lives on until its last holder
  // lets go.
  FreeAddressLists();
  EXPECT_EQ(GetAllowedList(), nullptr);
  EXPECT_EQ(GetBlockedList(), nullptr);
  EXPECT_EQ(*held, std::vector<std::string>{"a"});
}

}  // namespace
