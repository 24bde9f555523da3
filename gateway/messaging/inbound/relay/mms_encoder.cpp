// Running the MMS encoder.
//
// Subtle: the program's path and the header file's path are two separate arguments of a
// program started without a shell, so neither needs quoting, whatever blanks they hold.
#include "gateway/messaging/inbound/relay/mms_encoder.h"

#include <cstdint>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kTag = "RunMmsEncoder";
constexpr uint32_t kEncoderWaitMs = 300000;

}  // namespace

std::string MmsEncoderOutputPath(const std::string& headerPath) {
  const size_t slash = headerPath.rfind('/');
  const size_t dot = headerPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? headerPath.substr(0, dot) : headerPath) + ".MMS";
}

bool RunMmsEncoder(const std::string& headerPath, std::string_view extraParameters, bool* stillRunning) {
  ProgramStart start;
  start.argv = {RealProgramDirectory() + "kestro"};
  for (const CommandWord& word : SplitCommandLine(extraParameters)) start.argv.push_back(word.text);
  start.argv.push_back(headerPath);
  WriteDebugLogF(kTag, "Running %s %s", EscapeLineValue(start.argv[0]).c_str(), EscapeLineValue(headerPath).c_str());
  const ProgramResult result = RunProgram(start, kEncoderWaitMs);
  if (stillRunning != nullptr) *stillRunning = result.end == ProgramEnd::kStillRunning;
  switch (result.end) {
    case ProgramEnd::kNotStarted:
      WriteDebugLogF(kTag, "Unable to start %s (error %d)", EscapeLineValue(start.argv[0]).c_str(), result.error);
      return false;
    case ProgramEnd::kStillRunning:
      // Left running, as any program at its limit; what it has written so far is used.
      WriteDebugLogF(kTag, "%s still running after %u ms", EscapeLineValue(start.argv[0]).c_str(), kEncoderWaitMs);
      return true;
    case ProgramEnd::kExited:
      break;
  }
  if (result.exitStatus != 0) WriteDebugLogF(kTag, "The encoder ended with status %d", result.exitStatus);
  return true;
}
