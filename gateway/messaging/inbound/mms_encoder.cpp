// Running the MMS encoder.
//
// Subtle: the program's path and the header file's path are two separate arguments of a
// program started without a shell, so neither needs quoting, whatever blanks they hold.
#include "gateway/messaging/inbound/mms_encoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon_internal.h"

extern char** environ;

namespace {

constexpr const char* kTag = "RunMmsEncoder";
constexpr uint32_t kEncoderWaitMs = 300000;
constexpr uint32_t kPollMs = 10;

}  // namespace

std::string MmsEncoderOutputPath(const std::string& headerPath) {
  const size_t slash = headerPath.rfind('/');
  const size_t dot = headerPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? headerPath.substr(0, dot) : headerPath) + ".MMS";
}

bool RunMmsEncoder(const std::string& headerPath) {
  const std::string program = RealProgramDirectory() + "kestro";
  WriteDebugLogF(kTag, "Running %s %s", EscapeLineValue(program).c_str(), EscapeLineValue(headerPath).c_str());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(headerPath.c_str()), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    WriteDebugLogF(kTag, "Unable to start %s (error %d)", EscapeLineValue(program).c_str(), error);
    return false;
  }

  const int64_t deadline = MonotonicMs() + kEncoderWaitMs;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return true;
    if (MonotonicMs() >= deadline || SleepStopRequested()) break;
    Sleep(kPollMs);
  }
  WriteDebugLogF(kTag, "%s still running after %u ms", EscapeLineValue(program).c_str(), kEncoderWaitMs);
  // Left running; waited for in the background so it does not stay a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
