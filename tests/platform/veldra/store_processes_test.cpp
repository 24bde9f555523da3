// test-labels: peers
// test-exports
// Two processes using the bridge's stores at once, as the gateway and the relay do: every
// add of either is there afterwards, read by a third.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "platform/quillon/quillon.h"
#include "platform/veldra/veldra.h"
#include "tests/support/veldra_module.h"

namespace {

constexpr int kAdds = 600;

using IdAdd = int (*)(const char*, const char*, const char*, const char*, const char*,
                      const char*);
using IdGet = int (*)(const char*, const char*, char*, char*, char*, char*, uint64_t*);
using NameCall = int (*)(const char*);
using PolledAdd = int (*)(const char*, const char*);
using PolledGet = int (*)(const char*, const char*, uint64_t*);
using UserAdd = int (*)(const unsigned char*);
using UserFind = int (*)(const char*, unsigned char*);
using LinkAdd = int (*)(const char*, const char*);
using LinkGet = int (*)(const char*, char*);

std::string Key(int process, int i) { return std::to_string(process) + "-" + std::to_string(i); }

// Says which add failed, so a failure names its store (the module's own reason for it is on
// the debug log's console copy just before).
int Failed(const char* what, const std::string& key) {
  std::fprintf(stderr, "process %d: %s of %s failed\n", static_cast<int>(getpid()), what,
               key.c_str());
  return 1;
}

// One process's share: every store, one add after the other; the first uses batches and
// QUILLON's own add for part of the ids, as the gateway's connection threads do.
int AddEverything(const VeldraModule& module, int process) {
  const auto idAdd = module.Entry<IdAdd>("sqlSMSCMessageIdAdd");
  const auto begin = module.Entry<NameCall>("sqlSMSCMessageIdAddBegin");
  const auto end = module.Entry<NameCall>("sqlSMSCMessageIdAddEnd");
  const auto polledAdd = module.Entry<PolledAdd>("sqlHttpSmsInAdd");
  const auto userAdd = module.Entry<UserAdd>("sqlORLIXAddUser");
  const auto linkAdd = module.Entry<LinkAdd>("sqlShortURLAdd");
  int failures = 0;
  for (int i = 0; i < kAdds; ++i) {
    const std::string key = Key(process, i);
    if (process == 1 && i % 50 == 0) begin("SMPP - shared");
    const bool viaQuillon = process == 1 && i % 3 == 0;
    const int added =
        viaQuillon ? SMSCMessageIdAdd("SMPP - shared", key.c_str(), key.c_str(), "", "", "")
                   : idAdd("SMPP - shared", key.c_str(), key.c_str(), "", "", "");
    if (added != 1) failures += Failed(viaQuillon ? "QUILLON's id add" : "id add", key);
    if (process == 1 && i % 50 == 49 && end("SMPP - shared") != 1) {
      failures += Failed("id batch end", key);
    }
    if (polledAdd("HTTP - shared", key.c_str()) != 1) failures += Failed("polled id add", key);
    std::array<unsigned char, kOrlixUserRecordSize> record{};
    std::memcpy(record.data(), key.data(), key.size());
    if (userAdd(record.data()) != 1) failures += Failed("user add", key);
    if (linkAdd(key.c_str(), ("/" + key).c_str()) != 1) failures += Failed("short link add", key);
  }
  return failures;
}

TEST(VeldraStoreProcesses, TwoProcessesAddingAtOnceLoseNothing) {
  VeldraModule module;
  module.Reopen();  // no connection may cross a fork
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t children[2];
  for (int process = 0; process < 2; ++process) {
    children[process] = fork();
    ASSERT_GE(children[process], 0);
    if (children[process] == 0) {
      close(go[1]);
      // The stores' own reasons for a failure go to the debug log: a copy on the console.
      SetDebugLogSwitches({.on = true, .maxSizeMegabytes = 0, .console = true});
      char start = 0;
      if (read(go[0], &start, 1) != 1) _exit(100);
      const int failures = AddEverything(module, process);
      module.Reopen();
      _exit(failures > 99 ? 99 : failures);
    }
  }
  close(go[0]);
  const char start[2] = {'g', 'g'};
  ASSERT_EQ(write(go[1], start, 2), 2);  // both start together
  close(go[1]);
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed adds in process " << child;
  }

  const auto idGet = module.Entry<IdGet>("sqlSMSCMessageIdGet2");
  const auto polledGet = module.Entry<PolledGet>("sqlHttpSmsInGet");
  const auto userFind = module.Entry<UserFind>("sqlORLIXFindUserRecord");
  const auto userCount = module.Entry<int (*)()>("sqlORLIXGetUserCount");
  const auto linkGet = module.Entry<LinkGet>("sqlShortURLGet");
  int missing = 0;
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kAdds; ++i) {
      const std::string key = Key(process, i);
      char localId[kVeldraFieldSize] = "";
      char path[kVeldraLongPathSize] = "";
      std::array<unsigned char, kOrlixUserRecordSize> record{};
      if (idGet("SMPP - shared", key.c_str(), localId, nullptr, nullptr, nullptr, nullptr) != 1 ||
          key != localId) {
        ++missing;
      }
      if (polledGet("HTTP - shared", key.c_str(), nullptr) != 1) ++missing;
      if (userFind(key.c_str(), record.data()) != 1) ++missing;
      if (linkGet(key.c_str(), path) != 1 || "/" + key != path) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(userCount(), 2 * kAdds);
}

}  // namespace
