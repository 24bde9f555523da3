// The programs' shared status blocks: claim, liveness lock, reclaim after a crash, and
// byte access by another process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "platform/shm/shared_block.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kBase[] = "SARVO_TOLLAN_ShMem";

// A data folder whose block is removed at the end, whatever the test left.
class BlockFolder : public TempDir {
 public:
  ~BlockFolder() { RemoveSharedBlock(kBase, path()); }
};

// Kills a forked child that a failed assertion left running.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(SharedBlock, NameIsTheSameForEveryPathToTheFolder) {
  TempDir a, b;
  const std::string name = SharedBlockName(kBase, a.path());
  EXPECT_TRUE(std::regex_match(name, std::regex("/SARVO_TOLLAN_ShMem-[0-9a-f]{8}")));
  EXPECT_EQ(SharedBlockName(kBase, a.path() + "/"), name);
  ASSERT_EQ(symlink(a.path().c_str(), b.File("link").c_str()), 0);
  EXPECT_EQ(SharedBlockName(kBase, b.File("link")), name);
  EXPECT_NE(SharedBlockName(kBase, b.path()), name);
  // A path that does not exist is hashed as written (FNV-1a 32 of "foobar").
  EXPECT_EQ(SharedBlockName("X", "foobar-does-not-exist/../foobar"),
            SharedBlockName("X", "foobar-does-not-exist/../foobar"));
  EXPECT_EQ(SharedBlockName("X", "foobar"), "/X-bf9cf968");
}

// A bind mount is another path to the same folder: a second instance through it must find
// the first one's block. Mounting needs a private mount namespace, made in a child.
TEST(SharedBlock, BindMountOfTheFolderNamesTheSameBlock) {
  TempDir a, b;
  const std::string name = SharedBlockName(kBase, a.path());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(a.path().c_str(), b.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      _exit(2);
    }
    _exit(SharedBlockName(kBase, b.path()) == name ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace on this machine";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the bind-mounted path names another block";
}

TEST(SharedBlock, ClaimZeroesTheBlockAndMakesItGroupOnly) {
  BlockFolder dir;
  // Leftovers of an earlier instance in the object.
  const std::string name = SharedBlockName(kBase, dir.path());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSharedBlockSize), 0);
  ASSERT_EQ(pwrite(fd, "\x01\x02\x03", 3, 0), 3);
  close(fd);

  ::SharedBlock block;
  ASSERT_EQ(block.Claim(kBase, dir.path()), SharedBlockClaim::kClaimed);
  for (size_t i = 0; i < kSharedBlockSize; ++i) ASSERT_EQ(block.Load(i), 0) << i;
  struct stat info {};
  ASSERT_EQ(stat(("/dev/shm" + name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  block.Release();
  EXPECT_FALSE(RemoveSharedBlock(kBase, dir.path())) << "release removes the name";
}

TEST(SharedBlock, SecondClaimInAnotherProcessOrHandleReportsAlreadyActive) {
  BlockFolder dir;
  ::SharedBlock owner;
  ASSERT_EQ(owner.Claim(kBase, dir.path()), SharedBlockClaim::kClaimed);
  owner.Store(1, 1);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::SharedBlock second;
    const SharedBlockClaim result = second.Claim(kBase, dir.path());
    _exit(result == SharedBlockClaim::kAlreadyActive ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ::SharedBlock sameProcess;
  int error = -1;
  EXPECT_EQ(ClaimSharedBlock(kBase, dir.path(), &sameProcess, &error),
            SharedBlockClaim::kAlreadyActive);
  EXPECT_FALSE(sameProcess.Claimed());
  // The refused claims touched nothing of the owner's.
  EXPECT_EQ(owner.Load(1), 1);
  owner.Release();
}

TEST(SharedBlock, BlockOfAKilledOwnerIsReclaimed) {
  BlockFolder dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::SharedBlock block;
    if (block.Claim(kBase, dir.path()) != SharedBlockClaim::kClaimed) _exit(1);
    block.Store(4, 7);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  ChildGuard guard{child};
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  SharedBlockView view;
  ASSERT_TRUE(view.Open(kBase, dir.path()));
  EXPECT_TRUE(view.OwnerAlive());
  EXPECT_EQ(view.Load(4), 7);
  ::SharedBlock refused;
  EXPECT_EQ(refused.Claim(kBase, dir.path()), SharedBlockClaim::kAlreadyActive);

  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.pid = -1;
  EXPECT_FALSE(view.OwnerAlive()) << "a killed owner holds no lock";

  ::SharedBlock block;
  ASSERT_EQ(block.Claim(kBase, dir.path()), SharedBlockClaim::kClaimed);
  EXPECT_EQ(block.Load(4), 0);
  block.Release();
}

TEST(SharedBlock, ByteWrittenThroughAViewIsSeenByTheOwner) {
  BlockFolder dir;
  ::SharedBlock owner;
  ASSERT_EQ(owner.Claim(kBase, dir.path()), SharedBlockClaim::kClaimed);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedBlockView view;
    if (!view.Open(kBase, dir.path()) || !view.OwnerAlive()) _exit(1);
    view.Store(0, 1);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(owner.Load(0), 1);

  owner.Store(2, 1);
  SharedBlockView view;
  ASSERT_TRUE(view.Open(kBase, dir.path()));
  EXPECT_EQ(view.Load(2), 1);
  EXPECT_EQ(view.Load(kSharedBlockSize), 0) << "out of range reads as 0";
  owner.Release();
}

TEST(SharedBlock, ViewFindsNothingWithoutAFullSizedBlock) {
  BlockFolder dir;
  SharedBlockView view;
  EXPECT_FALSE(view.Open(kBase, dir.path()));
  EXPECT_FALSE(view.OwnerAlive());
  EXPECT_FALSE(view.Mapped());

  const std::string name = SharedBlockName(kBase, dir.path());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0660);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 10), 0);
  close(fd);
  EXPECT_FALSE(view.Open(kBase, dir.path()));

  ::SharedBlock owner;
  ASSERT_EQ(owner.Claim(kBase, dir.path()), SharedBlockClaim::kClaimed);
  EXPECT_TRUE(view.Open(kBase, dir.path()));
  owner.Release();
  EXPECT_FALSE(view.OwnerAlive());
  view.Close();
  EXPECT_FALSE(view.Open(kBase, dir.path()));
}

TEST(SharedBlock, ReadersProbingLivenessNeverMakeAClaimFail) {
  BlockFolder dir;
  ::SharedBlock owner;
  ASSERT_EQ(owner.Claim(kBase, dir.path()), SharedBlockClaim::kClaimed);
  SharedBlockView view;
  ASSERT_TRUE(view.Open(kBase, dir.path()));
  owner.Release(false);  // keep the name: the view and the claims share one object

  std::atomic<bool> done{false};
  std::thread prober([&] {
    while (!done) view.OwnerAlive();
  });
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    if (owner.Claim(kBase, dir.path()) != SharedBlockClaim::kClaimed) ++refused;
    owner.Release(false);
  }
  done = true;
  prober.join();
  EXPECT_EQ(refused, 0);
  RemoveSharedBlock(kBase, dir.path());
}

}  // namespace
