// The VASP queue's entries on disk: the scan over the folder and its bulk sub-folders, pairs
// found without regard to letter case, the per-entry lock against this process's workers and
// against another holder of the file, the deletion rules, and the routing text written back
// and read again with the settings files' own reader.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "relay/vasp/vasp_queue_entry.h"
#include "tests/relay/vasp/vasp_folder_fixture.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// There is no [Recipients] section in it, and it ends with a line break, so tests can put further
// sections before or after it.
constexpr char kRouting[] = "[Routing]\r\nMessageID=0000ABCD@relay\r\nSenderAddress=+447700900001/TYPE=PLMN\r\n";

class VaspQueue : public VaspFolderFixture {
 protected:
  void TearDown() override {
    // The installed clock is a member of this fixture, so it has to be taken out before the object
    // goes away.
    InstallClock(nullptr);
    VaspFolderFixture::TearDown();
  }

  // A pair under the queue folder; ini empty: the .MMS alone.
  void Pair(const std::string& relativeMms, const std::string& ini, const std::string& iniName = "") {
    const std::string mms = QueueFolder() + relativeMms;
    fs::create_directories(fs::path(mms).parent_path());
    if (!ini.empty()) {
      // By default the .INI lands beside the .MMS, since VaspIniNameFor keeps the sub-folder. A
      // given iniName replaces just the file name, for pairs in another letter case.
      const std::string iniPath = iniName.empty() ? QueueFolder() + VaspIniNameFor(relativeMms)
                                                  : fs::path(mms).parent_path().string() + "/" + iniName;
      ASSERT_TRUE(WriteTextFile(iniPath, ini));
    }
    // The explicit length of 6 keeps the zero byte that ends "T1"; without it the string would
    // stop at five bytes.
    ASSERT_TRUE(WriteTextFile(mms, std::string("\x8C\x80\x98T1\0", 6)));
  }
  bool Exists(const std::string& relative) const { return fs::exists(QueueFolder() + relative); }

  // Moves the clock seam's wall time by seconds from now.
  void ClockInSeconds(int64_t seconds) {
    // The offset is added to the system's time, not to an arbitrary start, because entry ages are
    // measured against the times of files just written.
    clock_.SetRealtimeNs(SystemClock().RealtimeNs() + seconds * 1'000'000'000);
    InstallClock(&clock_);
  }

  ManualClock clock_;
};

TEST_F(VaspQueue, NamesOfPairsAndRecipientLines) {
  EXPECT_EQ(VaspIniNameFor("0000ABCD.MMS"), "0000ABCD.INI");
  EXPECT_EQ(VaspIniNameFor("gw.mms"), "gw.INI");
  EXPECT_EQ(VaspIniNameFor("a.b.MMS"), "a.b.INI");
  EXPECT_EQ(VaspIniNameFor("plain"), "plain.INI");
  // The dot in the folder name must not be taken for the start of an extension.
  EXPECT_EQ(VaspIniNameFor("sub.d/plain"), "sub.d/plain.INI");
  // A bulk folder has a name of eight hexadecimal digits in either case; a G or a seventh and last
  // digit rules it out.
  EXPECT_TRUE(IsVaspBulkFolderName("0000abCD"));
  EXPECT_FALSE(IsVaspBulkFolderName("0000ABCG"));
  EXPECT_FALSE(IsVaspBulkFolderName("0000ABC"));

  struct Case {
    const char* line;
    const char* key;
    const char* address;
    const char* routeList;
    bool hasRouteList;
  };
  // The key ends at the first "=", so "a=b" survives as an address. The type is matched in any
  // letter case, route names keep theirs, and an empty list after "VASP:" still sets hasRouteList.
  const Case cases[] = {
      {"Recip1=+447700900002/TYPE=PLMN", "Recip1", "+447700900002", "", false},
      {"Recip2=user@example.com", "Recip2", "user@example.com", "", false},
      {"Recip7=+447700900003/type=Vasp:alpha:Beta", "Recip7", "+447700900003", "alpha:Beta", true},
      {"Recip9=a=b/TYPE=VASP:", "Recip9", "a=b", "", true},
  };
  for (const Case& c : cases) {
    VaspRecipientLine line;
    ASSERT_TRUE(ParseVaspRecipientLine(c.line, &line)) << c.line;
    EXPECT_EQ(line.key, c.key);
    EXPECT_EQ(line.address, c.address);
    EXPECT_EQ(line.routeList, c.routeList);
    EXPECT_EQ(line.hasRouteList, c.hasRouteList);
  }
  VaspRecipientLine line;
  EXPECT_FALSE(ParseVaspRecipientLine("Recip1", &line));
  // An overlong address is cut to the maximum and the line still parses, whereas a line without
  // "=" is refused.
  ASSERT_TRUE(ParseVaspRecipientLine("Recip1=" + std::string(2000, '1'), &line));
  EXPECT_EQ(line.address.size(), kVaspRecipientValueMax);

  EXPECT_TRUE(VaspRouteListNames("alpha:Beta", "beta"));
  EXPECT_TRUE(VaspRouteListNames("alpha", "ALPHA"));
  // Names are compared as whole list elements, so a prefix does not match, and the empty element
  // in "a::b" does not match an empty name.
  EXPECT_FALSE(VaspRouteListNames("alphabet", "alpha"));
  EXPECT_FALSE(VaspRouteListNames("a::b", ""));
}

TEST_F(VaspQueue, ScanFindsEntriesInTheFolderAndItsBulkFolders) {
  Pair("00000001.MMS", kRouting);
  Pair("gw.mms", kRouting, "gw.ini");
  Pair("0000ABCD/00000002.MMS", kRouting);
  // This pair is complete but must not be found, because its folder does not have a bulk name.
  Pair("notbulk/00000003.MMS", kRouting);
  fs::create_directories(QueueFolder() + "0000FFFF");  // empty, old: removed
  fs::create_directories(QueueFolder() + "0000EEEE");  // empty, fresh: kept
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  // The date is set once the folder exists and is left empty, as adding a file would renew it. Ten
  // minutes is old enough for removal; the folder made just now is not.
  fs::last_write_time(QueueFolder() + "0000FFFF", old);

  std::vector<std::string> found;
  ASSERT_TRUE(ScanVaspQueue(QueueFolder(), &found));
  // A directory is listed in no fixed order. After sorting, digits come before letters, which puts
  // gw.mms last.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"00000001.MMS", "0000ABCD/00000002.MMS", "gw.mms"}));
  EXPECT_FALSE(Exists("0000FFFF"));
  EXPECT_TRUE(Exists("0000EEEE"));
}

TEST_F(VaspQueue, PairsOpenWithoutRegardToCaseAndTheTextComesBack) {
  const std::string text = std::string("[Recipients]\r\nRecip1=+447700900002/TYPE=PLMN\r\n") + kRouting;
  Pair("0000ABCD/gw.mms", text, "gw.ini");

  VaspQueueEntryFiles files;
  ASSERT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/gw.mms", &files), VaspEntryOpen::kOpened);
  // The path has the spelling found on disk, gw.ini, not the gw.INI that VaspIniNameFor would
  // build.
  EXPECT_EQ(files.iniPath, QueueFolder() + "0000ABCD/gw.ini");
  MemIniText ini;
  ASSERT_TRUE(ReadVaspEntryIni(files, &ini));
  EXPECT_EQ(ini.text, text);
  std::vector<unsigned char> message;
  ASSERT_TRUE(ReadVaspEntryMessage(files, &message));
  EXPECT_EQ(message.size(), 6u);
  EXPECT_EQ(message[0], 0x8C);
  // Closing gives up the entry's lock; without it the next open of the same name would report
  // kBusy.
  ASSERT_TRUE(CloseVaspQueueEntry(&files, &ini));

  // Names as the design wrote them ("\" between sub-folder and file) still find the entry;
  // a name that leads out of the queue never opens anything.
  ASSERT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD\\gw.mms", &files), VaspEntryOpen::kOpened);
  EXPECT_EQ(files.relativePath, "0000ABCD/gw.mms");
  ASSERT_TRUE(CloseVaspQueueEntry(&files, nullptr));
  // Both halves of the pair exist outside the queue, so the kError below comes from the name and
  // not from a missing file.
  ASSERT_TRUE(WriteTextFile(dir_.File("outside.MMS"), "x"));
  ASSERT_TRUE(WriteTextFile(dir_.File("outside.INI"), text));
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "../outside.MMS", &files), VaspEntryOpen::kError);
  // One folder level is the limit, and a deeper name is an error rather than a missing entry.
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "a/b/c.MMS", &files), VaspEntryOpen::kError);

  // A zero byte ends the routing text.
  ASSERT_TRUE(WriteTextFile(QueueFolder() + "0000ABCD/gw.ini", text + std::string("\0[Recipients]\r\nRecip9=x\r\n", 25)));
  ASSERT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/gw.mms", &files), VaspEntryOpen::kOpened);
  ASSERT_TRUE(ReadVaspEntryIni(files, &ini));
  // The [Recipients] section behind the zero byte is on disk, but it must not show up in the text.
  EXPECT_EQ(ini.text, text);
}

TEST_F(VaspQueue, OneHolderAtATime) {
  Pair("0000ABCD/00000001.MMS", kRouting);

  VaspQueueEntryFiles first;
  ASSERT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/00000001.MMS", &first), VaspEntryOpen::kOpened);
  VaspQueueEntryFiles second;
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/00000001.MMS", &second), VaspEntryOpen::kBusy);
  // The lock goes by the bare name, letter case folded.
  VaspEntryLock other;
  // A bare name in lower case collides with the entry opened through its sub-folder, so equal file
  // names in two bulk folders share one lock.
  EXPECT_FALSE(other.TryAcquire("00000001.mms"));
  ASSERT_TRUE(CloseVaspQueueEntry(&first, nullptr));
  EXPECT_TRUE(other.TryAcquire("00000001.mms"));
  // If this lock were kept, the kBusy expected below would come from it and say nothing about the
  // file lock, and the last open would fail.
  other.Release();

  // Another program holding the .MMS (its own open file) keeps the workers off it.
  const int held = ::open((QueueFolder() + "0000ABCD/00000001.MMS").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, not to the process, so this second descriptor conflicts just
  // as one in another program would.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/00000001.MMS", &second), VaspEntryOpen::kBusy);
  ::close(held);
  // Closing the descriptor dropped the flock, so the same entry opens at once.
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/00000001.MMS", &second), VaspEntryOpen::kOpened);
}

TEST_F(VaspQueue, AMessageWithoutRoutingTextIsDeletedOnceAMinuteOld) {
  Pair("00000001.MMS", "");
  VaspQueueEntryFiles files;
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "00000001.MMS", &files), VaspEntryOpen::kOrphanKept);
  EXPECT_TRUE(Exists("00000001.MMS"));
  // An open that ends without an entry must not leave the name locked, or the later tries would be
  // kBusy.
  EXPECT_FALSE(files.lock.Held());

  // Two minutes put the message well past the one-minute limit, however long the steps before
  // took.
  ClockInSeconds(2 * 60);
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "00000001.MMS", &files), VaspEntryOpen::kOrphanDeleted);
  EXPECT_FALSE(Exists("00000001.MMS"));
  EXPECT_EQ(OpenVaspQueueEntry(QueueFolder(), "00000001.MMS", &files), VaspEntryOpen::kMissing);

  // A routing text without its message is left alone (the housekeeping's).
  ASSERT_TRUE(WriteTextFile(QueueFolder() + "00000002.INI", kRouting));
  std::vector<std::string> found;
  ASSERT_TRUE(ScanVaspQueue(QueueFolder(), &found));
  // The scan goes by the .MMS files, so a lone .INI is neither listed nor removed.
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(Exists("00000002.INI"));
}

TEST_F(VaspQueue, ServedRecipientsAreStruckOffAndAnEmptiedEntryIsDeleted) {
  Pair("0000ABCD/00000001.MMS", std::string(kRouting) +
                                    "\r\n[Recipients]\r\nRecip1=+447700900002/TYPE=VASP:a\r\nRecip2=+447700900003/"
                                    "TYPE=VASP:a\r\nRecip3=+447700900004/TYPE=VASP:b\r\n");
  VaspQueueEntryFiles files;
  ASSERT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/00000001.MMS", &files), VaspEntryOpen::kOpened);
  MemIniText ini;
  ASSERT_TRUE(ReadVaspEntryIni(files, &ini));
  // Setting an empty value removes the key, which is how a served recipient is struck off; the
  // list read back below starts at Recip2.
  MemIniSetString(kVaspRecipientsSection, "Recip1", "", &ini);
  // The text had no such section, so this also covers adding one to an entry in use.
  MemIniSetString(kVaspRetryInfoSection, kVaspRetryCountKey, "1", &ini);
  EXPECT_FALSE(VaspEntryHasNoRecipients(ini.text));
  ASSERT_TRUE(CloseVaspQueueEntry(&files, &ini));
  // Closing wrote the changed text, so the mark for unsaved changes has to be cleared with it.
  EXPECT_FALSE(ini.dirty);

  // The written file as the settings reader sees it: the other keys keep their numbers.
  const std::string iniPath = QueueFolder() + "0000ABCD/00000001.INI";
  // The file was rewritten by the queue code, so a copy cached by the settings reader could be out
  // of date.
  IniDropCache(iniPath);
  std::vector<std::pair<std::string, std::string>> recipients;
  ASSERT_TRUE(IniGetSection(iniPath, kVaspRecipientsSection, &recipients));
  EXPECT_EQ(recipients, (std::vector<std::pair<std::string, std::string>>{{"Recip2", "+447700900003/TYPE=VASP:a"},
                                                                         {"Recip3", "+447700900004/TYPE=VASP:b"}}));
  EXPECT_EQ(IniGetString(iniPath, kVaspRetryInfoSection, kVaspRetryCountKey, ""), "1");
  EXPECT_EQ(IniGetString(iniPath, kVaspRoutingSection, kVaspMessageIdKey, ""), "0000ABCD@relay");

  // Opening again also shows that the close above released the entry. The text is then read afresh
  // from the file, without Recip1.
  ASSERT_EQ(OpenVaspQueueEntry(QueueFolder(), "0000ABCD/00000001.MMS", &files), VaspEntryOpen::kOpened);
  ASSERT_TRUE(ReadVaspEntryIni(files, &ini));
  MemIniSetString(kVaspRecipientsSection, "Recip2", "", &ini);
  MemIniSetString(kVaspRecipientsSection, "Recip3", "", &ini);
  ASSERT_TRUE(VaspEntryHasNoRecipients(ini.text));
  // Deleting takes the place of closing: both files go and the name is released, as the lock taken
  // at the end shows.
  ASSERT_TRUE(DeleteVaspQueueEntry(&files, &ini));
  EXPECT_FALSE(Exists("0000ABCD/00000001.INI"));
  EXPECT_FALSE(Exists("0000ABCD/00000001.MMS"));
  VaspEntryLock lock;
  EXPECT_TRUE(lock.TryAcquire("00000001.MMS"));
}

TEST_F(VaspQueue, AnEntryWithoutRecipientsCountsAsEmpty) {
  // A missing section and one holding just a blank line both count as empty, while a single key is
  // enough to keep the entry, even without a /TYPE= part.
  EXPECT_TRUE(VaspEntryHasNoRecipients(kRouting));
  EXPECT_TRUE(VaspEntryHasNoRecipients(std::string(kRouting) + "[Recipients]\r\n\r\n"));
  EXPECT_FALSE(VaspEntryHasNoRecipients(std::string(kRouting) + "[Recipients]\r\nRecip4=x\r\n"));
}

}  // namespace
