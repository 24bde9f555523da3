// test-labels: e2e
// test-resource-lock: udp2948
// The real tollans program listening for WAP push over UDP on port 2948: a datagram sent
// with socat becomes an inbound file, which the inbound workers archive as ".SMS" because
// nothing acts on it; SIGTERM then stops the program cleanly.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shm/shared_block.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_port_lock.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"

namespace {

constexpr char kBlockName[] = "SARVO_TOLLAN_ShMem";
const std::string kProgram = BuildBinDir() + "/tollans";

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<long>(end.size()),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

bool HasLineStarting(const std::string& text, const std::string& start) {
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0) return true;
    const size_t next = text.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return false;
}

// Files under folder whose name ends with extension (any case) and that hold a line
// starting with line.
std::vector<std::string> FilesWithLine(const std::string& folder, const std::string& extension,
                                       const std::string& line) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string path = it->path().string();
    if (EndsWithIgnoringCase(path, extension) && HasLineStarting(ReadTextFile(path), line)) {
      found.push_back(path);
    }
  }
  return found;
}

class WapPushUdpProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    program_.Signal(SIGKILL);
    int status = 0;
    program_.Wait(5000, &status);
    RemoveSharedBlock(kBlockName, data_.path());
  }

  TempDir data_;
  ChildProcess program_;
};

TEST_F(WapPushUdpProgram, DatagramFromSocatIsArchivedAndSigtermStops) {
  const FixedPortLock port(2948);
  ASSERT_TRUE(port.held()) << port.error();
  // A free web port keeps this program off any other test's default port; the debug log
  // tells when the listener is bound (a datagram sent earlier would be lost).
  ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"),
                            "[TOLLAN]\r\nListenMMSNotificationIP=Yes\r\nDebug=Yes\r\nWebPort=" +
                                std::to_string(FindFreePort()) + "\r\n"));
  const std::string out = data_.File("tollans.out");
  ASSERT_TRUE(program_.Start(kProgram, {}, {"SARVO_DATA_DIR=" + data_.path()}, out));
  ASSERT_TRUE(WaitUntil(20000, [&] {
    return ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG"))
               .find("Listen for MMS Notifications over IP active") != std::string::npos;
  })) << ReadTextFile(out) << ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG"));

  TempDir scratch;
  ASSERT_TRUE(WriteTextFile(scratch.File("datagram"), std::string("\x01\x06\x0A", 3)));
  int status = -1;
  RunAndCapture({"socat", "-u", "OPEN:" + scratch.File("datagram") + ",rdonly",
                 "UDP:127.0.0.1:2948"},
                &status);
  ASSERT_EQ(status, 0) << "socat failed";

  std::vector<std::string> archived;
  const bool done = WaitUntil(30000, [&] {
    archived = FilesWithLine(data_.path(), ".sms", "Data=01060A");
    return !archived.empty();
  });
  EXPECT_TRUE(done) << "no archived .SMS; inbound files holding the datagram: "
                    << FilesWithLine(data_.path(), ".in", "Data=01060A").size();
  EXPECT_EQ(archived.size(), 1u);

  program_.Signal(SIGTERM);
  ASSERT_TRUE(program_.Wait(30000, &status)) << "still running";
  const std::string printed = ReadTextFile(out);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_TRUE(printed.size() >= 18 && printed.substr(printed.size() - 18) == "Shutdown complete!")
      << printed;
}

}  // namespace
