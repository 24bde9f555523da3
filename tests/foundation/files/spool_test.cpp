// Spool folders, unique file names and line escaping.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/file_retry.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/upkeep/housekeeping.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Formats a number as file and folder names carry it, eight upper-case hex digits with leading
// zeros: 0x1A2B becomes "00001A2B". Sixteen bytes hold the eight digits and the terminator.
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// An empty list means either that FindFiles failed or that nothing but "." and ".." matched, so a
// test for emptiness cannot tell the two apart.
std::vector<std::string> NamesIn(const std::string& pattern) {
  std::vector<FolderEntry> entries;
  std::vector<std::string> names;
  if (!FindFiles(pattern, &entries)) return names;
  for (const FolderEntry& entry : entries) {
    if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
  }
  return names;
}

// A fresh data folder with empty TOLLAN.INI and ORLIX.INI, default options, fresh counters
// and a manual clock at 2026-03-14 10:30:20 local time.
class Spool : public ::testing::Test {
 protected:
  // The folder variables are set before ResetDataDirectoriesForTest, and data_ before the tests
  // build paths from it. The clock must be installed before now_ is read, or now_ would hold the
  // real time and the names expected from it would not match.
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    data_ = dir_.path() + "/";
    UseSettings("", "");
    PublishGatewayOptions(nullptr);
    ResetUniqueIdStateForTest();
    ResetSpoolDirectoryStateForTest();
    // Without a queue size function there is no backlog to report; tests that want rolling folders
    // install a function of their own.
    SetInboundQueueSizeFunction(nullptr);
    clock_.SetLocal(2026, 3, 14, 10, 30, 20);
    InstallClock(&clock_);
    now_ = static_cast<uint32_t>(CurrentPosixTime());
  }

  // clock_ is a member of the fixture, so it has to be uninstalled here; otherwise the installed
  // pointer would outlive the object. The network folder, options and queue size function are
  // global as well and would carry over into the next test.
  void TearDown() override {
    SetNetworkFolderForTest("");
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
    SetInboundQueueSizeFunction(nullptr);
  }

  // Writes both settings files and binds them; each call uses files of its own, so no
  // cached reading of an earlier version can answer.
  void UseSettings(const std::string& tollanLines, const std::string& orlixLines) {
    // The counter is raised before use, so the call in SetUp takes "ini1" and a test's own first
    // call "ini2". mkdir fails on an existing folder, which would expose a reused number. A failed
    // ASSERT leaves just this helper; the calling test runs on.
    const std::string folder = dir_.File("ini" + std::to_string(++settingsVersion_));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The section header is written here, so callers pass bare "Key=value" lines, each ended by CR
    // LF.
    ASSERT_TRUE(WriteTextFile(folder + "/TOLLAN.INI", "[TOLLAN]\r\n" + tollanLines));
    ASSERT_TRUE(WriteTextFile(folder + "/ORLIX.INI", "[ORLIX]\r\n" + orlixLines));
    SMSIniSetFilename((folder + "/TOLLAN.INI").c_str());
    ORLIXIniSetFilename((folder + "/ORLIX.INI").c_str());
  }

  // Publishes a whole new set of options on each call: a field not named here has its
  // GatewayOptions default, and leaving out the prefix sets it back to empty.
  void SetOptions(unsigned maxQDirEntries, bool useRouteQueues, const std::string& prefix = "") {
    auto options = std::make_shared<GatewayOptions>();
    options->maxQDirEntries = maxQDirEntries;
    options->useRouteQueues = useRouteQueues;
    options->messageIDPrefix = prefix;
    PublishGatewayOptions(options);
  }

  std::string QueueFolder(const char* route, const char* subFolder, unsigned sequence,
                          const LocalTime* schedule = nullptr, bool* given = nullptr) {
    char out[kQuillonPathSize];
    // The buffer is filled with a visible character and holds no terminator, so an expected ""
    // proves that the call wrote an empty string itself, also when it returned false.
    std::memset(out, 'x', sizeof(out));
    const bool result = GetOutboundQueueDirectory(out, route, subFolder, sequence, schedule);
    if (given != nullptr) *given = result;
    return out;
  }

  TempDir dir_;
  // Ends in "/", so expected paths are made by plain joining, such as data_ + "Q/".
  std::string data_;
  ManualClock clock_;
  // The manual clock's time in whole seconds at the end of SetUp. It does not follow later clock
  // changes, so tests add the elapsed seconds themselves.
  uint32_t now_ = 0;
  int settingsVersion_ = 0;
};

// ---- Folder settings -----------------------------------------------------------------------

TEST_F(Spool, QueueFolderSetting) {
  // An empty value counts as no value, backslashes become slashes, a closing slash is added where
  // it is missing, and a path that does not begin with a separator is placed below the data
  // folder.
  const struct {
    const char* lines;
    std::string expected;
  } cases[] = {{"", data_ + "Q/"},
               {"QDir=\r\n", data_ + "Q/"},
               {"QDir=\\srv\\spool\r\n", "/srv/spool/"},
               {"QDir=/srv/spool/\r\n", "/srv/spool/"},
               {"QDir=spool\\out\r\n", data_ + "spool/out/"}};
  for (const auto& c : cases) {
    UseSettings(c.lines, "");
    EXPECT_EQ(QueueFolder("", "", 0), c.expected) << c.lines;
  }
}

// The default bulk, MMS and ORLIX data folders exist once their getter has returned, while asking
// for the inbound SMS folder leaves the disk untouched.
TEST_F(Spool, DefaultFoldersAndTheOnesCreated) {
  char out[kQuillonPathSize];
  ASSERT_TRUE(GetBulkQueueDirectory(out));
  EXPECT_EQ(out, data_ + "BULKQ/");
  EXPECT_TRUE(IsDirectory(out));
  ASSERT_TRUE(GetMMSInDirectory(out));
  EXPECT_EQ(out, data_ + "MMS-IN/");
  EXPECT_TRUE(IsDirectory(out));
  ASSERT_TRUE(GetORLIXDataDirectory(out));
  EXPECT_EQ(out, data_ + "ORLIXDATA/");
  EXPECT_TRUE(IsDirectory(out));
  ASSERT_TRUE(GetSMSInDirectory(out));
  EXPECT_EQ(out, data_ + "SMS-IN/");
  EXPECT_FALSE(PathExists(out));  // left to the writers
  ASSERT_TRUE(GetSMSInArchiveDirectory(out));
  EXPECT_EQ(out, data_ + "SMS-INA/");
  // With no backlog reported, the bulk getter gives the same folder as the plain inbound getter.
  ASSERT_TRUE(GetBulkSMSInDirectory(out));
  EXPECT_EQ(out, data_ + "SMS-IN/");
  ASSERT_TRUE(GetPHPDirectory(out));
  EXPECT_EQ(out, data_ + "PHP/");
  ASSERT_TRUE(GetUsersDirectory(out));
  EXPECT_EQ(out, data_ + "USERS/");
}

TEST_F(Spool, FoldersFromSettings) {
  // The values mix relative and absolute paths, both kinds of separator, and closing separators
  // present and absent; each result must still end in exactly one slash.
  UseSettings(
      "SmsInDir=in\\box\r\nMMSDir=/srv/mms\r\nBulkQDir=bulk\r\nUsersDir=\\srv\\users\r\n"
      "UsersQDir=mq\r\nUsersLogDir=/var/log/u/\r\nPHPDir=php\\\r\n",
      "DataDir=relay\\data\r\n");
  char out[kQuillonPathSize];
  ASSERT_TRUE(GetSMSInDirectory(out));
  EXPECT_EQ(out, data_ + "in/box/");
  ASSERT_TRUE(GetSMSInArchiveDirectory(out));
  // The archive folder has no setting in this test: it follows the inbound folder, with an "A" put
  // before the closing slash, so "in/box/" gives "in/boxA/".
  EXPECT_EQ(out, data_ + "in/boxA/");
  ASSERT_TRUE(GetMMSInDirectory(out));
  // Both sides are C strings here, so EXPECT_STREQ is needed to compare the text; EXPECT_EQ would
  // compare addresses. Where one side is a std::string, EXPECT_EQ compares the text.
  EXPECT_STREQ(out, "/srv/mms/");
  ASSERT_TRUE(GetBulkQueueDirectory(out));
  EXPECT_EQ(out, data_ + "bulk/");
  EXPECT_FALSE(PathExists(out));  // only default folders are created
  ASSERT_TRUE(GetORLIXDataDirectory(out));
  EXPECT_EQ(out, data_ + "relay/data/");
  ASSERT_TRUE(GetPHPDirectory(out));
  EXPECT_EQ(out, data_ + "php/");
  ASSERT_TRUE(GetUsersDirectory(out, "Bob"));
  EXPECT_STREQ(out, "/srv/users/bob/");
  // Queue and log folders have roots of their own, apart from UsersDir. The queue path adds the
  // account name and "Q", the log path just the account name.
  ASSERT_TRUE(GetUserQueueDirectory(out, "Bob"));
  EXPECT_EQ(out, data_ + "mq/bob/Q/");
  ASSERT_TRUE(GetUserLogDirectory(out, "Bob"));
  EXPECT_STREQ(out, "/var/log/u/bob/");
}

// ---- Outbound queue sub-folders -------------------------------------------------------------

struct QueueCase {
  // Route and sub-folder may both be null, which gives the same folder as empty strings.
  const char* route;
  const char* subFolder;
  // Divided by the entry limit to number the overflow folder: 25000 with a limit of 10000 gives
  // "###0002".
  unsigned sequence;
  bool useRouteQueues;
  const char* expected;  // below the queue folder
};

// The path below the queue folder is built in order: "RT_-_", route, "_-_" when route queues are
// on and the route is an ordinary one, then the sub-folder, then "###" with the overflow number.
// Overflow depends on the names: with both empty, 10000 still gives the plain folder and 10001 the
// first overflow folder, while route "R" or sub-folder "acct" overflows at 10000 already, for "R"
// even with route queues off.
TEST_F(Spool, RouteSubFoldersAndOverflowFolders) {
  // Routes starting with "localuser:" and the route "~~invalid~~" get no route folder, whatever
  // their letter case; "localuse" lacks the end of that prefix and so counts as ordinary. Slashes,
  // backslashes and colons become "-" in both names, which keeps each name a single folder level.
  const QueueCase cases[] = {
      {"localuser:bob", "", 5, true, ""},
      {"LocalUser:Bob", "", 5, true, ""},
      {"LOCALUSER:", "", 5, true, ""},
      {"~~invalid~~", "", 5, true, ""},
      {"~~INVALID~~", "", 5, true, ""},
      {"~~invalid~~", "acct", 5, true, "acct/"},
      {"localuser:bob", "acct", 5, true, "acct/"},
      {"localuse", "", 5, true, "RT_-_localuse_-_/"},
      {"SMPP - a:1", "", 5, true, "RT_-_SMPP - a-1_-_/"},
      {"SMPP - a:1", "", 5, false, ""},
      {"r/x\\y", "a/b\\c:d", 5, true, "RT_-_r-x-y_-_a-b-c-d/"},
      {"", "", 9999, true, ""},
      {"", "", 10000, true, ""},
      {"", "", 10001, true, "###0001/"},
      {"", "", 25000, true, "###0002/"},
      {"localuser:bob", "", 10001, true, "###0001/"},
      {"R", "", 9999, true, "RT_-_R_-_/"},
      {"R", "", 10000, true, "RT_-_R_-_###0001/"},
      {"R", "", 10001, true, "RT_-_R_-_###0001/"},
      {"R", "", 10000, false, "###0001/"},
      {"", "acct", 9999, true, "acct/"},
      {"", "acct", 10000, true, "acct###0001/"},
      {nullptr, nullptr, 0, true, ""},
  };
  for (const QueueCase& c : cases) {
    SetOptions(10000, c.useRouteQueues);
    // Starts as the opposite of the expected result, so the check below passes only if the call
    // reported success.
    bool given = false;
    EXPECT_EQ(QueueFolder(c.route, c.subFolder, c.sequence, nullptr, &given),
              data_ + "Q/" + c.expected)
        << (c.route ? c.route : "(null)") << " | " << (c.subFolder ? c.subFolder : "(null)")
        << " | " << c.sequence << " | " << c.useRouteQueues;
    EXPECT_TRUE(given);
  }
  // An unset limit counts as 10000.
  SetOptions(0, true);
  EXPECT_EQ(QueueFolder("", "", 10001), data_ + "Q/###0001/");
  EXPECT_FALSE(PathExists(data_ + "Q"));  // the writer creates the folders
}

// A refusal shows in two ways, a false result and an empty path. ".." is refused even behind route
// "R", where it would have been joined to "RT_-_R_-_", and behind a localuser route that adds no
// folder. Control characters are refused in the route as well as in the sub-folder.
TEST_F(Spool, SubFolderThatCouldLeaveTheQueueGivesNoFolder) {
  const struct {
    const char* route;
    const char* subFolder;
  } refused[] = {{"", "."}, {"", ".."}, {"R", ".."}, {"", "a\x01z"}, {"", "tab\there"},
                 {"ro\nute", ""}, {"localuser:x", ".."}};
  for (const auto& c : refused) {
    bool given = true;
    EXPECT_EQ(QueueFolder(c.route, c.subFolder, 5, nullptr, &given), "") << c.subFolder;
    EXPECT_FALSE(given) << c.subFolder;
  }
  // Separators were already turned into "-", so these stay inside the queue folder.
  EXPECT_EQ(QueueFolder("", "../x", 5), data_ + "Q/..-x/");
  EXPECT_EQ(QueueFolder("", "/", 5), data_ + "Q/-/");
}

// The clock stands at 10:30:20, so a schedule of 10:30 is due now and 10:31 is the first minute
// that is deferred. Deferred files go to DELAYQ, then a folder for the date, then one for hour and
// minute.
TEST_F(Spool, ScheduleForTheNextMinuteGoesToTheDelayQueue) {
  LocalTime schedule;
  schedule.year = 2026;
  schedule.month = 3;
  schedule.day = 14;
  schedule.hour = 10;
  schedule.minute = 30;  // the current minute: not deferred
  EXPECT_EQ(QueueFolder("", "", 5, &schedule), data_ + "Q/");
  EXPECT_FALSE(PathExists(data_ + "Q/DELAYQ"));

  schedule.minute = 31;
  EXPECT_EQ(QueueFolder("", "", 5, &schedule), data_ + "Q/DELAYQ/20260314/1031/");
  // Unlike the plain queue folder, which is left to the writer, the folder of the minute exists
  // when the call returns. A route folder comes below it.
  EXPECT_TRUE(IsDirectory(data_ + "Q/DELAYQ/20260314/1031"));
  EXPECT_EQ(QueueFolder("R", "", 5, &schedule), data_ + "Q/DELAYQ/20260314/1031/RT_-_R_-_/");

  // The other fields still say 10:31, so the year alone decides that there is no schedule.
  schedule.year = 0;  // not scheduled
  EXPECT_EQ(QueueFolder("", "", 5, &schedule), data_ + "Q/");
}

// A plain file takes the place of the queue folder, so no delay folder can be created below it.
// The call then falls back to the undelayed path instead of giving no folder. The date is
// tomorrow's, which makes the schedule a future one whatever its hour and minute are.
TEST_F(Spool, DelayFolderThatCannotBeMadeSendsNow) {
  ASSERT_TRUE(WriteTextFile(data_ + "Q", "not a folder"));
  LocalTime schedule;
  schedule.year = 2026;
  schedule.month = 3;
  schedule.day = 15;
  EXPECT_EQ(QueueFolder("", "", 5, &schedule), data_ + "Q/");
}

// The first field that differs decides, from the year down to the minute. So 14 March 09:59 is
// past although 59 is more than 30, and 15 March 00:00 is future although its hour and minute are
// smaller. An equal minute is not future, and neither year 0 nor a null schedule counts as one.
TEST_F(Spool, ScheduledTimeIsComparedFieldByFieldToTheMinute) {
  const struct {
    uint16_t year, month, day, hour, minute;
    bool future;
  } cases[] = {
      {0, 12, 31, 23, 59, false},    {2026, 3, 14, 10, 30, false}, {2026, 3, 14, 10, 31, true},
      {2026, 3, 14, 9, 59, false},   {2026, 3, 15, 0, 0, true},    {2026, 2, 28, 23, 59, false},
      {2025, 12, 31, 23, 59, false}, {2027, 1, 1, 0, 0, true},     {2026, 4, 1, 0, 0, true},
  };
  for (const auto& c : cases) {
    LocalTime schedule;
    schedule.year = c.year;
    schedule.month = c.month;
    schedule.day = c.day;
    schedule.hour = c.hour;
    schedule.minute = c.minute;
    EXPECT_EQ(IsScheduledTimeInFuture(&schedule), c.future)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
  EXPECT_FALSE(IsScheduledTimeInFuture(nullptr));
}

// ---- Account folders -------------------------------------------------------------------------

TEST_F(Spool, AccountFoldersAreLowerCase) {
  char out[kQuillonPathSize];
  ASSERT_TRUE(GetUsersDirectory(out, "Alice"));
  EXPECT_EQ(out, data_ + "USERS/alice/");
  ASSERT_TRUE(GetUserQueueDirectory(out, "ALICE"));
  EXPECT_EQ(out, data_ + "USERS/alice/Q/");
  // Without a UsersLogDir setting the log folder is the account's own folder, with no level added
  // below it.
  ASSERT_TRUE(GetUserLogDirectory(out, "aLiCe"));
  EXPECT_EQ(out, data_ + "USERS/alice/");
  // Lower-casing touches ASCII letters alone: "B" changes, while the bytes of the two accented
  // letters stay as they are.
  ASSERT_TRUE(GetUsersDirectory(out, "Ünï.Bob"));  // bytes above 0x7F are kept
  EXPECT_EQ(out, data_ + "USERS/Ünï.bob/");
}

// All four getters must refuse the same names and leave an empty path behind. An empty name is
// refused too, whereas leaving the argument out of GetUsersDirectory gives the USERS folder
// itself.
TEST_F(Spool, AccountNameThatCouldLeaveTheUsersFolderGivesNoFolder) {
  const char* refused[] = {"", ".", "..", "a/b", "a\\b", "/", "x\x01", "line\n", "\x7f\x1f"};
  for (const char* name : refused) {
    char out[kQuillonPathSize];
    std::memset(out, 'x', sizeof(out));
    EXPECT_FALSE(GetUsersDirectory(out, name)) << name;
    EXPECT_STREQ(out, "") << name;
    // Refilled before each call, so that the empty string left by the previous getter cannot pass
    // for this one's result.
    std::memset(out, 'x', sizeof(out));
    EXPECT_FALSE(GetUserQueueDirectory(out, name)) << name;
    EXPECT_STREQ(out, "") << name;
    std::memset(out, 'x', sizeof(out));
    EXPECT_FALSE(GetBulkUserQueueDirectory(out, name)) << name;
    EXPECT_STREQ(out, "") << name;
    std::memset(out, 'x', sizeof(out));
    EXPECT_FALSE(GetUserLogDirectory(out, name)) << name;
    EXPECT_STREQ(out, "") << name;
  }
  char out[kQuillonPathSize];
  EXPECT_FALSE(GetUserQueueDirectory(out, nullptr));
}

// ---- Rolling and dated folders ------------------------------------------------------------

TEST_F(Spool, BulkInboundFolderRollsOnlyWhileTheBacklogIsLarge) {
  // The limit of 2 has two uses here: the backlog must be above it before folders roll, and each
  // rolled folder is then given out for that many calls.
  SetOptions(2, true);
  char out[kQuillonPathSize];
  SetInboundQueueSizeFunction([]() -> unsigned { return 2; });  // not above the limit
  ASSERT_TRUE(GetBulkSMSInDirectory(out));
  EXPECT_EQ(out, data_ + "SMS-IN/");

  SetInboundQueueSizeFunction([]() -> unsigned { return 3; });
  std::vector<std::string> folders;
  // Five calls with a limit of 2 use the first number twice, the second twice and the third once.
  // The clock stands still meanwhile, so the rise from now_ to now_ + 2 comes from counting and
  // not from time.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(GetBulkSMSInDirectory(out));
    folders.push_back(out);
  }
  const std::string base = data_ + "SMS-IN/";
  EXPECT_EQ(folders, (std::vector<std::string>{base + Hex8(now_) + "/", base + Hex8(now_) + "/",
                                               base + Hex8(now_ + 1) + "/",
                                               base + Hex8(now_ + 1) + "/",
                                               base + Hex8(now_ + 2) + "/"}));

  // The mailboxes keep their own count and number.
  clock_.AdvanceMs(100000);
  // 100000 ms are 100 seconds. The mailbox's first rolled folder takes its number from the clock
  // at this moment, now_ + 100, independent of the inbound folder's now_ + 2.
  ASSERT_TRUE(GetBulkUserQueueDirectory(out, "Bob"));
  EXPECT_EQ(out, data_ + "USERS/bob/Q/" + Hex8(now_ + 100) + "/");
  // This is the second use of now_ + 2. The folder is still within its limit, so the later clock
  // does not change it.
  ASSERT_TRUE(GetBulkSMSInDirectory(out));
  EXPECT_EQ(out, base + Hex8(now_ + 2) + "/");
}

// The backlog of 1000 is far above the limit of 2, so the setting alone keeps both the inbound and
// the mailbox folder from rolling.
TEST_F(Spool, BulkFoldersOffGiveThePlainFolders) {
  UseSettings("EnableBulkSmsIn=No\r\n", "");
  SetOptions(2, true);
  SetInboundQueueSizeFunction([]() -> unsigned { return 1000; });
  char out[kQuillonPathSize];
  ASSERT_TRUE(GetBulkSMSInDirectory(out));
  EXPECT_EQ(out, data_ + "SMS-IN/");
  ASSERT_TRUE(GetBulkUserQueueDirectory(out, "Bob"));
  EXPECT_EQ(out, data_ + "USERS/bob/Q/");
}

// Each name serves two calls, as the limit says: first the bare date, then the date with a
// two-digit number from 01. No queue size function is installed, so this rolling does not depend
// on a backlog.
TEST_F(Spool, DatedInboundFolderCountsPerDay) {
  SetOptions(2, true);
  const std::string base = data_ + "SMS-IN/";
  std::vector<std::string> folders;
  char out[kQuillonPathSize];
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(GetDatedSMSInDirectory(out));
    folders.push_back(out);
  }
  EXPECT_EQ(folders, (std::vector<std::string>{base + "20260314/", base + "20260314/",
                                               base + "2026031401/", base + "2026031401/",
                                               base + "2026031402/"}));
  EXPECT_TRUE(IsDirectory(base + "2026031402"));
  // One second past midnight. The "02" folder had one use left, but the new date starts over with
  // a name without a number.
  clock_.SetLocal(2026, 3, 15, 0, 0, 1);
  ASSERT_TRUE(GetDatedSMSInDirectory(out));
  EXPECT_EQ(out, base + "20260315/");
  EXPECT_TRUE(IsDirectory(out));
}

// ---- Unique numbers ----------------------------------------------------------------------------

void WriteSeed(const std::string& path, uint32_t value, size_t bytes = 4) {
  // Writes the number low byte first, whatever the byte order of the machine. The length is passed
  // to the string explicitly because a seed may contain zero bytes: 77 is 4D 00 00 00. A count
  // below 4 makes a cut-off file; it must not exceed 4, the size of the array.
  const unsigned char data[4] = {static_cast<unsigned char>(value),
                                 static_cast<unsigned char>(value >> 8),
                                 static_cast<unsigned char>(value >> 16),
                                 static_cast<unsigned char>(value >> 24)};
  ASSERT_TRUE(WriteTextFile(path, std::string(reinterpret_cast<const char*>(data), bytes)));
}

// The first number is the seed plus 1000, 0x12345A60, and the second 0x12345A61. The seed saved is
// the last number handed out, so the next run begins 1000 above that one.
TEST_F(Spool, SeedFileStartsTheNumbersAThousandHigher) {
  const std::string seed = PrivateDataDirectory() + "UID.DAT";
  WriteSeed(seed, 0x12345678);
  EXPECT_EQ(GetNextUniqueId(), 0x12345678u + 1000);
  EXPECT_EQ(GetNextUniqueId(), 0x12345678u + 1001);

  ASSERT_TRUE(SaveUniqueIdSeed());
  EXPECT_EQ(ReadTextFile(seed), std::string("\x61\x5A\x34\x12", 4));  // 0x12345A61 little-endian
  // Unchanged: the file is left alone (not even replaced).
  struct stat before, after;
  ASSERT_EQ(stat(seed.c_str(), &before), 0);
  ASSERT_TRUE(SaveUniqueIdSeed());
  ASSERT_EQ(stat(seed.c_str(), &after), 0);
  // The content could not show a needless rewrite, as the same bytes would be written. The inode
  // number can: a new file moved over the old one would have another.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The next run continues above the saved value.
  ResetUniqueIdStateForTest();
  EXPECT_EQ(GetNextUniqueId(), 0x12345A61u + 1000);
}

// The first number is 6000 and the 5000th is 10999. Had the file kept 5000 during the run, the
// next run would begin at 6000 again; the seed on disk must therefore move ahead while numbers are
// being drawn.
TEST_F(Spool, NumbersTakenBeforeACrashAreNeverHandedOutAgain) {
  const std::string seed = PrivateDataDirectory() + "UID.DAT";
  WriteSeed(seed, 5000);
  uint32_t last = 0;
  for (int i = 0; i < 5000; ++i) last = GetNextUniqueId();
  ASSERT_EQ(last, 5000u + 1000 + 4999);
  // No save at the end: the run stops without it, and the next one starts above its numbers.
  ResetUniqueIdStateForTest();
  EXPECT_GT(GetNextUniqueId(), last);
}

TEST_F(Spool, MissingOrShortSeedStartsFromTheClock) {
  EXPECT_TRUE(SaveUniqueIdSeed());  // nothing handed out yet: nothing written
  const std::string seed = PrivateDataDirectory() + "UID.DAT";
  EXPECT_FALSE(PathExists(seed));
  // With neither a seed file nor a private folder configured, the first number is exactly the
  // clock's seconds; many expected file names in these tests rest on this.
  EXPECT_EQ(GetNextUniqueId(), now_);
  ResetUniqueIdStateForTest();
  // Three bytes instead of four: the file is not read as a smaller number but treated as absent.
  WriteSeed(seed, 77, 3);
  EXPECT_EQ(GetNextUniqueId(), now_);
}

TEST_F(Spool, MessageReferenceStartsAtTheClockAndWraps) {
  // The reference starts from the low byte of the seconds, here 0xFF, so the very next one wraps
  // to 0. The factor is int64_t because the nanoseconds do not fit in 32 bits.
  clock_.SetRealtimeNs(int64_t{0x123456FF} * 1'000'000'000);
  EXPECT_EQ(GetNextMessageRef(), 0xFF);
  EXPECT_EQ(GetNextMessageRef(), 0x00);
  EXPECT_EQ(GetNextMessageRef(), 0x01);
}

// Machines that share the data folder keep private folders of their own: each draws its own
// number once, so their counters start apart although their clocks agree, and each keeps
// rising across its own restarts.
TEST_F(Spool, MachinesSharingTheDataFolderDrawDifferentNumbersAcrossRestarts) {
  // The clock is manual and does not move, so any difference between the first numbers of A and B
  // comes from their machine numbers. The lambda imitates a new process: it points to the private
  // folder first, then drops the directories, counter and machine number held in memory.
  TempDir privateA, privateB;
  auto startMachine = [](const std::string& privateFolder) {
    setenv("SARVO_PRIVATE_DIR", privateFolder.c_str(), 1);
    ResetDataDirectoriesForTest();
    ResetUniqueIdStateForTest();
    ForgetMachineSeedForTest();
    return GetNextUniqueId();
  };
  const uint32_t firstA = startMachine(privateA.path());
  const uint32_t firstB = startMachine(privateB.path());
  EXPECT_NE(firstA, firstB);
  EXPECT_TRUE(PathExists(privateA.File("MACHINEID.DAT")));
  EXPECT_NE(ReadTextFile(privateA.File("MACHINEID.DAT")),
            ReadTextFile(privateB.File("MACHINEID.DAT")));

  // A restarts: its numbers go on above the first run's, and its machine number stays.
  const std::string machineA = ReadTextFile(privateA.File("MACHINEID.DAT"));
  // UID.DAT from A's first run is still in its private folder, so the counter continues from
  // there.
  EXPECT_GT(startMachine(privateA.path()), firstA);
  EXPECT_EQ(ReadTextFile(privateA.File("MACHINEID.DAT")), machineA);
  // Without its seed file it starts from the clock and its own number again, not B's.
  ASSERT_EQ(unlink(privateA.File("UID.DAT").c_str()), 0);
  // Exact equality holds because both inputs are unchanged: the standing clock and the number in
  // MACHINEID.DAT.
  EXPECT_EQ(startMachine(privateA.path()), firstA);
  unsetenv("SARVO_PRIVATE_DIR");
  ResetDataDirectoriesForTest();
}

// Two writers that drew the same reference for their segment groups: the second one is told
// the name is taken instead of replacing the first one's segment.
TEST_F(Spool, OwnSegmentGroupsOfTwoWritersNeverReplaceEachOther) {
  // The queue folder does not exist yet; the first creation below has to make it.
  const std::string folder = data_ + "Q/";
  char first[kQuillonPathSize];
  SharedFile firstFile;
  ASSERT_EQ(CreateOwnSARSegmentFile(first, folder.c_str(), "4790000001", 0x1234, 2, 1, "req",
                                    &firstFile),
            FileStatus::kOk);
  ASSERT_EQ(write(firstFile.Fd(), "first", 5), 5);
  // Taken while still being written, and once published.
  char second[kQuillonPathSize];
  SharedFile secondFile;
  // The first file is still open here, so the name counts as taken before anything is published
  // under it. Both refusals report kExists, which lets a writer tell a clash from other failures
  // and choose another reference.
  EXPECT_EQ(CreateOwnSARSegmentFile(second, folder.c_str(), "4790000001", 0x1234, 2, 1, "req",
                                    &secondFile),
            FileStatus::kExists);
  ASSERT_EQ(firstFile.Close(), FileStatus::kOk);
  EXPECT_EQ(CreateOwnSARSegmentFile(second, folder.c_str(), "4790000001", 0x1234, 2, 1, "req",
                                    &secondFile),
            FileStatus::kExists);
  // The reference appears in lower-case hex, followed by the segment count and the segment number.
  // No prefix stands before the sender, as the default options are in force.
  EXPECT_EQ(std::string(first), folder + "SAR-4790000001-1234-2-1.req");
  EXPECT_EQ(ReadTextFile(first), "first");
  // Another reference is free.
  ASSERT_EQ(CreateOwnSARSegmentFile(second, folder.c_str(), "4790000001", 0x1235, 2, 1, "req",
                                    &secondFile),
            FileStatus::kOk);
  // Gives the file up without publishing it.
  secondFile.Abandon();
}

// The warning needs both conditions, a network folder and an empty prefix. The event log is
// checked after the two silent cases, so the line found at the end belongs to the third one.
TEST_F(Spool, DataFolderOnANetworkShareWithoutAPrefixIsWarnedOf) {
  const std::string eventLog = data_ + "LOGS/EVENTLOG.LOG";
  // A local folder: nothing to say.
  EXPECT_FALSE(WarnWhenSharedDataHasNoPrefix());
  SetNetworkFolderForTest(data_);
  SetOptions(10000, false, "GW1");
  EXPECT_FALSE(WarnWhenSharedDataHasNoPrefix());
  EXPECT_FALSE(PathExists(eventLog));
  SetOptions(10000, false, "");
  EXPECT_TRUE(WarnWhenSharedDataHasNoPrefix());
  SetNetworkFolderForTest("");
  EXPECT_NE(ReadTextFile(eventLog).find("is on a network share and [SharedVolume] "
                                        "MessageIDPrefix is empty"),
            std::string::npos);
}

// ---- Unique files ------------------------------------------------------------------------------

TEST_F(Spool, UniqueQueueFileMakesItsFolderOnTheSecondAttempt) {
  SetOptions(10000, true, "GW");
  const std::string folder = data_ + "Q/new/deeper/";
  char name[kQuillonPathSize];
  SharedFile file;
  // The first attempt fails for want of the folder. The folders are then made and the same number
  // is tried again, so the name carries now_ and the next number drawn is now_ + 1.
  ASSERT_TRUE(CreateUniqueQueueFile(name, folder.c_str(), "req", &file));
  // Same number on the retry after the folders were made: only one was drawn.
  EXPECT_EQ(name, folder + "GW" + Hex8(now_) + ".req");
  EXPECT_EQ(GetNextUniqueId(), now_ + 1);

  // Published only when complete.
  EXPECT_TRUE(NamesIn(folder + "*.REQ").empty());
  const std::string text(4096, 'm');
  ASSERT_EQ(write(file.Fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_TRUE(NamesIn(folder + "*.REQ").empty());
  ASSERT_EQ(file.Close(), FileStatus::kOk);
  // The pattern is upper case and the file name lower case, yet it matches. The two empty listings
  // above therefore mean that the file was not visible before Close, not that the pattern missed
  // it.
  EXPECT_EQ(NamesIn(folder + "*.REQ"), std::vector<std::string>{"GW" + Hex8(now_) + ".req"});
  EXPECT_EQ(ReadTextFile(name), text);
}

// The folder exists beforehand, so the failures come from taken names. Each one costs a number:
// now_ and now_ + 1 are in use, and now_ + 2 succeeds. The old files must keep their content.
TEST_F(Spool, UniqueQueueFileTakesANewNumberAfterEachLaterFailure) {
  const std::string folder = data_ + "Q/";
  ASSERT_TRUE(CreateDirectoryPath(folder));
  // The next numbers are taken by files already there.
  ASSERT_TRUE(WriteTextFile(folder + Hex8(now_) + ".req", "old"));
  ASSERT_TRUE(WriteTextFile(folder + Hex8(now_ + 1) + ".req", "old"));
  std::string name;
  SharedFile file;
  ASSERT_TRUE(CreateUniqueQueueFile(&name, folder, "req", &file));
  EXPECT_EQ(name, folder + Hex8(now_ + 2) + ".req");
  ASSERT_EQ(file.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(folder + Hex8(now_) + ".req"), "old");

  char plain[kQuillonPathSize];
  SharedFile second;
  ASSERT_TRUE(CreateUniqueQueueFile(plain, folder.c_str(), "", &second));
  EXPECT_EQ(plain, folder + Hex8(now_ + 3));  // no "." without an extension
  // An abandoned file leaves nothing under the name that was returned for it.
  second.Abandon();
  EXPECT_FALSE(PathExists(plain));
}

// An empty folder is refused by all four creators, and a relative one by the queue file creator,
// which otherwise would depend on the current directory. The name is emptied on refusal and the
// file object stays closed.
TEST_F(Spool, NewFilesNeedAUsableFolder) {
  char name[kQuillonPathSize];
  std::memset(name, 'x', sizeof(name));
  SharedFile file;
  EXPECT_FALSE(CreateUniqueQueueFile(name, "", "req", &file));
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(CreateUniqueQueueFile(name, "relative/", "req", &file));
  EXPECT_FALSE(CreateUniqueTempFile(name, "", "tmp", &file));
  EXPECT_FALSE(CreateSARSegmentFile(name, "", "s", 1, 2, 1, "req", &file));
  EXPECT_FALSE(CreateSARRequestFile(name, "", "s", 1, 2, 1, &file));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(Spool, UniqueTempFileUsesTheRandomSequenceWithoutPrefix) {
  SetOptions(10000, true, "GW");
  const std::string folder = data_ + "TEMP/";
  char name[kQuillonPathSize];
  SharedFile file;
  ASSERT_TRUE(CreateUniqueTempFile(name, folder.c_str(), "tmp", &file));
  // Repeats the calculation in 32-bit unsigned arithmetic, where the product wraps; a wider type
  // would give another number. The prefix "GW" is set but must not appear in a temp name.
  EXPECT_EQ(name, folder + Hex8(now_ * 1345u + 9876543u) + ".tmp");
  ASSERT_EQ(file.Close(), FileStatus::kOk);
  EXPECT_TRUE(PathExists(name));
}

// The name is made of "SAR-", prefix and sender, reference in hex, count and number. In the sender
// "/" and ":" become "!", and 255 is written "ff" without padding.
TEST_F(Spool, SegmentFileNames) {
  SetOptions(10000, true, "GW");
  const std::string folder = data_ + "Q/seg/";  // missing: made on the retry
  char name[kQuillonPathSize];
  SharedFile file;
  ASSERT_TRUE(CreateSARSegmentFile(name, folder.c_str(), "a/b:c", 255, 2, 1, "req", &file));
  EXPECT_EQ(name, folder + "SAR-GWa!b!c-ff-2-1.req");
  ASSERT_EQ(write(file.Fd(), "first", 5), 5);
  ASSERT_EQ(file.Close(), FileStatus::kOk);

  // Created or replaced.
  ASSERT_TRUE(CreateSARSegmentFile(name, folder.c_str(), "a/b:c", 255, 258, 257, "req", &file));
  EXPECT_EQ(name, folder + "SAR-GWa!b!c-ff-2-1.req");  // count and number as 8-bit values
  ASSERT_EQ(write(file.Fd(), "second", 6), 6);
  ASSERT_EQ(file.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(name), "second");

  // The sender is cut to 50 characters, not counting the prefix "GW" before it. With an empty
  // extension the name ends without a dot.
  const std::string longSender(60, 's');
  ASSERT_TRUE(CreateSARSegmentFile(name, folder.c_str(), longSender.c_str(), 0x1A2B, 3, 3, "",
                                   &file));
  EXPECT_EQ(name, folder + "SAR-GW" + std::string(50, 's') + "-1a2b-3-3");
  file.Abandon();

  // The request variant takes no extension argument and uses ".req" itself.
  ASSERT_TRUE(CreateSARRequestFile(name, folder.c_str(), "?*|x", 255, 2, 2, &file));
  EXPECT_EQ(name, folder + "SAR-!!!x-ff-2-2.req");
  file.Abandon();
}

TEST_F(Spool, NameSanitizers) {
  // Both functions edit the text in place, one character for one, so they need a writable array
  // and the length stays the same. They differ in the mark used: "!" for senders, "-" for routes,
  // where spaces are kept.
  char sender[] = "?*:/\\|a-b.c";
  SanitizeSARSender(sender);
  EXPECT_STREQ(sender, "!!!!!!a-b.c");
  char route[] = "SMPP - host:99/a\\b";
  ReplacePathSeparators(route);
  EXPECT_STREQ(route, "SMPP - host-99-a-b");
}

// ---- Folders and retried opens ------------------------------------------------------------

TEST_F(Spool, DirectoryPathStopsAtTheLastSlash) {
  // What follows the last slash is taken as a file name and is not created; to make the last
  // folder too, the path must end in a slash. A doubled slash adds no level, and a plain file in
  // the way makes the call fail.
  EXPECT_TRUE(CreateDirectoryPath(data_ + "a/b/c/file.req"));
  EXPECT_TRUE(IsDirectory(data_ + "a/b/c"));
  EXPECT_FALSE(PathExists(data_ + "a/b/c/file.req"));
  EXPECT_TRUE(CreateDirectoryPath(data_ + "x//y/"));
  EXPECT_TRUE(IsDirectory(data_ + "x/y"));
  ASSERT_TRUE(WriteTextFile(data_ + "plain", ""));
  EXPECT_FALSE(CreateDirectoryPath(data_ + "plain/sub/"));
}

TEST_F(Spool, FileWithRetryOpensCreatesAndWaitsForHolders) {
  // The manual clock moves only when a test moves it, so a wait measured against it would not run
  // out.
  InstallClock(nullptr);  // the waits below are milliseconds on the real clock
  SharedFile file;
  const std::string missing = data_ + "logs/u/SMS.LOG";
  // A missing file on open-existing fails at once, and no folders are made for it.
  EXPECT_EQ(CreateFileWithRetry(missing, FileOpenMode::kOpenExisting, 60000, &file),
            FileStatus::kNotFound);
  EXPECT_FALSE(PathExists(data_ + "logs"));

  // Open-always makes the folders and the file in place and holds it.
  ASSERT_EQ(CreateFileWithRetry(missing, FileOpenMode::kOpenAlways, 1000, &file),
            FileStatus::kOk);
  EXPECT_TRUE(PathExists(missing));
  SharedFile second;
  // The first object still holds the file exclusively, and the hold counts even within one
  // process. After 30 ms the call gives up with kInUse.
  EXPECT_EQ(CreateFileWithRetry(missing, FileOpenMode::kOpenExisting, 30, &second),
            FileStatus::kInUse);

  // Released while the other waits: the waiter gets it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    file.Close();
  });
  // Checked with EXPECT, not ASSERT: an early return would destroy a thread that has not been
  // joined, which ends the whole program. After the join, file is no longer used by the other
  // thread.
  EXPECT_EQ(CreateFileWithRetry(missing, FileOpenMode::kOpenExisting, 60000, &second),
            FileStatus::kOk);
  releaser.join();
  // Must be released first, as an exclusive holder would keep the shared opens below out.
  second.Close();

  // Shared opens sit beside each other.
  SharedFile appendA, appendB;
  ASSERT_EQ(CreateFileWithRetry(missing, FileOpenMode::kOpenAlways, 100, &appendA,
                                FileSharing::kShared),
            FileStatus::kOk);
  EXPECT_EQ(CreateFileWithRetry(missing, FileOpenMode::kOpenAlways, 100, &appendB,
                                FileSharing::kShared),
            FileStatus::kOk);

  // Create-new never replaces.
  SharedFile created;
  // The file is held open by the two appenders at this point, but create-new reports that it
  // exists rather than that it is in use.
  EXPECT_EQ(CreateFileWithRetry(missing, FileOpenMode::kCreateNew, 100, &created),
            FileStatus::kExists);
  ASSERT_EQ(CreateFileWithRetry(data_ + "new/dir/NEW.DAT", FileOpenMode::kCreateNew, 100,
                                &created),
            FileStatus::kOk);
  ASSERT_EQ(created.Close(), FileStatus::kOk);
  EXPECT_TRUE(PathExists(data_ + "new/dir/NEW.DAT"));
}

// ---- Line escaping ---------------------------------------------------------------------------

TEST_F(Spool, LineBreaksEscapeToTwoCharactersAndBack) {
  // The text grows from 4 to 6 characters in place, so the buffer has to be larger than the text;
  // the worst case is twice the length plus one.
  char text[16] = "a\r\nb";
  EscapeLineBreaks(text);
  EXPECT_EQ(std::string(text), std::string("a\\r\\nb"));
  EXPECT_EQ(std::strlen(text), 6u);
  UnescapeLineBreaks(text);
  EXPECT_STREQ(text, "a\r\nb");

  // The buffer of twice the length plus one is enough for a text of line breaks only.
  char breaks[7] = "\n\r\n";
  // Three line breaks become six characters, which with the terminator fill the seven bytes
  // exactly.
  EscapeLineBreaks(breaks);
  EXPECT_STREQ(breaks, "\\n\\r\\n");

  const struct {
    const char* plain;
    const char* escaped;
  } cases[] = {{"", ""}, {"no breaks", "no breaks"}, {"a\\b", "a\\b"}, {"\r\r", "\\r\\r"},
               {"end\n", "end\\n"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLineBreaks(std::string_view(c.plain)), c.escaped);
    EXPECT_EQ(UnescapeLineBreaks(std::string_view(c.escaped)), c.plain);
  }
  // A backslash is not escaped, so a typed "\n" comes back as a line break.
  EXPECT_EQ(UnescapeLineBreaks(std::string_view("x\\ny\\\\r\\")), "x\ny\\\r\\");
}

// The rule of every value in a message file or log line: CR and LF come back (in "Data="),
// every other control byte is a blank, and nothing can end the line early.
TEST_F(Spool, LineValuesEscapeEveryControlByte) {
  // CR and LF become two characters each, while any other control byte becomes one blank, so
  // "\x01\x1F\x7F" gives three. Bytes from 0x80 up are kept, or UTF-8 text would be damaged. The
  // text with a zero byte is built with its length, since it would otherwise end at that byte.
  const struct {
    std::string plain;
    std::string escaped;
    bool control;  // the plain text holds a byte the rule changes
  } cases[] = {
      {"plain text", "plain text", false},
      {"a\r\nb", "a\\r\\nb", true},
      {"tab\tSubmitUser=x", "tab SubmitUser=x", true},
      {std::string("nul\0x", 5), "nul x", true},
      {"\x01\x1F\x7F", "   ", true},
      {"\x1A end mark", "  end mark", true},
      {"UTF-8 \xC3\xA9 and \x80 stay", "UTF-8 \xC3\xA9 and \x80 stay", false},
      {"a\\nb", "a\\nb", false},  // a typed backslash is kept as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    const std::string escaped = EscapeLineValue(c.plain);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_FALSE(ContainsControlByte(escaped));
    EXPECT_EQ(ContainsControlByte(c.plain), c.control);
    // The appending form must give the same escaping and leave the text already in the string
    // alone.
    std::string appended = "key=";
    AppendEscapedLineValue(&appended, c.plain);
    EXPECT_EQ(appended, "key=" + c.escaped);
  }
}

// The size is that of the whole buffer with its terminator, so 5 leaves room for four characters:
// "ab" and "cdef" give "abcd". The result is the length actually stored, not the length that was
// wanted. With size 1 there is room for the terminator alone.
TEST_F(Spool, BoundedAppend) {
  const struct {
    const char* start;
    const char* source;
    size_t size;
    const char* expected;
  } cases[] = {{"ab", "cd", 5, "abcd"}, {"ab", "cdef", 5, "abcd"}, {"abcd", "x", 5, "abcd"},
               {"", "xyz", 1, ""},      {"", "xyz", 3, "xy"},      {"a", "", 5, "a"}};
  for (const auto& c : cases) {
    char buffer[16];
    std::strcpy(buffer, c.start);
    EXPECT_EQ(StringAppendBounded(buffer, c.source, c.size), std::strlen(c.expected));
    EXPECT_STREQ(buffer, c.expected) << c.start << " + " << c.source << " in " << c.size;
  }
}

// The call must both return the end of the file and leave the descriptor positioned there; lseek
// by 0 from the current position reads that position without moving it.
TEST_F(Spool, SharedFileEndIsTheTrueEnd) {
  const std::string path = data_ + "shared.log";
  ASSERT_TRUE(WriteTextFile(path, std::string(1500, 'l')));
  SharedFile file;
  ASSERT_EQ(OpenForAppend(path, &file), FileStatus::kOk);
  EXPECT_EQ(SyncSharedFileEnd(file.Fd()), 1500);
  EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 1500);
  file.Close();
}

}  // namespace
