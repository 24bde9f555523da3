// INI engine and the support library's profile calls: the reading rules, the writer's
// edits, writers in two processes, the cache seeing other processes' edits, large files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/test_support.h"

namespace {

// Rewrites a file in place (same inode), as an operator's editor may.
void OverwriteInPlace(const std::string& path, const std::string& text) {
  // Truncating keeps the existing inode, where a rename over the path would bring a new one. The
  // stream's destructor flushes and closes the file, so the new text is there once the function
  // returns.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs body in a forked child; returns the child's exit status (body's result 0 = success).
template <typename Body>
pid_t StartChild(Body body) {
  const pid_t pid = fork();
  // _exit skips the destructors and exit handlers the child copied from the test, so the child
  // does not tear down objects the parent still uses, such as its TempDir. A gtest failure inside
  // the child would not reach the parent, so a body has to report through its result.
  if (pid == 0) _exit(body());
  return pid;
}

// A normal exit gives the child's status and a death by signal gives 128 plus the signal number,
// so a child ended by signal 11 gives 139. A failed wait gives -1. Comparing with 0 therefore
// accepts a clean, successful child and nothing else.
int WaitForChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One file text, one lookup and its outcome. expected is the value after the cut to size - 1
// bytes, and found tells whether the key is present, which stays true for an empty value. size has
// to be at least 1 and below the 80 bytes of the test's buffer, because the byte at index size is
// checked too.
struct ReadCase {
  const char* name;
  const char* text;  // null: no file
  const char* section;
  const char* key;
  const char* defaultValue;
  unsigned size;  // buffer of the copying reads
  const char* expected;
  bool found;
};

// Section copies are not merged: in "later duplicate section ignored" the key m stands only under
// the second [A], which matches [a], so the lookup gives the default "d" and found is false.
// Quotes come off after the blanks around the value, and just one pair: ""z"" gives "z" with its
// inner quotes left.
const ReadCase kReadCases[] = {
    {"section and key ignore case", "[Tollan]\r\nDebug=Yes\r\n", "TOLLAN", "dEBUG", "No", 64, "Yes", true},
    {"first duplicate key wins", "[a]\r\nk=1\r\nk=2\r\n", "a", "k", "", 64, "1", true},
    {"first duplicate section wins", "[a]\r\nk=1\r\n[b]\r\n[A]\r\nk=2\r\n", "a", "k", "", 64, "1", true},
    {"later duplicate section ignored", "[a]\r\nk=1\r\n[A]\r\nm=3\r\n", "a", "m", "d", 64, "d", false},
    {"blanks and tabs trimmed", "  [ a ]  \n \t k \t= \t v  v \t\n", "a", "k", "", 64, "v  v", true},
    {"double quotes removed", "[a]\nk= \"  x  \" \n", "a", "k", "", 64, "  x  ", true},
    {"single quotes removed", "[a]\nk='y'\n", "a", "k", "", 64, "y", true},
    {"one pair of quotes only", "[a]\nk=\"\"z\"\"\n", "a", "k", "", 64, "\"z\"", true},
    {"unmatched quotes kept", "[a]\nk=\"abc'\n", "a", "k", "", 64, "\"abc'", true},
    {"lone quote kept", "[a]\nk=\"\n", "a", "k", "", 64, "\"", true},
    {"value holds =", "[a]\nurl=http://h/?x=1&y=2\n", "a", "url", "", 64, "http://h/?x=1&y=2", true},
    {"present empty gives empty", "[a]\r\nPushDCS=\r\n", "a", "pushdcs", "04", 64, "", true},
    {"present quoted empty gives empty", "[a]\r\nk=\"\"\r\n", "a", "k", "d", 64, "", true},
    {"absent key gives default", "[a]\r\nk=v\r\n", "a", "other", "dflt", 64, "dflt", false},
    {"absent section gives default", "[a]\r\nk=v\r\n", "b", "k", "dflt", 64, "dflt", false},
    {"missing file gives default", nullptr, "a", "k", "dflt", 64, "dflt", false},
    {"value cut at size - 1", "[a]\nk=abcdef\n", "a", "k", "", 4, "abc", true},
    {"default cut at size - 1", "[a]\n", "a", "k", "defaults", 3, "de", false},
    {"size 1 gives empty", "[a]\nk=abc\n", "a", "k", "", 1, "", true},
    {"byte-order mark skipped", "\xEF\xBB\xBF[a]\r\nk=v\r\n", "a", "k", "", 64, "v", true},
    {"LF-only file", "[a]\nx=1\nk=v\n[b]\nk=w\n", "b", "k", "", 64, "w", true},
    {"last line without line end", "[a]\r\nk=v", "a", "k", "", 64, "v", true},
    {"; line is not a key", "[a]\n;k=commented\nk=real\n", "a", "k", "", 64, "real", true},
    {"; line alone gives default", "[a]\n  ;k=commented\n", "a", "k", "d", 64, "d", false},
    {"line without = is not a key", "[a]\nflag\n", "a", "flag", "d", 64, "d", false},
    {"key before any section belongs to none", "k=v\n[a]\n", "a", "k", "d", 64, "d", false},
    {"value bytes kept as they are", "[a]\nk=caf\xC3\xA9 \\n\n", "a", "k", "", 64, "caf\xC3\xA9 \\n", true},
};

// Runs every row through the cached read, the uncached read and the copying read, so the three
// cannot drift apart in their rules.
TEST(Ini, ReadsFollowProfileRules) {
  TempDir dir;
  int index = 0;
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    // A file per case, so that no case reads another's cached text.
    const std::string path = dir.File("case" + std::to_string(index++) + ".ini");
    // A null text leaves the path without a file, which is the missing-file case.
    if (c.text != nullptr) {
      ASSERT_TRUE(WriteTextFile(path, c.text));
    }

    // Starts as the opposite of the expected answer, so a read that never sets the flag fails the
    // check.
    bool found = !c.found;
    const std::string whole = IniGetString(path, c.section, c.key, c.defaultValue, &found);
    EXPECT_EQ(found, c.found);
    // IniGetString returns the value uncut, so the cut is made here to share one expected text
    // with the copying read. With size 4, "abcdef" becomes its first 3 bytes, "abc"; with size 1
    // nothing is left.
    EXPECT_EQ(whole.substr(0, c.size - 1), c.expected);
    found = !c.found;
    EXPECT_EQ(IniGetStringUncached(path, c.section, c.key, c.defaultValue, &found), whole);
    EXPECT_EQ(found, c.found);

    char buffer[80];
    // The filler makes a stray write visible. The largest size in the table is 64, so
    // buffer[c.size] still lies inside the 80 bytes.
    std::memset(buffer, 'X', sizeof(buffer));
    const unsigned length = CachedIniGetProfileString(c.section, c.key, c.defaultValue, buffer, c.size, path.c_str());
    EXPECT_STREQ(buffer, c.expected);
    // The returned length leaves out the terminating zero: "defaults" with size 3 is copied as
    // "de" and gives 2.
    EXPECT_EQ(length, std::strlen(c.expected));
    EXPECT_EQ(buffer[c.size], 'X');  // nothing written past the buffer's size
  }
}

// A path that exists but holds no readable text has to act like a missing file for reads, while
// listing and writing report failure.
TEST(Ini, FolderInTheFilesPlaceReadsAsDefaults) {
  TempDir dir;
  const std::string path = dir.File("folder.ini");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // Set to true first, so the read itself has to clear it.
  bool found = true;
  EXPECT_EQ(IniGetString(path, "a", "k", "d", &found), "d");
  EXPECT_FALSE(found);
  EXPECT_EQ(IniGetStringUncached(path, "a", "k", "d"), "d");
  std::vector<std::string> names;
  EXPECT_FALSE(IniGetSectionNames(path, &names));
  EXPECT_FALSE(IniWriteString(path, "a", "k", "v"));
}

TEST(Ini, SectionsAreListedAndReadInFileOrder) {
  TempDir dir;
  const std::string path = dir.File("list.ini");
  // Holds one of each thing a listing has to leave out: a comment line, a second spelling of key b
  // and a second copy of section Zeta. What remains is Zeta with b and a in file order, the quotes
  // gone from a's value, and an empty alpha; z=9 does not show up under Zeta.
  ASSERT_TRUE(WriteTextFile(path, "[Zeta]\r\nb=2\r\n;c=3\r\na=\"1\"\r\nB=dup\r\n[alpha]\r\n[ZETA]\r\nz=9\r\n"));
  std::vector<std::string> names;
  ASSERT_TRUE(IniGetSectionNames(path, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha"}));
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(IniGetSection(path, "zeta", &entries));
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "1"}}));
  // entries still holds Zeta's two pairs here, so finding it empty afterwards shows that the call
  // replaces the old content. An empty section that exists gives true, an absent one false.
  EXPECT_TRUE(IniGetSection(path, "ALPHA", &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(IniGetSection(path, "missing", &entries));
  // names is still filled from the listing above; a failed listing has to empty it too.
  EXPECT_FALSE(IniGetSectionNames(dir.File("absent.ini"), &names));
  EXPECT_TRUE(names.empty());
}

TEST(Ini, ThreeThousandSectionsAreAllListed) {
  TempDir dir;
  const std::string path = dir.File("big.ini");
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "[Section" + std::to_string(i) + "]\r\nKey=" + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteTextFile(path, text));
  std::vector<std::string> names;
  ASSERT_TRUE(IniGetSectionNames(path, &names));
  ASSERT_EQ(names.size(), 3000u);
  // ASSERT stops at the first wrong name, where EXPECT could print thousands of failures after a
  // single shift. Comparing by index also checks the file order.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(names[i], "Section" + std::to_string(i));
  EXPECT_EQ(IniGetString(path, "section2999", "key", ""), "2999");
}

// One edit with the whole file before and after it. The after text is compared byte for byte, so a
// changed line end or a lost comment fails the row.
struct WriteCase {
  const char* name;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  // Null deletes. With a key it removes every copy of that key in the section; with the key null
  // as well it removes the section itself.
  const char* value;
  const char* after;
};

// A changed line is written anew as key=value with the file's own spelling: setting b to 20 turns
// "  B = 2" into "B=20". When the value already matches, the line keeps its blanks. New lines take
// the file's line end, LF or CR LF, and a new section is set off by an empty line.
const WriteCase kWriteCases[] = {
    {"change keeps comments, order, CR LF and the key's spelling",
     "; settings\r\n[One]\r\nA=1\r\n; about B\r\n  B = 2\r\nC=3\r\n\r\n[Two]\r\nD=4\r\n", "one", "b", "20",
     "; settings\r\n[One]\r\nA=1\r\n; about B\r\nB=20\r\nC=3\r\n\r\n[Two]\r\nD=4\r\n"},
    {"new key after the section's last key",
     "[One]\r\nA=1\r\n; trailing note\r\n\r\n[Two]\r\nD=4\r\n", "ONE", "New", "x",
     "[One]\r\nA=1\r\nNew=x\r\n; trailing note\r\n\r\n[Two]\r\nD=4\r\n"},
    {"new key in an empty section", "[One]\n[Two]\nD=4\n", "One", "K", "v", "[One]\nK=v\n[Two]\nD=4\n"},
    {"new section at the end with LF kept", "[One]\nA=1\n", "Two", "K", "v", "[One]\nA=1\n\n[Two]\nK=v\n"},
    {"new section after a last line without line end", "[One]\r\nA=1", "Two", "K", "v",
     "[One]\r\nA=1\r\n\r\n[Two]\r\nK=v\r\n"},
    {"new key after a last line without line end", "[One]\r\nA=1", "One", "K", "v", "[One]\r\nA=1\r\nK=v\r\n"},
    {"new file gets CR LF", nullptr, "TOLLAN", "WebPortDynamic", "8801", "[TOLLAN]\r\nWebPortDynamic=8801\r\n"},
    {"empty value written", "[One]\r\nA=1\r\n", "One", "A", "", "[One]\r\nA=\r\n"},
    {"delete key, every copy", "[One]\r\nA=1\r\nB=2\r\na=3\r\n[Two]\r\nA=9\r\n", "One", "a", nullptr,
     "[One]\r\nB=2\r\n[Two]\r\nA=9\r\n"},
    {"delete section with its comments, every copy",
     "; top\r\n[One]\r\nA=1\r\n; note\r\n[Two]\r\nB=2\r\n[one]\r\nC=3\r\n", "ONE", nullptr, nullptr,
     "; top\r\n[Two]\r\nB=2\r\n"},
    {"byte-order mark kept", "\xEF\xBB\xBF[One]\r\nA=1\r\n", "One", "A", "2", "\xEF\xBB\xBF[One]\r\nA=2\r\n"},
    {"delete of an absent key changes nothing", "[One]\r\n  A = 1 \r\n", "One", "B", nullptr, "[One]\r\n  A = 1 \r\n"},
    {"same value keeps the operator's layout", "[One]\r\n  A = 1 \r\n", "One", "A", "1", "[One]\r\n  A = 1 \r\n"},
};

TEST(Ini, WritesChangeOnlyTheirLine) {
  TempDir dir;
  int index = 0;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("write" + std::to_string(index++) + ".ini");
    if (c.before != nullptr) {
      ASSERT_TRUE(WriteTextFile(path, c.before));
    }
    // True is expected in every row, including the delete of an absent key and the write of an
    // equal value: having nothing to change counts as success.
    EXPECT_TRUE(IniWriteString(path, c.section, c.key, c.value));
    EXPECT_EQ(ReadTextFile(path), c.after);
  }
}

// Each refused name or value would read back as something other than what was written. The value
// with a line break would start a section [Evil], key "A=B" would read as key A with value "B=1",
// ";A" would become a comment, and a key of blanks is trimmed to nothing.
TEST(Ini, RefusedWritesLeaveTheFileAlone) {
  TempDir dir;
  const std::string path = dir.File("refuse.ini");
  const std::string text = "[One]\r\nA=1\r\n";
  ASSERT_TRUE(WriteTextFile(path, text));
  EXPECT_FALSE(IniWriteString(path, "One", "A", "1\r\n[Evil]"));
  EXPECT_FALSE(IniWriteString(path, "One", "A\nB", "1"));
  EXPECT_FALSE(IniWriteString(path, "One", "A=B", "1"));
  EXPECT_FALSE(IniWriteString(path, "One", ";A", "1"));
  EXPECT_FALSE(IniWriteString(path, "One", "  ", "1"));
  EXPECT_FALSE(IniWriteString(path, "On]e", "A", "1"));
  // The writer does not create missing folders, so this fails as well.
  EXPECT_FALSE(IniWriteString(dir.File("no-such-folder/x.ini"), "One", "A", "1"));
  EXPECT_EQ(ReadTextFile(path), text);
}

TEST(Ini, WriteIsSeenAtOnceAndKeepsTheFileMode) {
  ManualClockScope clock;  // no time passes: only the write itself can refresh the cache
  TempDir dir;
  const std::string path = dir.File("mode.ini");
  ASSERT_TRUE(WriteTextFile(path, "[One]\r\nA=1\r\n"));
  // Set explicitly, so the result does not depend on the umask. 0640 has to survive even if the
  // writer puts a new file in the old one's place.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // This read fills the cache. Without it the next read would go to the file anyway and prove
  // nothing about the refresh.
  EXPECT_EQ(IniGetString(path, "One", "A", ""), "1");
  ASSERT_TRUE(IniWriteString(path, "One", "A", "2"));
  EXPECT_EQ(IniGetString(path, "One", "A", ""), "2");
  ASSERT_TRUE(IniWriteString(path, "One", "A", nullptr));
  EXPECT_EQ(IniGetString(path, "One", "A", "gone"), "gone");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The write goes through a symbolic link to its target and keeps the link.
  const std::string link = dir.File("link.ini");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ASSERT_TRUE(IniWriteString(link, "One", "B", "3"));
  EXPECT_EQ(IniGetString(path, "One", "B", ""), "3");
  struct stat linkInfo {};
  // lstat looks at the link itself; stat would follow it and report the target, hiding a link that
  // had been replaced by a plain file.
  ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
  EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
}

TEST(Ini, TwoProcessesWritingAtOnceLoseNoKey) {
  TempDir dir;
  const std::string path = dir.File("shared.ini");
  ASSERT_TRUE(WriteTextFile(path, "; both writers\r\n[Other]\r\nKeep=1\r\n"));
  // The pipe is a starting gate. No byte is ever sent; the children block in read until the last
  // write end closes and read returns end of file.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  constexpr int kKeys = 200;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    children.push_back(StartChild([&, writer] {
      // The child inherited a write end as well. Left open, it would keep the read below from ever
      // returning.
      close(gate[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);  // both start when the gate closes
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "W" + std::to_string(writer) + "K" + std::to_string(i);
        // Every write is a read, change and replace of the whole file. Without a lock shared
        // between the processes, one could put back a text that lacks the other's newest key.
        if (!IniWriteString(path, "Keys", key.c_str(), std::to_string(i).c_str())) return 1;
      }
      return 0;
    }));
  }
  close(gate[0]);
  // Closes the parent's write end. Once both children have closed theirs, this releases them
  // together.
  close(gate[1]);
  for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);

  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(IniGetSection(path, "Keys", &entries));
  std::set<std::string> keys;
  for (const auto& [key, value] : entries) keys.insert(key);
  // 2 writers with 200 keys each give 400 distinct names. The loop below then checks that every
  // key also kept its own value.
  EXPECT_EQ(keys.size(), 2u * kKeys);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = "W" + std::to_string(writer) + "K" + std::to_string(i);
      EXPECT_EQ(IniGetString(path, "Keys", key, "lost"), std::to_string(i)) << key;
    }
  }
  EXPECT_EQ(IniGetString(path, "Other", "Keep", ""), "1");
  // rfind with position 0 is a starts-with test: the opening comment has to be where it was.
  EXPECT_EQ(ReadTextFile(path).rfind("; both writers\r\n", 0), 0u);
}

// A check-and-set raced by two processes with several threads each: exactly one caller
// finds the key in its first state and changes it; every other sees the change.
TEST(Ini, TestAndSetHasOneWinnerAcrossProcessesAndThreads) {
  TempDir dir;
  const std::string path = dir.File("state.ini");
  ASSERT_TRUE(WriteTextFile(path, "[Message]\r\nSender=+1\r\n[Recipient Status]\r\n+2=Pending\r\n"));
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    children.push_back(StartChild([&] {
      close(gate[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);
      std::atomic<int> wins{0};
      // The threads are started inside the child because fork copies only the calling thread. Two
      // processes with 4 threads each make 8 callers.
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
          // The predicate gets the current value and whether the key was found. The first caller
          // sees "Pending" and writes "Delivrd"; the other seven then see "Delivrd", fail the test
          // and get kUnchanged. Were the check and the write not one step, two callers could both
          // see "Pending".
          const IniUpdateResult result = IniTestAndSetString(
              path, "Recipient Status", "+2", [](std::string_view v, bool found) { return found && v == "Pending"; },
              "Delivrd");
          if (result == IniUpdateResult::kWritten) ++wins;
          else if (result != IniUpdateResult::kUnchanged) wins += 100;
        });
      }
      for (std::thread& thread : threads) thread.join();
      // The count travels as one character, '0' or '1' in a good run, which the parent turns back
      // into a number by subtracting '0'.
      const char count = static_cast<char>('0' + wins.load());
      (void)!write(results[1], &count, 1);
      return 0;
    }));
  }
  close(gate[0]);
  close(gate[1]);
  // With the parent's write end closed, a child that sent nothing leads to a short read and a
  // failed assertion, not to an endless wait.
  close(results[1]);
  for (pid_t child : children) EXPECT_EQ(WaitForChild(child), 0);
  char counts[2] = {};
  ASSERT_EQ(read(results[0], counts, 2), 2);
  close(results[0]);
  // One child reports 1 and the other 0, in either order.
  EXPECT_EQ((counts[0] - '0') + (counts[1] - '0'), 1);
  EXPECT_EQ(IniGetStringUncached(path, "Recipient Status", "+2", ""), "Delivrd");
  EXPECT_EQ(IniGetStringUncached(path, "Message", "Sender", ""), "+1");
}

TEST(Ini, ChangesUnderTheLockKeepTheirRules) {
  TempDir dir;
  const std::string path = dir.File("m.ini");
  const std::string missing = dir.File("none.ini");
  // Ignores the value and accepts even an absent key, so any refusal seen with it comes from the
  // other rules.
  auto always = [](std::string_view, bool) { return true; };

  // A missing file is neither created by a check-and-set nor by an append.
  EXPECT_EQ(IniTestAndSetString(missing, "S", "k", always, "v"), IniUpdateResult::kMissing);
  EXPECT_EQ(IniAppendText(missing, "[S]\r\nk=v\r\n"), IniUpdateResult::kMissing);
  EXPECT_FALSE(PathExists(missing));

  // Several keys in one write; one refused pair refuses them all.
  const IniKeyValue pairs[] = {{"Sender", "+44 7700"}, {"Subject", "Hi there"}, {"Empty", ""}};
  // The file does not exist yet: unlike the check-and-set and the append above, this write creates
  // it.
  ASSERT_TRUE(IniWriteStrings(path, "Message", pairs));
  const IniKeyValue bad[] = {{"Good", "1"}, {"Evil", "x\r\n[Recipient Status]"}};
  // "Good" would be accepted alone and stands first, so its absence further down shows that the
  // pairs are checked before anything is written.
  EXPECT_FALSE(IniWriteStrings(path, "Message", bad));
  const IniReading reading(path);
  ASSERT_TRUE(reading.Exists());
  EXPECT_EQ(reading.Get("Message", "Sender"), "+44 7700");
  EXPECT_EQ(reading.Get("message", "SUBJECT"), "Hi there");
  bool found = false;
  // Present but empty: the result is the empty value and not the default "d", and found is what
  // tells this apart from an absent key.
  EXPECT_EQ(reading.Get("Message", "Empty", "d", &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(reading.Get("Message", "Good", "absent"), "absent");
  EXPECT_FALSE(IniReading(missing).Exists());

  // A test that says no changes nothing; a value with a line break is refused.
  EXPECT_EQ(IniTestAndSetString(path, "Message", "Sender", [](std::string_view, bool) { return false; }, "x"),
            IniUpdateResult::kUnchanged);
  // The predicate agrees here, so the refusal is due to the value, which would otherwise add a
  // line "y=z" to the section.
  EXPECT_EQ(IniTestAndSetString(path, "Message", "Sender", always, "x\ny=z"), IniUpdateResult::kFailed);
  EXPECT_EQ(IniGetStringUncached(path, "Message", "Sender", ""), "+44 7700");

  // Appended sections read back with the real reader, the earlier ones unchanged.
  ASSERT_EQ(IniAppendText(path, "\r\n[NotifyID]\r\n+1=7\r\n\r\n"), IniUpdateResult::kWritten);
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(IniGetSection(path, "NotifyID", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("+1"), std::string("7")));
  EXPECT_EQ(IniGetString(path, "Message", "Subject", ""), "Hi there");
}

// True when a flock request on the file with this inode waits in the system's lock table.
bool FlockWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // A line of /proc/locks names the file as major:minor:inode followed by a space. The colon and
  // the space keep inode 12 from matching 112 or 123.
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    // The arrow marks a waiting request; a lock that is already held has a line without it.
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(tail) != std::string::npos) return true;
  }
  return false;
}

// Gives 0 when fstat fails.
ino_t InodeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// A removed file takes its lock file with it. A writer that waited on the lock file while it
// was removed does not write beside the writer that made a new one: it waits for the new one.
TEST(Ini, RemovingAFileTakesItsLockFileAndWritersStillTakeTurns) {
  TempDir dir;
  const std::string path = dir.File("m.ini");
  const std::string lockPath = dir.File(".m.ini.lock");
  ASSERT_TRUE(IniWriteString(path, "S", "a", "1"));
  ASSERT_TRUE(PathExists(lockPath));
  EXPECT_TRUE(IniRemoveFile(path));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(PathExists(lockPath));
  EXPECT_TRUE(IniRemoveFile(path)) << "nothing there is no failure";
  EXPECT_EQ(IniGetString(path, "S", "a", "gone"), "gone");

  // This test holds the lock as a writer would; another writer waits for it.
  ASSERT_TRUE(IniWriteString(path, "S", "a", "1"));
  // Opened without O_CREAT, so this works only because the write above left its lock file behind.
  const int oldLock = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(oldLock, 0);
  // Taken before the writer starts, or that writer could finish without waiting. A flock lock
  // belongs to the open file description, so a second open in this same process has to wait as
  // another process would.
  ASSERT_EQ(flock(oldLock, LOCK_EX), 0);
  std::thread waiting([&] { EXPECT_TRUE(IniWriteString(path, "S", "b", "2")); });
  while (!FlockWaitsOn(InodeOf(oldLock))) std::this_thread::yield();
  // The file goes with its lock file while held, and the next writer makes a new one.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // unlink removes the name only. oldLock still refers to the old inode, and the waiting writer is
  // queued on that one.
  ASSERT_EQ(unlink(lockPath.c_str()), 0);
  // Creates a different inode under the same name, so old and new lock can be held at the same
  // time by different holders.
  const int newLock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  ASSERT_GE(newLock, 0);
  ASSERT_EQ(flock(newLock, LOCK_EX), 0);
  // Hands the old lock to the waiting writer. Its lock now covers a file that no longer has a
  // name, so before writing it has to find that the path leads to another lock file and queue
  // there.
  close(oldLock);
  // The waiting writer now waits for the new lock file, or (the fault) writes at once.
  while (!FlockWaitsOn(InodeOf(newLock)) && !PathExists(path)) std::this_thread::yield();
  // The data file was unlinked above and this test does not write it again, so its presence would
  // mean the writer went ahead without the new lock.
  EXPECT_FALSE(PathExists(path)) << "written while another writer held the lock";
  // Releases the new lock, and the writer can finish; joining before this would wait forever.
  close(newLock);
  waiting.join();
  EXPECT_EQ(IniGetStringUncached(path, "S", "b", ""), "2");
}

TEST(Ini, ReadersNeverSeeAPartialFileWhileThisProcessWrites) {
  TempDir dir;
  const std::string path = dir.File("busy.ini");
  ASSERT_TRUE(WriteTextFile(path, "[A]\r\nStable=yes\r\n"));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // Section A is never edited, so any answer but "yes" means a reader met a missing or
        // half-written file.
        if (IniGetString(path, "a", "stable", "missing") != "yes") ++misses;
        // Goes to the file on every pass, while the cached read alone could hide a partial file
        // behind remembered text.
        if (IniGetStringUncached(path, "a", "stable", "missing") != "yes") ++misses;
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    // Adds a new key each time, so the file really is rewritten 100 times and keeps growing.
    ASSERT_TRUE(IniWriteString(path, "B", ("K" + std::to_string(i)).c_str(), "v"));
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(misses, 0);
}

TEST(Ini, EditByAnotherProcessIsSeenAfterTheRecheckInterval) {
  ManualClockScope clock;
  TempDir dir;
  const std::string path = dir.File("edited.ini");
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=old\r\n"));
  EXPECT_EQ(IniGetString(path, "a", "k", ""), "old");

  // Same size, same inode, and (as when two edits fall in one file-system timestamp tick)
  // the same modification time: nothing in the file's identity shows these edits.
  const char* edits[] = {"[a]\r\nk=new\r\n", "[a]\r\nk=two\r\n"};
  for (const char* edit : edits) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // The edit runs in a child, so whatever it does in memory cannot reach this process's cache.
    ASSERT_EQ(WaitForChild(StartChild([&] {
                OverwriteInPlace(path, edit);
                const timespec times[2] = {before.st_atim, before.st_mtim};
                // Puts the old times back after the write, so the modification time cannot give
                // the edit away.
                return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : 1;
              })),
              0);
    // The cache lags one edit behind: "old" during the first round and "new" during the second.
    // The pointer comparison picks the round.
    EXPECT_EQ(IniGetString(path, "a", "k", ""), edit == edits[0] ? "old" : "new")
        << "looked at the file before the interval";
    clock.AdvanceMs(kIniRecheckIntervalMs + 50);  // well within 200 ms
    // "[a]", CR LF and "k=" take 3 + 2 + 2 = 7 bytes, so the three bytes from index 7 are the
    // value.
    EXPECT_EQ(IniGetString(path, "a", "k", ""), std::string(edit).substr(7, 3));
  }

  // A deleted file reads as defaults at the next look, and a new one is seen again.
  ASSERT_EQ(unlink(path.c_str()), 0);
  clock.AdvanceMs(kIniRecheckIntervalMs + 50);
  EXPECT_EQ(IniGetString(path, "a", "k", "default"), "default");
  ASSERT_TRUE(WriteTextFile(path, "[a]\r\nk=back\r\n"));
  // The file's absence is remembered like its text, so the new file also shows only after the
  // interval.
  clock.AdvanceMs(kIniRecheckIntervalMs + 50);
  EXPECT_EQ(IniGetString(path, "a", "k", ""), "back");
}

TEST(Ini, ProfileCallsReadTheBoundFiles) {
  ManualClockScope clock;
  TempDir dir;
  setenv("SARVO_DATA_DIR", dir.path().c_str(), 1);
  unsetenv("SARVO_PRIVATE_DIR");
  ResetDataDirectoriesForTest();
  const std::string tollan = dir.File("TOLLAN.INI");
  const std::string orlix = dir.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(tollan, "[TOLLAN]\r\nDebug=Yes\r\nPushDCS=\r\n"));
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nDebug=No\r\n"));

  char buffer[32];
  // Before binding: the default.
  EXPECT_EQ(SMSIniGetProfileString("TOLLAN", "Debug", "unbound", buffer, sizeof(buffer)), 7u);
  EXPECT_STREQ(buffer, "unbound");
  EXPECT_EQ(ORLIXIniGetProfileString("ORLIX", "Debug", "unbound", buffer, sizeof(buffer)), 7u);

  SMSIniSetFilename(tollan.c_str());
  ORLIXIniSetFilename(orlix.c_str());
  EXPECT_EQ(SMSIniGetProfileString("tollan", "DEBUG", "No", buffer, sizeof(buffer)), 3u);
  EXPECT_STREQ(buffer, "Yes");
  // An empty value that is present wins over the default "04", and the length is 0.
  EXPECT_EQ(SMSIniGetProfileString("TOLLAN", "PushDCS", "04", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "");
  // A size of 4 leaves room for three bytes and the terminating zero, so "Default" arrives as
  // "Def" and the length is 3.
  EXPECT_EQ(SMSIniGetProfileString("TOLLAN", "Missing", "Default", buffer, 4), 3u);
  EXPECT_STREQ(buffer, "Def");
  EXPECT_EQ(SMSIniGetProfileString(nullptr, "Debug", "dflt", buffer, sizeof(buffer)), 4u);
  // A null section or key counts as not found, and a null default as an empty one.
  EXPECT_EQ(SMSIniGetProfileString("TOLLAN", nullptr, nullptr, buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ORLIXIniGetProfileString("orlix", "debug", "", buffer, sizeof(buffer)), 2u);
  EXPECT_STREQ(buffer, "No");
  // The default may be the buffer itself.
  std::strcpy(buffer, "self");
  // The default has to survive until it is copied: clearing the buffer first would turn "self"
  // into an empty string.
  EXPECT_EQ(SMSIniGetProfileString("TOLLAN", "Missing", buffer, buffer, sizeof(buffer)), 4u);
  EXPECT_STREQ(buffer, "self");

  // SHAREDVOLUME.INI in the private data folder; absent = defaults.
  EXPECT_EQ(SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "none", buffer, sizeof(buffer)), 4u);
  ASSERT_TRUE(WriteTextFile(PrivateDataDirectory() + "SHAREDVOLUME.INI", "[SharedVolume]\r\nMessageIDPrefix=N1\r\n"));
  // The read above already found the file absent, so time has to pass before the cache looks
  // again.
  clock.AdvanceMs(kIniRecheckIntervalMs + 50);
  EXPECT_EQ(SharedVolumeIniGetProfileString("sharedvolume", "messageidprefix", "none", buffer, sizeof(buffer)), 2u);
  EXPECT_STREQ(buffer, "N1");

  // Any file by name; a call without a section drops its cache at once.
  const std::string devices = dir.File("DEVICES.INI");
  ASSERT_TRUE(WriteTextFile(devices, "[Devices]\r\nphone1=127.0.0.1:81\r\n"));
  EXPECT_EQ(CachedIniGetProfileString("Devices", "PHONE1", "", buffer, sizeof(buffer), devices.c_str()), 12u);
  // Differs from the cached text in the last digit, so the reads below tell old from new.
  OverwriteInPlace(devices, "[Devices]\r\nphone1=127.0.0.1:82\r\n");
  CachedIniGetProfileString("Devices", "phone1", "", buffer, sizeof(buffer), devices.c_str());
  EXPECT_STREQ(buffer, "127.0.0.1:81");  // no time passed: still the cached text
  CachedIniGetProfileString(nullptr, nullptr, nullptr, buffer, sizeof(buffer), devices.c_str());
  CachedIniGetProfileString("Devices", "phone1", "", buffer, sizeof(buffer), devices.c_str());
  EXPECT_STREQ(buffer, "127.0.0.1:82");
  // Without a file name the default is given, here one byte long. With no buffer, as in the next
  // call, nothing is written and the length is 0.
  EXPECT_EQ(CachedIniGetProfileString("Devices", "phone1", "d", buffer, sizeof(buffer), nullptr), 1u);
  EXPECT_EQ(CachedIniGetProfileString("Devices", "phone1", "d", nullptr, 0, devices.c_str()), 0u);
  // The environment belongs to the whole test program; undoing it and resetting the folders keeps
  // later tests from using this test's folder.
  unsetenv("SARVO_DATA_DIR");
  ResetDataDirectoriesForTest();
}

}  // namespace
