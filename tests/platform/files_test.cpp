// Files shared between threads and processes: publication, claims, lock files, removal,
// folder searches, names and creation times.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/files/queue_file_pool.h"
#include "platform/files/watched_names.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> NamesOf(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  return names;
}

std::vector<std::string> List(const std::string& pattern, bool includeTemporaries = false) {
  std::vector<FolderEntry> entries;
  EXPECT_TRUE(FindFiles(pattern, &entries, includeTemporaries)) << pattern;
  return NamesOf(entries);
}

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A forked child that opens a file and takes a flock with plain system calls, as the other
// program would, and keeps it until it is killed.
// The creation time as the file's own reader and the folder listing both give it.
void ExpectCreationTime(const std::string& path, FileTime expected) {
  FileTime read = 0;
  ASSERT_TRUE(GetFileCreationTime(path, &read));
  EXPECT_EQ(read, expected);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(FindFiles(path, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].creationTime, expected);
}

class ForkedHolder {
 public:
  ForkedHolder(const std::string& path, int openFlags, int lockOperation) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const char* childPath = path.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::close(ready[0]);
      const int fd = ::open(childPath, openFlags | O_CLOEXEC, 0660);
      const char result = fd >= 0 && ::flock(fd, lockOperation | LOCK_NB) == 0 ? '1' : '0';
      if (::write(ready[1], &result, 1) != 1 || result != '1') ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char result = '0';
    if (pid_ > 0 && ::read(ready[0], &result, 1) == 1) holding_ = result == '1';
    ::close(ready[0]);
  }
  ~ForkedHolder() { Kill(); }
  ForkedHolder(const ForkedHolder&) = delete;
  ForkedHolder& operator=(const ForkedHolder&) = delete;

  bool Holding() const { return holding_; }
  // SIGKILL: the child gets no chance to clean up, as in a crash.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    holding_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// Installs a claim race hook for one test.
class RaceHookGuard {
 public:
  explicit RaceHookGuard(ClaimRaceHookFunction hook) { SetClaimRaceHookForTest(hook); }
  ~RaceHookGuard() { SetClaimRaceHookForTest(nullptr); }
};

class ManualClockGuard {
 public:
  ManualClockGuard() { InstallClock(&clock); }
  ~ManualClockGuard() { InstallClock(nullptr); }
  ManualClock clock;
};

class SharedFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string Pattern(const std::string& pattern) const { return dir_.path() + "/" + pattern; }
  std::vector<std::string> Everything() const { return List(Pattern("*"), true); }
  const std::vector<std::string> kEmpty{".", ".."};

  TempDir dir_;
};

// ---- Publication and claims under load ------------------------------------------------------

TEST_F(SharedFiles, StressEveryPublishedFileIsClaimedOnceAndNeverSeenShort) {
  constexpr int kFiles = 300;
  constexpr size_t kSize = 4096;
  std::atomic<bool> producing{true};
  std::atomic<int> published{0};
  std::atomic<int> claimed{0};
  std::atomic<int> shortSightings{0};
  std::atomic<int> temporarySightings{0};
  std::atomic<int> unexpected{0};
  std::mutex countsLock;
  std::map<std::string, int> claimsPerName;
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // A safety net only: a fault shows as a failed count, not as a hung test.
  const auto finished = [&] {
    return (!producing.load() && claimed.load() >= published.load()) ||
           std::chrono::steady_clock::now() > giveUpAt;
  };

  std::thread producer([&] {
    const std::string half(kSize / 2, 'q');
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "%08X.REQ", i);
      SharedFile file;
      if (CreateNewFile(Path(name), &file) != FileStatus::kOk) {
        ++unexpected;
        continue;
      }
      // Two writes, so a reader of an unpublished file could catch it half written.
      if (!WriteAll(file.Fd(), half)) ++unexpected;
      std::this_thread::yield();
      if (!WriteAll(file.Fd(), half)) ++unexpected;
      if (file.Close() == FileStatus::kOk) {
        ++published;
      } else {
        ++unexpected;
      }
    }
    producing = false;
  });

  std::vector<std::thread> scanners;
  for (int s = 0; s < 4; ++s) {
    scanners.emplace_back([&] {
      while (!finished()) {
        std::vector<FolderEntry> entries;
        if (!FindFiles(Pattern("*.REQ"), &entries)) ++unexpected;
        for (const FolderEntry& entry : entries) {
          if (entry.size < kSize) ++shortSightings;
          SharedFile claim;
          const FileStatus status = ClaimFile(Path(entry.name), &claim);
          if (status == FileStatus::kInUse || status == FileStatus::kNotFound) continue;
          if (status != FileStatus::kOk) {
            ++unexpected;
            continue;
          }
          struct stat info {};
          if (::fstat(claim.Fd(), &info) != 0 || static_cast<size_t>(info.st_size) < kSize) {
            ++shortSightings;
          }
          {
            std::lock_guard<std::mutex> hold(countsLock);
            ++claimsPerName[entry.name];
          }
          // Deleted while the claim is held, so no other scanner can take it afterwards.
          if (::unlink(claim.Path().c_str()) != 0) ++unexpected;
          claim.Close();
          ++claimed;
        }
        if (entries.empty()) std::this_thread::yield();
      }
    });
  }
  std::thread observer([&] {
    while (!finished()) {
      std::vector<FolderEntry> entries;
      FindFiles(Pattern("*"), &entries);
      for (const FolderEntry& entry : entries) {
        if (entry.name.find(".~tmp") != std::string::npos) ++temporarySightings;
      }
    }
  });

  producer.join();
  for (std::thread& scanner : scanners) scanner.join();
  observer.join();

  EXPECT_EQ(published.load(), kFiles);
  EXPECT_EQ(claimed.load(), kFiles);
  EXPECT_EQ(claimsPerName.size(), static_cast<size_t>(kFiles));
  for (const auto& [name, count] : claimsPerName) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(shortSightings.load(), 0);
  EXPECT_EQ(temporarySightings.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(Everything(), kEmpty);
}

// ---- Claims ----------------------------------------------------------------------------------

TEST_F(SharedFiles, ClaimHeldByAnotherThreadFailsUntilReleased) {
  ASSERT_TRUE(WriteTextFile(Path("a.req"), "x"));
  SharedFile held;
  std::thread holder([&] { EXPECT_EQ(ClaimFile(Path("a.req"), &held), FileStatus::kOk); });
  holder.join();

  SharedFile second;
  EXPECT_EQ(ClaimFile(Path("a.req"), &second), FileStatus::kInUse);
  EXPECT_FALSE(second.IsOpen());

  std::thread releaser([&] { EXPECT_EQ(held.Close(), FileStatus::kOk); });
  releaser.join();
  EXPECT_EQ(ClaimFile(Path("a.req"), &second), FileStatus::kOk);
  EXPECT_EQ(second.GetKind(), SharedFile::Kind::kClaim);
  // A claim never moves or removes the file.
  EXPECT_EQ(second.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Path("a.req")), "x");
}

TEST_F(SharedFiles, ClaimHeldByForkedChildFailsUntilTheChildIsKilled) {
  ASSERT_TRUE(WriteTextFile(Path("b.req"), "x"));
  ForkedHolder child(Path("b.req"), O_RDWR, LOCK_EX);
  ASSERT_TRUE(child.Holding());

  SharedFile claim;
  EXPECT_EQ(ClaimFile(Path("b.req"), &claim), FileStatus::kInUse);
  EXPECT_EQ(ClaimFileShared(Path("b.req"), &claim), FileStatus::kInUse);
  EXPECT_EQ(RemoveUnheldFile(Path("b.req")), FileStatus::kInUse);

  child.Kill();
  EXPECT_EQ(ClaimFile(Path("b.req"), &claim), FileStatus::kOk);
}

TEST_F(SharedFiles, LockFileOfKilledHolderIsStaleAndRemovable) {
  const std::string lock = Path("ROUTE-1-1.LCK");
  ForkedHolder child(lock, O_RDWR | O_CREAT, LOCK_EX);
  ASSERT_TRUE(child.Holding());

  SharedFile seat;
  EXPECT_EQ(HoldLockFile(lock, &seat), FileStatus::kInUse);
  EXPECT_EQ(RemoveUnheldFile(lock), FileStatus::kInUse);
  EXPECT_TRUE(PathExists(lock));

  child.Kill();
  EXPECT_TRUE(PathExists(lock));  // left behind by the crash
  EXPECT_EQ(RemoveUnheldFile(lock), FileStatus::kOk);
  EXPECT_FALSE(PathExists(lock));
  EXPECT_EQ(RemoveUnheldFile(lock), FileStatus::kNotFound);
}

TEST_F(SharedFiles, LockFileIsHeldForItsHoldersLifeAndRemovedOnClose) {
  const std::string lock = Path("MMSINQ.LCK");
  SharedFile holder;
  ASSERT_EQ(HoldLockFile(lock, &holder), FileStatus::kOk);
  EXPECT_EQ(holder.GetKind(), SharedFile::Kind::kLock);
  EXPECT_TRUE(PathExists(lock));

  SharedFile other;
  EXPECT_EQ(HoldLockFile(lock, &other), FileStatus::kInUse);
  EXPECT_EQ(ClaimFile(lock, &other), FileStatus::kInUse);
  EXPECT_EQ(RemoveUnheldFile(lock), FileStatus::kInUse);

  EXPECT_EQ(holder.Close(), FileStatus::kOk);
  EXPECT_FALSE(PathExists(lock));

  // Abandoning keeps the file on disk; nobody holds it, so it is stale.
  ASSERT_EQ(HoldLockFile(lock, &holder), FileStatus::kOk);
  holder.Abandon();
  EXPECT_TRUE(PathExists(lock));
  ASSERT_EQ(HoldLockFile(lock, &other), FileStatus::kOk);  // a stale lock file is reused
  EXPECT_EQ(other.Close(), FileStatus::kOk);
  EXPECT_FALSE(PathExists(lock));
}

// The hooks run between a claim's open and its lock.
std::string g_replacement;
int g_hookCalls = 0;
void DeleteInRaceWindow(const std::string& path) {
  ++g_hookCalls;
  ::unlink(path.c_str());
}
void ReplaceInRaceWindow(const std::string& path) {
  ++g_hookCalls;
  ::rename(g_replacement.c_str(), path.c_str());
}
void DeleteOnceInRaceWindow(const std::string& path) {
  if (g_hookCalls++ == 0) ::unlink(path.c_str());
}

TEST_F(SharedFiles, ClaimOfFileDeletedOrReplacedBeforeTheLockIsNotFound) {
  struct Case {
    const char* what;
    ClaimRaceHookFunction hook;
    bool fileRemains;
  };
  const Case cases[] = {
      {"deleted", DeleteInRaceWindow, false},
      {"replaced by a rename", ReplaceInRaceWindow, true},
  };
  struct Claimer {
    const char* name;
    FileStatus (*claim)(const std::string&, SharedFile*);
  };
  const Claimer claimers[] = {{"exclusive", ClaimFile}, {"shared", ClaimFileShared}};
  for (const Case& c : cases) {
    for (const Claimer& claimer : claimers) {
      SCOPED_TRACE(std::string(c.what) + ", " + claimer.name);
      const std::string path = Path("c.req");
      ASSERT_TRUE(WriteTextFile(path, "first"));
      g_replacement = Path("replacement");
      ASSERT_TRUE(WriteTextFile(g_replacement, "second"));
      g_hookCalls = 0;
      SharedFile claim;
      {
        RaceHookGuard hook(c.hook);
        EXPECT_EQ(claimer.claim(path, &claim), FileStatus::kNotFound);
      }
      EXPECT_EQ(g_hookCalls, 1);
      EXPECT_FALSE(claim.IsOpen());
      EXPECT_EQ(PathExists(path), c.fileRemains);
      if (c.fileRemains) {
        // The file now under the name is another one, and it can be claimed normally.
        EXPECT_EQ(claimer.claim(path, &claim), FileStatus::kOk);
        EXPECT_EQ(ReadTextFile(path), "second");
        claim.Close();
      }
      ::unlink(path.c_str());
    }
  }
}

TEST_F(SharedFiles, LockFileRemovedBeforeTheLockIsTakenAgain) {
  const std::string lock = Path("LOCK.LCK");
  g_hookCalls = 0;
  SharedFile holder;
  {
    RaceHookGuard hook(DeleteOnceInRaceWindow);
    ASSERT_EQ(HoldLockFile(lock, &holder), FileStatus::kOk);
  }
  EXPECT_EQ(g_hookCalls, 2);
  // The held descriptor is the file now under the name.
  struct stat held {};
  struct stat named {};
  ASSERT_EQ(::fstat(holder.Fd(), &held), 0);
  ASSERT_EQ(::stat(lock.c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(RemoveUnheldFile(lock), FileStatus::kInUse);
}

// ---- Removal and shared holds ----------------------------------------------------------------

TEST_F(SharedFiles, RemovalOfHeldFileIsInUseAndOfUnheldFileSucceeds) {
  ASSERT_TRUE(WriteTextFile(Path("d.req"), "x"));
  SharedFile claim;
  ASSERT_EQ(ClaimFile(Path("d.req"), &claim), FileStatus::kOk);
  EXPECT_EQ(RemoveUnheldFile(Path("d.req")), FileStatus::kInUse);
  EXPECT_TRUE(PathExists(Path("d.req")));

  claim.Close();
  EXPECT_EQ(RemoveUnheldFile(Path("d.req")), FileStatus::kOk);
  EXPECT_FALSE(PathExists(Path("d.req")));
  EXPECT_EQ(RemoveUnheldFile(Path("d.req")), FileStatus::kNotFound);
}

TEST_F(SharedFiles, RemovalLooksAgainWhenTheFileWasReplacedBeforeTheLock) {
  const std::string path = Path("STALE.LCK");
  ASSERT_TRUE(WriteTextFile(path, "first"));
  g_replacement = Path("replacement");
  ASSERT_TRUE(WriteTextFile(g_replacement, "second"));
  g_hookCalls = 0;
  {
    RaceHookGuard hook(ReplaceInRaceWindow);
    EXPECT_EQ(RemoveUnheldFile(path), FileStatus::kOk);
  }
  EXPECT_EQ(g_hookCalls, 2);  // the replacement was looked at and removed in its turn
  EXPECT_FALSE(PathExists(path));

  ASSERT_TRUE(WriteTextFile(path, "first"));
  RaceHookGuard hook(DeleteInRaceWindow);
  EXPECT_EQ(RemoveUnheldFile(path), FileStatus::kNotFound);
}

TEST_F(SharedFiles, SharedHoldsCoexistWhileExclusiveAndRemovalFail) {
  const std::string path = Path("SEGMENT.LCK");
  ASSERT_TRUE(WriteTextFile(path, ""));
  SharedFile first;
  SharedFile second;
  ASSERT_EQ(ClaimFileShared(path, &first), FileStatus::kOk);
  EXPECT_EQ(ClaimFileShared(path, &second), FileStatus::kOk);

  SharedFile exclusive;
  EXPECT_EQ(ClaimFile(path, &exclusive), FileStatus::kInUse);
  EXPECT_EQ(HoldLockFile(path, &exclusive), FileStatus::kInUse);
  EXPECT_EQ(RemoveUnheldFile(path), FileStatus::kInUse);

  first.Close();
  EXPECT_EQ(ClaimFile(path, &exclusive), FileStatus::kInUse);  // one shared hold is enough
  second.Close();
  ASSERT_EQ(ClaimFile(path, &exclusive), FileStatus::kOk);
  EXPECT_EQ(ClaimFileShared(path, &first), FileStatus::kInUse);
  exclusive.Close();
  EXPECT_EQ(RemoveUnheldFile(path), FileStatus::kOk);
}

TEST_F(SharedFiles, ByteRangeLocksExcludeOtherOpensInTheSameProcess) {
  ASSERT_TRUE(WriteTextFile(Path("user.log"), "0123456789"));
  SharedFile first;
  SharedFile second;
  ASSERT_EQ(OpenForAppend(Path("user.log"), &first), FileStatus::kOk);
  ASSERT_EQ(OpenForAppend(Path("user.log"), &second), FileStatus::kOk);

  ASSERT_TRUE(LockFileRange(first.Fd(), 0, 5));
  EXPECT_FALSE(LockFileRange(second.Fd(), 4, 2));
  EXPECT_TRUE(LockFileRange(second.Fd(), 5, 5));
  std::thread other([&] { EXPECT_FALSE(LockFileRange(second.Fd(), 0, 1)); });
  other.join();
  EXPECT_TRUE(UnlockFileRange(first.Fd(), 0, 5));
  EXPECT_TRUE(LockFileRange(second.Fd(), 0, 5));
  // Offsets beyond what the system can express are refused, not wrapped.
  EXPECT_FALSE(LockFileRange(first.Fd(), UINT64_MAX - 1, 10));
}

// ---- Publication -----------------------------------------------------------------------------

TEST_F(SharedFiles, CreateNewNeverReplacesAnExistingFile) {
  ASSERT_TRUE(WriteTextFile(Path("e.req"), "original"));
  SharedFile writer;
  EXPECT_EQ(CreateNewFile(Path("e.req"), &writer), FileStatus::kExists);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(ReadTextFile(Path("e.req")), "original");
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "e.req"}));
}

TEST_F(SharedFiles, PublicationFindingTheNameTakenMeanwhileFailsAndKeepsTheOther) {
  SharedFile writer;
  ASSERT_EQ(CreateNewFile(Path("f.req"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), "mine"));
  // Another program's file appears under the name before we publish.
  ASSERT_TRUE(WriteTextFile(Path("f.req"), "theirs"));

  EXPECT_EQ(writer.Close(), FileStatus::kExists);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(ReadTextFile(Path("f.req")), "theirs");
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "f.req"}));
}

TEST_F(SharedFiles, UniqueFileShowsNothingUntilPublishedAndNeverReplaces) {
  SharedFile writer;
  ASSERT_EQ(CreateNewUniqueFile(Path("u.req"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), "whole text"));
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", ".."})) << "no name, not even a temporary";
  FileTime stamped = 0;
  ASSERT_TRUE(GetFileCreationTimeFd(writer.Fd(), &stamped));
  ASSERT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Path("u.req")), "whole text");
  FileTime published = 0;
  ASSERT_TRUE(GetFileCreationTime(Path("u.req"), &published));
  EXPECT_EQ(published, stamped);

  // A name that is there: refused at once, the file kept.
  SharedFile second;
  EXPECT_EQ(CreateNewUniqueFile(Path("u.req"), &second), FileStatus::kExists);
  EXPECT_FALSE(second.IsOpen());

  // A name published by another while we write: refused at publication, theirs kept.
  SharedFile third;
  ASSERT_EQ(CreateNewUniqueFile(Path("v.req"), &third), FileStatus::kOk);
  ASSERT_TRUE(WriteTextFile(Path("v.req"), "theirs"));
  EXPECT_EQ(third.Close(), FileStatus::kExists);
  EXPECT_EQ(ReadTextFile(Path("v.req")), "theirs");

  // An abandoned writer leaves nothing.
  {
    SharedFile abandoned;
    ASSERT_EQ(CreateNewUniqueFile(Path("w.req"), &abandoned), FileStatus::kOk);
    ASSERT_TRUE(WriteAll(abandoned.Fd(), "half"));
  }
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "u.req", "v.req"}));
  EXPECT_EQ(ReadTextFile(Path("u.req")), "whole text");

  // Claimed at close only: a name that is there is found out at publication, theirs kept.
  SharedFile late;
  ASSERT_EQ(CreateNewFileClaimedAtClose(Path("u.req"), &late), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(late.Fd(), "mine"));
  EXPECT_EQ(late.Close(), FileStatus::kExists);
  EXPECT_EQ(ReadTextFile(Path("u.req")), "whole text");
  ASSERT_EQ(CreateNewFileClaimedAtClose(Path("x.req"), &late), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(late.Fd(), "mine"));
  EXPECT_EQ(late.Close(), FileStatus::kOk);
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "u.req", "v.req", "x.req"}));
}

TEST_F(SharedFiles, SecondWriterOfAPendingNameIsRefused) {
  SharedFile first;
  ASSERT_EQ(CreateNewFile(Path("g.req"), &first), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(first.Fd(), "first"));

  SharedFile second;
  EXPECT_EQ(CreateNewFile(Path("g.req"), &second), FileStatus::kExists);
  EXPECT_EQ(CreateAlwaysFile(Path("g.req"), &second), FileStatus::kInUse);
  EXPECT_FALSE(PathExists(Path("g.req")));  // nothing visible until published

  EXPECT_EQ(first.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Path("g.req")), "first");
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "g.req"}));
}

TEST_F(SharedFiles, CreateAlwaysReplacesOnlyAtPublication) {
  ASSERT_TRUE(WriteTextFile(Path("h.ini"), "old"));
  SharedFile writer;
  ASSERT_EQ(CreateAlwaysFile(Path("h.ini"), &writer), FileStatus::kOk);
  EXPECT_EQ(writer.Path(), Path("h.ini"));
  ASSERT_TRUE(WriteAll(writer.Fd(), "new"));
  EXPECT_EQ(ReadTextFile(Path("h.ini")), "old");
  EXPECT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Path("h.ini")), "new");
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "h.ini"}));
}

TEST_F(SharedFiles, AbandonedWriterLeavesNothing) {
  {
    SharedFile dropped;
    ASSERT_EQ(CreateNewFile(Path("i.req"), &dropped), FileStatus::kOk);
    ASSERT_TRUE(WriteAll(dropped.Fd(), "half"));
  }
  EXPECT_EQ(Everything(), kEmpty);

  SharedFile abandoned;
  ASSERT_EQ(CreateAlwaysFile(Path("i.req"), &abandoned), FileStatus::kOk);
  abandoned.Abandon();
  EXPECT_EQ(Everything(), kEmpty);

  // Moving a pending file over another abandons the one it replaces.
  SharedFile kept;
  SharedFile replaced;
  ASSERT_EQ(CreateNewFile(Path("j.req"), &kept), FileStatus::kOk);
  ASSERT_EQ(CreateNewFile(Path("k.req"), &replaced), FileStatus::kOk);
  replaced = std::move(kept);
  EXPECT_EQ(replaced.Close(), FileStatus::kOk);
  EXPECT_EQ(Everything(), (std::vector<std::string>{".", "..", "j.req"}));
}

TEST_F(SharedFiles, TemporaryOfADeadWriterIsReplacedAndOfALiveOneIsNot) {
  ASSERT_TRUE(WriteTextFile(Path(".l.req.~tmp"), "stale"));
  SharedFile writer;
  ASSERT_EQ(CreateNewFile(Path("l.req"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), "fresh"));
  ASSERT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Path("l.req")), "fresh");

  ASSERT_TRUE(WriteTextFile(Path(".m.req.~tmp"), "busy"));
  ForkedHolder liveWriter(Path(".m.req.~tmp"), O_RDWR, LOCK_EX);
  ASSERT_TRUE(liveWriter.Holding());
  EXPECT_EQ(CreateNewFile(Path("m.req"), &writer), FileStatus::kExists);
  EXPECT_EQ(CreateAlwaysFile(Path("m.req"), &writer), FileStatus::kInUse);
  EXPECT_EQ(ReadTextFile(Path(".m.req.~tmp")), "busy");
}

TEST_F(SharedFiles, TemporariesNeverAppearInFolderSearches) {
  ASSERT_TRUE(WriteTextFile(Path("n.req"), "done"));
  SharedFile pending;
  ASSERT_EQ(CreateNewFile(Path("o.req"), &pending), FileStatus::kOk);

  EXPECT_EQ(List(Pattern("*")), (std::vector<std::string>{".", "..", "n.req"}));
  EXPECT_TRUE(List(Pattern("*.~tmp")).empty());
  EXPECT_TRUE(List(Pattern(".o.req.~tmp")).empty());
  EXPECT_EQ(List(Pattern("*"), true), (std::vector<std::string>{".", "..", ".o.req.~tmp", "n.req"}));

  std::vector<std::string> iterated;
  FolderEntry entry;
  FindHandle* find = FindFirstFile(Pattern("*.*"), &entry);
  ASSERT_NE(find, nullptr);
  do iterated.push_back(entry.name);
  while (FindNextFile(find, &entry));
  FindClose(find);
  EXPECT_EQ(iterated, (std::vector<std::string>{".", "..", "n.req"}));
}

TEST_F(SharedFiles, OpenForAppendCreatesAndAppendsInPlace) {
  SharedFile log;
  ASSERT_EQ(OpenForAppend(Path("SMSOUT.LOG"), &log), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(log.Fd(), "one\n"));
  log.Close();
  ASSERT_EQ(OpenForAppend(Path("SMSOUT.LOG"), &log), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(log.Fd(), "two\n"));
  log.Close();
  EXPECT_EQ(ReadTextFile(Path("SMSOUT.LOG")), "one\ntwo\n");

  SharedFile reader;
  ASSERT_EQ(OpenForReading(Path("SMSOUT.LOG"), &reader), FileStatus::kOk);
  EXPECT_EQ(reader.GetKind(), SharedFile::Kind::kPlain);
  EXPECT_EQ(OpenForReading(Path("missing"), &reader), FileStatus::kNotFound);
  EXPECT_EQ(OpenForAppend(Path("no-folder/x.log"), &reader), FileStatus::kNotFound);
  EXPECT_EQ(CreateNewFile(Path("no-folder/x.req"), &reader), FileStatus::kNotFound);
}

TEST_F(SharedFiles, EveryDescriptorIsCloseOnExec) {
  ASSERT_TRUE(WriteTextFile(Path("p.req"), "x"));
  SharedFile files[5];
  ASSERT_EQ(CreateNewFile(Path("q.req"), &files[0]), FileStatus::kOk);
  ASSERT_EQ(ClaimFile(Path("p.req"), &files[1]), FileStatus::kOk);
  ASSERT_EQ(HoldLockFile(Path("r.lck"), &files[2]), FileStatus::kOk);
  ASSERT_EQ(OpenForReading(Path("p.req"), &files[3]), FileStatus::kOk);
  ASSERT_EQ(OpenForAppend(Path("s.log"), &files[4]), FileStatus::kOk);
  for (const SharedFile& file : files) {
    EXPECT_NE(::fcntl(file.Fd(), F_GETFD) & FD_CLOEXEC, 0) << file.Path();
  }
}

// ---- File times ------------------------------------------------------------------------------

TEST_F(SharedFiles, CreationTimeIsWrittenAsAttributeAndSurvivesRename) {
  ManualClockGuard manual;
  manual.clock.SetLocal(2026, 4, 1, 8, 30, 0);
  const FileTime created = GetSystemTimeAsFileTime();

  SharedFile writer;
  ASSERT_EQ(CreateNewFile(Path("t.req"), &writer), FileStatus::kOk);
  FileTime fromFd = 0;
  ASSERT_TRUE(GetFileCreationTimeFd(writer.Fd(), &fromFd));
  EXPECT_EQ(fromFd, created);
  ASSERT_EQ(writer.Close(), FileStatus::kOk);

  char attribute[64] = {};
  const ssize_t length =
      ::getxattr(Path("t.req").c_str(), "user.sarvo.created", attribute, sizeof(attribute) - 1);
  ASSERT_GT(length, 0) << "the test folder needs user extended attributes";
  EXPECT_EQ(std::string(attribute, static_cast<size_t>(length)), std::to_string(created));

  manual.clock.AdvanceMs(3 * 24 * 3600 * 1000LL);
  ASSERT_EQ(::rename(Path("t.req").c_str(), Path("t.bak").c_str()), 0);
  ExpectCreationTime(Path("t.bak"), created);
  FileTime afterRename = 0;

  ASSERT_TRUE(SetFileCreationTime(Path("t.bak"), created + 7));
  ASSERT_TRUE(GetFileCreationTime(Path("t.bak"), &afterRename));
  EXPECT_EQ(afterRename, created + 7);
}

TEST_F(SharedFiles, CreationTimeFallsBackToTheFileSystemsOwnTimes) {
  ASSERT_TRUE(WriteTextFile(Path("plain"), "x"));
  FileTime lastWrite = 0;
  FileTime creation = 0;
  ASSERT_TRUE(GetFileLastWriteTime(Path("plain"), &lastWrite));
  ASSERT_TRUE(GetFileCreationTime(Path("plain"), &creation));
  EXPECT_GT(creation, PosixTimeToFileTime(0));
  EXPECT_LE(creation, lastWrite);

  // A damaged attribute is ignored, not read as a number.
  ASSERT_EQ(::setxattr(Path("plain").c_str(), "user.sarvo.created", "12ab", 4, 0), 0);
  FileTime damaged = 0;
  ASSERT_TRUE(GetFileCreationTime(Path("plain"), &damaged));
  EXPECT_EQ(damaged, creation);
  EXPECT_FALSE(GetFileCreationTime(Path("missing"), &damaged));
  EXPECT_FALSE(GetFileLastWriteTime(Path("missing"), &damaged));
}

TEST_F(SharedFiles, LocalFolderIsNotANetworkFileSystem) {
  EXPECT_FALSE(IsNetworkFileSystem(dir_.path()));
  EXPECT_FALSE(IsNetworkFileSystem(Path("not/made/yet/")));
  EXPECT_TRUE(IsDirectory(dir_.path()));
  EXPECT_FALSE(IsDirectory(Path("missing")));
}

// ---- Folder search ---------------------------------------------------------------------------

// ---- Pool of spent queue files --------------------------------------------------------------

class QueueFilePool : public SharedFiles {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(Q("").c_str(), 0770), 0); }
  void TearDown() override {
    CloseQueueFilePool();
    SetNetworkFolderForTest("");
  }
  std::string Q(const std::string& name) const { return Path("Q/") + name; }
  std::string Pool() const { return Path("PRIVATE/.queue-pool/"); }
  // Every name in the pool folder but "." and "..".
  std::vector<std::string> PoolNames() const {
    std::vector<std::string> names = List(Pool() + "*", true);
    names.erase(names.begin(), names.begin() + 2);
    return names;
  }
  // A claimed sent file handed to the pool as the queue pass hands it (with the identity the
  // claim found, or without, as a segment merge's descriptor); the claim is kept when the pool
  // did nothing.
  static bool PoolClaim(SharedFile& claim, const std::string& path, bool withIdentity = true) {
    const FileIdentity claimed = claim.Identity();
    UniqueFd fd = claim.TakeFd();
    if (PoolSpentQueueFile(fd, path, withIdentity ? &claimed : nullptr)) return !fd.Valid();
    claim = SharedFile(SharedFile::Kind::kClaim, std::move(fd), path, "", false);
    return false;
  }
  // A sent queue file as the queue pass leaves it: claimed, then handed to the pool.
  bool Spend(const std::string& path, const std::string& text, SharedFile* claim) {
    return WriteTextFile(path, text) && ClaimFile(path, claim) == FileStatus::kOk &&
           PoolClaim(*claim, path);
  }
  static ino_t InodeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
  }
  const std::string kOld =
      "[SMS]\r\nPhoneNumber=+15550001\r\nData=the earlier message, longer than the next\r\n";
  const std::string kNew = "[SMS]\r\nPhoneNumber=+15550002\r\nData=next\r\n";
};

// The sent file's inode comes back empty under the new name, with the new message's creation
// time, and the new file can be claimed (the sender's claim was let go of).
TEST_F(QueueFilePool, SpentFileIsReusedEmptyWithTheNewCreationTime) {
  ManualClockGuard manual;
  manual.clock.SetLocal(2026, 4, 1, 8, 0, 0);
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  ASSERT_TRUE(WriteTextFile(Q("A.REQ"), kOld));
  ASSERT_TRUE(SetFileCreationTime(Q("A.REQ"), GetSystemTimeAsFileTime()));
  SharedFile sender;
  ASSERT_EQ(ClaimFile(Q("A.REQ"), &sender), FileStatus::kOk);
  const ino_t spent = InodeOf(sender.Fd());
  ASSERT_TRUE(PoolClaim(sender, Q("A.REQ")));
  EXPECT_FALSE(PathExists(Q("A.REQ")));
  EXPECT_EQ(PooledQueueFileCount(), 1u);

  manual.clock.AdvanceMs(3 * 3600 * 1000LL);
  const FileTime now = GetSystemTimeAsFileTime();
  SharedFile writer;
  ASSERT_EQ(CreateNewQueueFile(Q("B.REQ"), &writer), FileStatus::kOk);
  EXPECT_EQ(InodeOf(writer.Fd()), spent) << "a new inode: the pool was not used";
  EXPECT_EQ(PooledQueueFileCount(), 0u);
  ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
  EXPECT_EQ(List(Q("*"), true), kEmpty) << "nothing in the queue before publication";
  ASSERT_EQ(writer.Close(), FileStatus::kOk);

  EXPECT_EQ(ReadTextFile(Q("B.REQ")), kNew);
  ExpectCreationTime(Q("B.REQ"), now);
  SharedFile next;
  EXPECT_EQ(ClaimFile(Q("B.REQ"), &next), FileStatus::kOk);
  EXPECT_TRUE(PoolNames().empty());
}

// A sent file's descriptor stays open in the pool for the next message: that message is
// written from the start, wherever the sender left the descriptor, and is published free for
// any other holder to claim.
TEST_F(QueueFilePool, DescriptorKeptInThePoolWritesFromTheStartAndHoldsNoLock) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  ASSERT_TRUE(WriteTextFile(Q("A.REQ"), kOld));
  SharedFile sender;
  ASSERT_EQ(ClaimFile(Q("A.REQ"), &sender), FileStatus::kOk);
  char start[16];
  ASSERT_EQ(::read(sender.Fd(), start, sizeof start), static_cast<ssize_t>(sizeof start));
  ASSERT_TRUE(PoolClaim(sender, Q("A.REQ")));

  SharedFile writer;
  ASSERT_EQ(CreateNewQueueFile(Q("B.REQ"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
  ASSERT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Q("B.REQ")), kNew);
  UniqueFd other(::open(Q("B.REQ").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.Valid());
  EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "still locked by the sender's claim";
}

// A file written from its start over a sent message keeps that text in the pool until the new
// message is written over it; what is left of it past the new text is cut off before the name
// appears, whether the writer says where its writing ended or the descriptor is asked.
TEST_F(QueueFilePool, FileWrittenOverASentMessageShowsOnlyItsOwnText) {
  ASSERT_TRUE(OpenQueueFilePool(Pool(), 1));
  const std::string longer = kOld + std::string(5000, 'o');  // past one disk block
  struct Case {
    const char* what;
    std::string sent;
    std::string next;
  };
  const Case cases[] = {
      {"shorter than the sent one", kOld, kNew},
      {"longer than the sent one", kNew, kOld},
      {"as long as the sent one", kNew, std::string(kNew.size(), 'n')},
      {"a block shorter", longer, kNew},
      {"nothing written", kOld, ""},
  };
  int round = 0;
  for (const bool lengthTold : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (lengthTold ? ", length told" : ""));
      const std::string sentName = Q("S" + std::to_string(round));
      const std::string nextName = Q("N" + std::to_string(round++));
      SharedFile sent;
      ASSERT_TRUE(Spend(sentName, c.sent, &sent));
      SharedFile writer;
      ASSERT_EQ(CreateNewQueueFileClaimedAtClose(nextName, &writer), FileStatus::kOk);
      ASSERT_TRUE(WriteAll(writer.Fd(), c.next));
      if (lengthTold) writer.SetWrittenLength(c.next.size());
      EXPECT_FALSE(PathExists(nextName)) << "shown before publication";
      ASSERT_EQ(writer.Close(), FileStatus::kOk);
      EXPECT_EQ(ReadTextFile(nextName), c.next);
      EXPECT_EQ(PooledQueueFileCount(), 0u);
      ASSERT_EQ(::unlink(nextName.c_str()), 0);
    }
  }
  // Given up half-written: nothing of either text shows anywhere.
  SharedFile sent;
  ASSERT_TRUE(Spend(Q("S.REQ"), kOld, &sent));
  SharedFile abandoned;
  ASSERT_EQ(CreateNewQueueFileClaimedAtClose(Q("H.REQ"), &abandoned), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(abandoned.Fd(), kNew.substr(0, 5)));
  abandoned.Abandon();
  EXPECT_EQ(List(Q("*"), true), kEmpty);
}

// A listed file holds the sent message's text, and here more written into it in the pool; a
// writer that does not write from the start takes it empty: only the new message is ever
// published.
TEST_F(QueueFilePool, TextFoundInAListedFileIsNeverPublished) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  SharedFile sent;
  ASSERT_TRUE(Spend(Q("A.REQ"), kOld, &sent));
  const std::vector<std::string> pooled = PoolNames();
  ASSERT_EQ(pooled.size(), 1u);
  {
    UniqueFd inPool(::open((Pool() + pooled[0]).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(inPool.Valid());
    ASSERT_TRUE(WriteAll(inPool.Get(), kOld));
  }
  SharedFile writer;
  ASSERT_EQ(CreateNewQueueFile(Q("B.REQ"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
  ASSERT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Q("B.REQ")), kNew);
}

// Threads sending and writing at once through a small pool: each file read back holds exactly
// its own text, whatever file it reused (a file emptied after it was listed, or listed twice,
// would cut or mix another thread's message).
TEST_F(QueueFilePool, ConcurrentSendersAndWritersEachReadOnlyTheirOwnText) {
  ASSERT_TRUE(OpenQueueFilePool(Pool(), 4));
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = Q("T" + std::to_string(t) + "-" + std::to_string(round));
        const std::string text = "[SMS]\r\nThread=" + std::to_string(t) + "\r\nRound=" +
                                 std::to_string(round) + "\r\n" + std::string(round % 7, 'x');
        SharedFile writer;
        if (CreateNewQueueFileClaimedAtClose(name, &writer) != FileStatus::kOk ||
            !WriteAll(writer.Fd(), text) || writer.Close() != FileStatus::kOk) {
          ++wrong;
          continue;
        }
        SharedFile claim;
        if (ClaimFile(name, &claim) != FileStatus::kOk || ReadTextFile(name) != text) ++wrong;
        if (!PoolClaim(claim, name, round % 2 == 0)) ::unlink(name.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(List(Q("*"), true), kEmpty);
  EXPECT_LE(PooledQueueFileCount(), 4u);
}

// A published pooled file stays open for its claim: the claim takes that descriptor, reading
// from the start, but only while the name still names that file; a file put under the name
// meanwhile is claimed by its name as ever. Closing the pool lets every kept one go.
TEST_F(QueueFilePool, PublishedFileIsClaimedThroughItsKeptDescriptorWhileTheNameNamesIt) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  const auto publish = [&](const std::string& name) {
    SharedFile sent;
    ASSERT_TRUE(Spend(Q("SENT-" + name), kOld, &sent));
    SharedFile writer;
    ASSERT_EQ(CreateNewQueueFile(Q(name), &writer), FileStatus::kOk);
    ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
    ASSERT_EQ(writer.Close(), FileStatus::kOk);
  };
  const auto readFromClaim = [](const SharedFile& claim) {
    std::string text(256, '\0');
    const ssize_t got = ::read(claim.Fd(), text.data(), text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
  };

  publish("B.REQ");
  EXPECT_EQ(KeptQueueFileCount(), 1u);
  struct stat named {};
  ASSERT_EQ(::stat(Q("B.REQ").c_str(), &named), 0);
  SharedFile claim;
  ASSERT_EQ(ClaimFile(Q("B.REQ"), &claim), FileStatus::kOk);
  EXPECT_EQ(KeptQueueFileCount(), 0u);
  EXPECT_EQ(claim.Identity(), (FileIdentity{named.st_dev, named.st_ino}));
  EXPECT_EQ(readFromClaim(claim), kNew);
  // Read through the kept descriptor, the new file keeps its access time (no inode write).
  struct stat read {};
  ASSERT_EQ(::stat(Q("B.REQ").c_str(), &read), 0);
  EXPECT_EQ(read.st_atim.tv_sec, named.st_atim.tv_sec);
  EXPECT_EQ(read.st_atim.tv_nsec, named.st_atim.tv_nsec);
  SharedFile second;
  EXPECT_EQ(ClaimFile(Q("B.REQ"), &second), FileStatus::kInUse);
  ASSERT_TRUE(PoolClaim(claim, Q("B.REQ")));

  publish("C.REQ");
  ASSERT_TRUE(WriteTextFile(Q("theirs.tmp"), "theirs"));
  ASSERT_EQ(::rename(Q("theirs.tmp").c_str(), Q("C.REQ").c_str()), 0);
  ASSERT_EQ(ClaimFile(Q("C.REQ"), &claim), FileStatus::kOk);
  EXPECT_EQ(readFromClaim(claim), "theirs");
  EXPECT_EQ(KeptQueueFileCount(), 0u);
  claim.Close();

  publish("D.REQ");
  EXPECT_EQ(KeptQueueFileCount(), 1u);
  CloseQueueFilePool();
  EXPECT_EQ(KeptQueueFileCount(), 0u);
  ASSERT_EQ(ClaimFile(Q("D.REQ"), &claim), FileStatus::kOk);
  EXPECT_EQ(readFromClaim(claim), kNew);
}

// Past the limit the oldest kept descriptor is closed; its file is claimed through its name
// and every file still reads its own text.
TEST_F(QueueFilePool, KeptDescriptorsPastTheLimitAreClosedOldestFirst) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  const size_t files = kKeptQueueFileLimit + 2;
  for (size_t i = 0; i < files; ++i) {
    SharedFile sent;
    ASSERT_TRUE(Spend(Q("SENT" + std::to_string(i)), kOld, &sent));
    SharedFile writer;
    ASSERT_EQ(CreateNewQueueFile(Q("N" + std::to_string(i)), &writer), FileStatus::kOk);
    ASSERT_TRUE(WriteAll(writer.Fd(), kNew + std::to_string(i)));
    ASSERT_EQ(writer.Close(), FileStatus::kOk);
    ASSERT_LE(KeptQueueFileCount(), kKeptQueueFileLimit);
  }
  for (size_t i = 0; i < files; ++i) {
    SharedFile claim;
    ASSERT_EQ(ClaimFile(Q("N" + std::to_string(i)), &claim), FileStatus::kOk) << i;
    EXPECT_EQ(ReadTextFile(Q("N" + std::to_string(i))), kNew + std::to_string(i));
  }
  EXPECT_EQ(KeptQueueFileCount(), 0u);
}

// A pooled file never replaces a file, and one given up or refused leaves nothing anywhere.
TEST_F(QueueFilePool, PooledFileNeverReplacesAndLeavesNothingWhenGivenUp) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  SharedFile sent[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Spend(Q("S" + std::to_string(i)), kOld, &sent[i]));
  }
  ASSERT_TRUE(WriteTextFile(Q("THEIRS.REQ"), "theirs"));

  SharedFile writer;
  EXPECT_EQ(CreateNewQueueFile(Q("THEIRS.REQ"), &writer), FileStatus::kExists);
  EXPECT_EQ(PooledQueueFileCount(), 3u) << "a refused name takes nothing from the pool";

  // Claimed at publication: the name is found taken only then.
  ASSERT_EQ(CreateNewQueueFileClaimedAtClose(Q("THEIRS.REQ"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
  EXPECT_EQ(writer.Close(), FileStatus::kExists);
  EXPECT_EQ(KeptQueueFileCount(), 0u) << "the refused file's descriptor stayed kept";
  SharedFile theirs;
  ASSERT_EQ(ClaimFile(Q("THEIRS.REQ"), &theirs), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Q("THEIRS.REQ")), "theirs");
  theirs.Close();
  {
    SharedFile abandoned;
    ASSERT_EQ(CreateNewQueueFile(Q("C.REQ"), &abandoned), FileStatus::kOk);
    ASSERT_TRUE(WriteAll(abandoned.Fd(), kNew));
  }
  EXPECT_EQ(ReadTextFile(Q("THEIRS.REQ")), "theirs");
  EXPECT_EQ(List(Q("*"), true), (std::vector<std::string>{".", "..", "THEIRS.REQ"}));
  EXPECT_EQ(PoolNames().size(), 1u);
  EXPECT_EQ(PooledQueueFileCount(), 1u);
}

// A crash leaves pooled files in one of these states; the next opening of the pool (the
// gateway's start) throws every one away, and a new queue file shows only its own text.
TEST_F(QueueFilePool, WhatACrashLeftInThePoolIsThrownAwayAtTheNextOpening) {
  struct Leftover {
    const char* state;
    std::string name;
    std::string text;
  };
  const Leftover leftovers[] = {
      {"sent, its text still in it", "00000000", kOld},
      {"taken, half-written", "00000001", kNew.substr(0, 12)},
      {"taken, written, not yet published", "00000002", kNew},
      {"empty, still listed", "00000003", ""},
      {"probe of the attribute", "probe", ""},
  };
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  CloseQueueFilePool();  // the crash
  for (const Leftover& leftover : leftovers) {
    ASSERT_TRUE(WriteTextFile(Pool() + leftover.name, leftover.text)) << leftover.state;
  }
  // Published, its pooled name not yet removed: the message stays queued, whole.
  ASSERT_TRUE(WriteTextFile(Q("P.REQ"), kNew));
  ASSERT_EQ(::link(Q("P.REQ").c_str(), (Pool() + "00000004").c_str()), 0);

  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  EXPECT_TRUE(PoolNames().empty());
  EXPECT_EQ(PooledQueueFileCount(), 0u);
  SharedFile writer;
  ASSERT_EQ(CreateNewQueueFile(Q("N.REQ"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), "[SMS]\r\n"));
  ASSERT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Q("N.REQ")), "[SMS]\r\n");
  EXPECT_EQ(ReadTextFile(Q("P.REQ")), kNew);
  struct stat published {};
  ASSERT_EQ(::stat(Q("P.REQ").c_str(), &published), 0);
  EXPECT_EQ(published.st_nlink, 1u);
  EXPECT_EQ(List(Q("*"), true), (std::vector<std::string>{".", "..", "N.REQ", "P.REQ"}));
}

// A sent file that is not the claimed file alone under its name is deleted as before, never
// pooled: its text must not reach a new message, nor may another name of it lose its text.
TEST_F(QueueFilePool, SentFileWithAnotherNameOrReplacedIsNeverPooled) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  for (const bool withIdentity : {true, false}) {
    SCOPED_TRACE(withIdentity ? "the claim's identity" : "a look at the descriptor");
    // Another name of the same file.
    SharedFile linked;
    ASSERT_TRUE(WriteTextFile(Q("L.REQ"), kOld));
    ::unlink(Path("ARCHIVED").c_str());
    ASSERT_EQ(::link(Q("L.REQ").c_str(), Path("ARCHIVED").c_str()), 0);
    ASSERT_EQ(ClaimFile(Q("L.REQ"), &linked), FileStatus::kOk);
    EXPECT_TRUE(PoolClaim(linked, Q("L.REQ"), withIdentity));
    EXPECT_FALSE(PathExists(Q("L.REQ")));
    EXPECT_EQ(ReadTextFile(Path("ARCHIVED")), kOld);
    // The name replaced by another file after the claim.
    SharedFile replaced;
    ASSERT_TRUE(WriteTextFile(Q("R.REQ"), kOld));
    ASSERT_EQ(ClaimFile(Q("R.REQ"), &replaced), FileStatus::kOk);
    ASSERT_TRUE(WriteTextFile(Q("R.REQ"), kNew));
    EXPECT_TRUE(PoolClaim(replaced, Q("R.REQ"), withIdentity));
    EXPECT_FALSE(PathExists(Q("R.REQ")));

    EXPECT_EQ(PooledQueueFileCount(), 0u);
    EXPECT_TRUE(PoolNames().empty());
  }
}

// A sent file leaves the folder it was claimed in, whatever became of the folder's name since:
// a folder removed and made again still gives up its new files, and the file of a folder
// moved away goes from there while another file now under its old name stays.
TEST_F(QueueFilePool, SentFilesLeaveTheirFolderWhateverBecameOfItsName) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  ASSERT_EQ(::mkdir(Q("sub").c_str(), 0770), 0);
  SharedFile first;
  ASSERT_TRUE(Spend(Q("sub/A.REQ"), kOld, &first));
  ASSERT_EQ(::rmdir(Q("sub").c_str()), 0);
  ASSERT_EQ(::mkdir(Q("sub").c_str(), 0770), 0);
  SharedFile second;
  ASSERT_TRUE(Spend(Q("sub/B.REQ"), kOld, &second));
  EXPECT_FALSE(PathExists(Q("sub/B.REQ")));

  ASSERT_EQ(::mkdir(Q("mv").c_str(), 0770), 0);
  SharedFile earlier;
  ASSERT_TRUE(Spend(Q("mv/D.REQ"), kOld, &earlier));
  ASSERT_TRUE(WriteTextFile(Q("mv/C.REQ"), kOld));
  SharedFile sender;
  ASSERT_EQ(ClaimFile(Q("mv/C.REQ"), &sender), FileStatus::kOk);
  ASSERT_EQ(::rename(Q("mv").c_str(), Q("away").c_str()), 0);
  ASSERT_EQ(::mkdir(Q("mv").c_str(), 0770), 0);
  ASSERT_TRUE(WriteTextFile(Q("mv/C.REQ"), kNew));
  EXPECT_TRUE(PoolClaim(sender, Q("mv/C.REQ")));
  EXPECT_FALSE(PathExists(Q("away/C.REQ"))) << "the sent file stayed";
  EXPECT_EQ(ReadTextFile(Q("mv/C.REQ")), kNew) << "another file under the old name was taken";
  EXPECT_EQ(PooledQueueFileCount(), 4u);
}

// An account's queue folder is removed by the queue pass once it has stood empty for a while,
// and a file written for it (pooled, or a new unnamed one) is not in that folder until it is
// published: the publication makes the folder again, each time it went, and the message
// appears whole.
TEST_F(QueueFilePool, QueueFolderRemovedWhileItsFileIsWrittenIsMadeAgain) {
  ASSERT_TRUE(OpenQueueFilePool(Pool()));
  struct Case {
    const char* what;
    bool pooled;
    FileStatus (*create)(const std::string&, SharedFile*);
  };
  const Case cases[] = {
      {"pooled, create new", true, CreateNewQueueFile},
      {"pooled, claimed at close", true, CreateNewQueueFileClaimedAtClose},
      {"new unnamed file", false, CreateNewQueueFile},
      {"new unnamed file, claimed at close", false, CreateNewQueueFileClaimedAtClose},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Twice each: the folder a publication made is removed again like the first one.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(::mkdir(Q("alice").c_str(), 0770), 0);
      if (c.pooled) {
        SharedFile sent;
        ASSERT_TRUE(Spend(Q("alice/S" + std::to_string(++number) + ".REQ"), kOld, &sent));
      }
      const size_t pooledBefore = PooledQueueFileCount();
      const std::string path = Q("alice/N" + std::to_string(++number) + ".REQ");
      SharedFile writer;
      ASSERT_EQ(c.create(path, &writer), FileStatus::kOk);
      EXPECT_EQ(PooledQueueFileCount(), c.pooled ? pooledBefore - 1 : pooledBefore);
      ASSERT_EQ(::rmdir(Q("alice").c_str()), 0) << "the folder was not empty while written";
      ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
      writer.SetWrittenLength(kNew.size());
      ASSERT_EQ(writer.Close(), FileStatus::kOk);
      EXPECT_EQ(ReadTextFile(path), kNew);
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::rmdir(Q("alice").c_str()), 0);
    }
  }
}

// Past its bound, closed, or where it cannot work, the pool takes nothing and files are made
// and deleted as before.
TEST_F(QueueFilePool, BoundAndFallbacks) {
  ASSERT_TRUE(OpenQueueFilePool(Pool(), 2));
  SharedFile sent[3];
  EXPECT_TRUE(Spend(Q("A"), kOld, &sent[0]));
  EXPECT_TRUE(Spend(Q("B"), kOld, &sent[1]));
  EXPECT_FALSE(Spend(Q("C"), kOld, &sent[2])) << "past the bound";
  EXPECT_EQ(ReadTextFile(Q("C")), kOld) << "left for the caller to delete";
  EXPECT_EQ(PooledQueueFileCount(), 2u);

  // Another process holds the pool folder: this one does without.
  CloseQueueFilePool();
  {
    ForkedHolder other(Pool(), O_RDONLY | O_DIRECTORY, LOCK_EX);
    ASSERT_TRUE(other.Holding());
    EXPECT_FALSE(OpenQueueFilePool(Pool()));
  }
  EXPECT_FALSE(PoolClaim(sent[2], Q("C")));
  SharedFile writer;
  ASSERT_EQ(CreateNewQueueFile(Q("D.REQ"), &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
  ASSERT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(Q("D.REQ")), kNew);

  SetNetworkFolderForTest(Pool());
  EXPECT_FALSE(OpenQueueFilePool(Pool())) << "a network file system";
  SetNetworkFolderForTest("");
  ASSERT_TRUE(OpenQueueFilePool(Pool()));

  // A queue folder on another file system: neither given nor taken.
  struct stat here {};
  struct stat shm {};
  if (::stat(Q("").c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system for the last case";
  }
  const std::string other = "/dev/shm/queue-pool-test-" + std::to_string(::getpid()) + "/";
  ASSERT_EQ(::mkdir(other.c_str(), 0770), 0);
  SharedFile remote;
  ASSERT_TRUE(Spend(Q("E"), kOld, &sent[0]));
  EXPECT_FALSE(Spend(other + "F", kOld, &remote));
  ASSERT_EQ(CreateNewQueueFile(other + "G.REQ", &writer), FileStatus::kOk);
  ASSERT_TRUE(WriteAll(writer.Fd(), kNew));
  EXPECT_EQ(writer.Close(), FileStatus::kOk);
  EXPECT_EQ(ReadTextFile(other + "G.REQ"), kNew);
  EXPECT_EQ(PooledQueueFileCount(), 1u);
  remote.Close();
  ::unlink((other + "F").c_str());
  ::unlink((other + "G.REQ").c_str());
  ::rmdir(other.c_str());
}

class FolderSearch : public ::testing::Test {
 protected:
  void Make(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_TRUE(WriteTextFile(dir_.File(name), name));
  }
  std::vector<std::string> Find(const std::string& pattern) {
    return List(dir_.path() + "/" + pattern);
  }
  TempDir dir_;
};

TEST_F(FolderSearch, PatternsMatchNamesIgnoringCase) {
  Make({"x.req", "Y.REQ", "z.Req", "x.req.bak", "xreq", "a.rq"});
  EXPECT_EQ(Find("*.REQ"), (std::vector<std::string>{"x.req", "Y.REQ", "z.Req"}));
  EXPECT_EQ(Find("?.req"), (std::vector<std::string>{"x.req", "Y.REQ", "z.Req"}));
  // A name without wildcards is found in any letter case too.
  EXPECT_EQ(Find("X.REQ"), (std::vector<std::string>{"x.req"}));
  EXPECT_EQ(Find("x.req"), (std::vector<std::string>{"x.req"}));
  EXPECT_TRUE(Find("nothing.*").empty());
}

TEST_F(FolderSearch, TrailingDotFindsNamesWithoutExtension) {
  Make({"abc", "Def", "a.b"});
  ASSERT_EQ(::mkdir(dir_.File("sub").c_str(), 0770), 0);
  EXPECT_EQ(Find("*."), (std::vector<std::string>{".", "..", "abc", "Def", "sub"}));
  EXPECT_EQ(Find("abc."), (std::vector<std::string>{"abc"}));
}

TEST_F(FolderSearch, DotEntriesFirstThenCaseInsensitiveNameOrder) {
  Make({"b", "A", "a", "C", "_x", "10", "-x", "0000000A.REQ", "00000009.req"});
  EXPECT_EQ(Find("*"), (std::vector<std::string>{".", "..", "-x", "00000009.req", "0000000A.REQ",
                                                 "10", "A", "a", "b", "C", "_x"}));
  EXPECT_EQ(Find("*.*"), Find("*"));
  EXPECT_EQ(Find(".*"), (std::vector<std::string>{".", ".."}));
}

TEST_F(FolderSearch, EntriesCarryKindSizeAndTimes) {
  ASSERT_TRUE(WriteTextFile(dir_.File("data.req"), "12345"));
  ASSERT_EQ(::mkdir(dir_.File("Q").c_str(), 0770), 0);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(FindFiles(dir_.path() + "/*", &entries));
  ASSERT_EQ(NamesOf(entries), (std::vector<std::string>{".", "..", "data.req", "Q"}));
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_FALSE(entries[2].isDirectory);
  EXPECT_EQ(entries[2].size, 5u);
  EXPECT_TRUE(entries[3].isDirectory);
  FileTime lastWrite = 0;
  ASSERT_TRUE(GetFileLastWriteTime(dir_.File("data.req"), &lastWrite));
  EXPECT_EQ(entries[2].lastWriteTime, lastWrite);
  EXPECT_NE(entries[2].creationTime, 0u);
}

TEST_F(FolderSearch, IterationEndsAndMissingFoldersGiveNothing) {
  Make({"one.req"});
  FolderEntry entry;
  FindHandle* find = FindFirstFile(dir_.path() + "/*.req", &entry);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(entry.name, "one.req");
  EXPECT_FALSE(FindNextFile(find, &entry));
  EXPECT_FALSE(FindNextFile(find, &entry));
  FindClose(find);

  EXPECT_EQ(FindFirstFile(dir_.path() + "/*.zip", &entry), nullptr);
  EXPECT_EQ(FindFirstFile(dir_.path() + "/missing/*", &entry), nullptr);
  std::vector<FolderEntry> entries;
  EXPECT_FALSE(FindFiles(dir_.path() + "/missing/*", &entries));
}

TEST_F(FolderSearch, MatchFileNameTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.REQ", "a.req", true},      {"*.REQ", "a.req.bak", false}, {"*.REQ", ".req", true},
      {"*.*", "abc", true},          {"*.*", "a.b.c", true},        {"*.*", ".", true},
      {"*", "..", true},             {"*.", "abc", true},           {"*.", ".", true},
      {"*.", "..", true},            {"*.", "a.b", false},          {"a?c", "ABC", true},
      {"a?c", "ac", false},          {"a?c", "abbc", false},        {"*b*", "aXcY", false},
      {"*b*", "aBc", true},          {"SAR-*-1-*", "sar-x-1-2", true},
      {".", ".", true},              {".", "..", false},            {"..", "..", true},
      {"x.*", "x", true},            {"x.*", "xy", false},          {"", "a", false},
      {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchFileName(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST_F(FolderSearch, ResolveNameInFolderTriesExactNameFirstThenAnyCase) {
  Make({"List1", "list1", "staff"});
  const std::string folder = dir_.path() + "/";
  EXPECT_EQ(ResolveNameInFolder(folder, "List1"), folder + "List1");
  EXPECT_EQ(ResolveNameInFolder(folder, "list1"), folder + "list1");
  EXPECT_EQ(ResolveNameInFolder(dir_.path(), "STAFF"), folder + "staff");
  EXPECT_EQ(ResolveNameInFolder(folder, "Staff"), folder + "staff");
  EXPECT_EQ(ResolveNameInFolder(folder, "nobody"), "");

  ASSERT_EQ(::unlink(dir_.File("list1").c_str()), 0);
  ASSERT_EQ(::rename(dir_.File("List1").c_str(), dir_.File("list1").c_str()), 0);
  EXPECT_EQ(ResolveNameInFolder(folder, "List1"), folder + "list1");
}

TEST_F(FolderSearch, ResolveNameInFolderNeverLeavesTheFolder) {
  ASSERT_EQ(::mkdir(dir_.File("lists").c_str(), 0770), 0);
  ASSERT_EQ(::mkdir(dir_.File("lists/a").c_str(), 0770), 0);
  Make({"x", "lists/a/b"});
  const std::string folder = dir_.File("lists");
  for (const char* name : {"../x", "a/b", "..", ".", "", "a\\b", "..\\x", "x\x01", "/x"}) {
    EXPECT_EQ(ResolveNameInFolder(folder, name), "") << name;
  }
}

// The kept names answer as the disk does after every kind of change: the folder appearing,
// names added, removed and renamed in other letter case, the folder moved away and made
// again, and a folder whose parent is missing.
TEST_F(FolderSearch, WatchedFolderAnswersFollowEveryChange) {
  const std::string folder = dir_.File("lists") + "/";
  const auto agree = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const std::string& where : {folder, dir_.File("lists/sub") + "/"}) {
      for (const char* name : {"List1", "list1", "LIST1", "staff", "nobody", "../x"}) {
        EXPECT_EQ(ResolveNameInWatchedFolder(where, name), ResolveNameInFolder(where, name))
            << where << name;
        struct stat info {};
        const bool there = IsSafeNameComponent(name) &&
                           ::lstat((where + name).c_str(), &info) == 0;
        EXPECT_EQ(WatchedFolderHasName(where, name), there) << where << name;
      }
    }
  };
  const auto touch = [&](const std::string& name) {
    ASSERT_TRUE(WriteTextFile(folder + name, "x"));
  };
  agree("no folder yet");
  ASSERT_EQ(::mkdir(dir_.File("lists").c_str(), 0770), 0);
  ASSERT_EQ(::mkdir(dir_.File("lists/sub").c_str(), 0770), 0);
  ASSERT_TRUE(WriteTextFile(dir_.File("lists/sub/staff"), "x"));
  agree("folder and sub-folder made together");
  ASSERT_EQ(::unlink(dir_.File("lists/sub/staff").c_str()), 0);
  ASSERT_EQ(::rmdir(dir_.File("lists/sub").c_str()), 0);
  ASSERT_EQ(::rmdir(dir_.File("lists").c_str()), 0);
  agree("both gone again");
  ASSERT_EQ(::mkdir(dir_.File("lists").c_str(), 0770), 0);
  agree("empty folder");
  touch("List1");
  agree("one name");
  touch("list1");
  touch("staff");
  agree("two spellings");
  ASSERT_EQ(::unlink((folder + "list1").c_str()), 0);
  agree("one spelling removed");
  ASSERT_EQ(::rename((folder + "List1").c_str(), (folder + "list1").c_str()), 0);
  agree("renamed in place");
  ASSERT_EQ(::rename(dir_.File("lists").c_str(), dir_.File("old").c_str()), 0);
  agree("folder moved away");
  ASSERT_EQ(::mkdir(dir_.File("lists").c_str(), 0770), 0);
  touch("LIST1");
  agree("folder made again");
  ASSERT_EQ(::rename(dir_.File("old/staff").c_str(), (folder + "staff").c_str()), 0);
  agree("moved in from another folder");
}

TEST_F(FolderSearch, NameHelpersTable) {
  struct Case {
    const char* name;
    bool safe;
    const char* separatorsReplaced;
  };
  const Case cases[] = {
      {"alice", true, "alice"},       {"SMPP - host:99", true, "SMPP - host-99"},
      {"a/b", false, "a-b"},          {"a\\b", false, "a-b"},
      {"..", false, ".."},            {".", false, "."},
      {"", false, ""},                {"tab\there", false, "tab\there"},
      {"...", true, "..."},           {"caf\xc3\xa9", true, "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeNameComponent(c.name), c.safe) << c.name;
    EXPECT_EQ(ReplaceSeparatorsInName(c.name), c.separatorsReplaced) << c.name;
  }
  EXPECT_EQ(ToForwardSlashes("\\srv\\spool\\"), "/srv/spool/");
  EXPECT_EQ(ToForwardSlashes("a/b"), "a/b");
}

}  // namespace
