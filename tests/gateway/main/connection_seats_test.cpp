#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/base/thread_table.h"
#include "gateway/main/smsc_threads.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

class ConnectionSeats : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
  }

  // The stop flag and the route reset a pass asks for are the process's: down again.
  void TearDown() override {
    g_Gateway.stopFlag = 0;
    g_Gateway.routeResetRequested = false;
    SMSIniSetFilename(nullptr);
  }

  void Configure(const std::string& text) {
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), text));
    CachedIniGetProfileString(nullptr, nullptr, nullptr, nullptr, 0, data_.File("TOLLAN.INI").c_str());
    SMSIniSetFilename(data_.File("TOLLAN.INI").c_str());
  }

  // Runs a pass with a starter that records the argument texts instead of starting threads.
  std::vector<std::string> Pass(bool startup) {
    std::vector<std::string> started;
    StartSMSCThreadsWith(startup, [&](void* argument) {
      started.emplace_back(static_cast<const char*>(argument));
      GWfree(argument);
      return true;
    });
    return started;
  }

  std::string Seat(unsigned n, unsigned t) {
    return GetRouteLockFileName(n, t) + "," + std::to_string(n) + "," + std::to_string(t);
  }

  // True once somebody holds the lock: a thread that has created the file but not yet
  // locked it leaves a file that the next pass takes for stale.
  static bool LockIsHeld(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
  }

  TempDir data_;
};

TEST_F(ConnectionSeats, StartupWalksAcrossGapsThePeriodicPassStopsAtOne) {
  Configure("[TOLLAN]\r\nModem5=COM1\r\n");
  EXPECT_EQ(Pass(true), std::vector<std::string>{Seat(5, 1)});
  EXPECT_TRUE(Pass(false).empty());
}

TEST_F(ConnectionSeats, SeatCountsFromTheConnectionSection) {
  Configure(
      "[TOLLAN]\r\nModem1=SMPP - a:1\r\nModem2=SMPP - b:2\r\nModem3=SMPP - c:3\r\n"
      "[SMPP - a:1]\r\nTransmitterCount=3\r\nReceiverCount=2\r\n"
      "[SMPP - b:2]\r\nTransmitterCount=x\r\nThreadCount=2\r\n"
      "[SMPP - c:3]\r\nThreadCount=0\r\n");
  EXPECT_EQ(Pass(false), (std::vector<std::string>{Seat(1, 1), Seat(1, 2), Seat(1, 3), Seat(2, 1),
                                                   Seat(2, 2), Seat(3, 1)}));
  EXPECT_TRUE(g_Gateway.routeResetRequested.load());
}

TEST_F(ConnectionSeats, HeldSeatGetsNoSecondThreadStaleSeatIsRestarted) {
  Configure("[TOLLAN]\r\nModem1=COM1\r\nModem2=COM2\r\n");
  SharedFile held;
  ASSERT_EQ(HoldLockFile(GetRouteLockFileName(1, 1), &held), FileStatus::kOk);

  // A holder that was killed leaves a lock file that nobody holds.
  const std::string staleLock = GetRouteLockFileName(2, 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    SharedFile lock;
    HoldLockFile(staleLock, &lock);
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(PathExists(staleLock));

  EXPECT_EQ(Pass(false), std::vector<std::string>{Seat(2, 1)});
  EXPECT_FALSE(PathExists(staleLock));
  held.Close();
}

TEST_F(ConnectionSeats, SeatThreadHoldsItsLockUntilStopThenRemovesIt) {
  Configure("[TOLLAN]\r\nModem1=COM1\r\n");
  const std::string lock = GetRouteLockFileName(1, 1);
  StartSMSCThreads(true);
  ASSERT_TRUE(WaitUntil(5000, [&] { return LockIsHeld(lock) && GetRunningWorkerCount() == 1; }));
  // The seat is taken: the next pass starts nothing for it.
  EXPECT_TRUE(Pass(false).empty());

  SetShutdownFlag();
  ASSERT_TRUE(WaitUntil(10000, [] { return GetRunningWorkerCount() == 0; }));
  EXPECT_FALSE(PathExists(lock));
}

}  // namespace
