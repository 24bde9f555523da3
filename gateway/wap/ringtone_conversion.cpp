// Running tollanr on a pair of temporary files.
#include "gateway/wap/ringtone_conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kRingtoneConversionTag[] = "ConvertRingtone";
constexpr char kModeWord[] = "vudelki";

const char* InputExtension(int format) {
  if (format == kRingtoneRtttl) return "rtl";
  if (format == kRingtoneImelody) return "imy";
  return "mid";
}

const char* OutputExtension(int format) {
  if (format == kRingtoneImelody) return "imy";
  if (format == kRingtoneNokia || format == 7) return "nok";
  return "mid";
}

// Removes a published temporary file when the conversion is over.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    if (!path.empty()) unlink(path.c_str());
  }
};

}  // namespace

bool ConvertRingtone(std::string* data, int inputFormat, int outputFormat, uint32_t waitMs) {
  const std::string program = RealProgramDirectory() + "tollanr";
  struct stat info {};
  if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    WriteDebugLogF(kRingtoneConversionTag, "%s not found", EscapeLineValue(program).c_str());
    return false;
  }
  char privateFolder[kQuillonPathSize];
  GetPrivateDataDirectory(privateFolder);
  const std::string folder = std::string(privateFolder) + "TEMP/";

  char inputName[kQuillonPathSize];
  SharedFile input;
  if (!CreateUniqueTempFile(inputName, folder.c_str(), InputExtension(inputFormat), &input)) {
    WriteDebugLogF(kRingtoneConversionTag, "Unable to create a temporary file in %s", EscapeLineValue(folder).c_str());
    return false;
  }
  if (!WriteFully(input.Fd(), data->data(), data->size()) || input.Close() != FileStatus::kOk) {
    WriteDebugLogF(kRingtoneConversionTag, "Unable to write %s", EscapeLineValue(inputName).c_str());
    return false;
  }
  const RemovedAtEnd inputFile{inputName};

  char outputName[kQuillonPathSize];
  SharedFile output;
  if (!CreateUniqueTempFile(outputName, folder.c_str(), OutputExtension(outputFormat), &output) ||
      output.Close() != FileStatus::kOk) {
    WriteDebugLogF(kRingtoneConversionTag, "Unable to create a temporary file in %s", EscapeLineValue(folder).c_str());
    return false;
  }
  const RemovedAtEnd outputFile{outputName};

  ProgramStart start;
  start.argv = {program, kModeWord, inputName, outputName};
  WriteDebugLogF(kRingtoneConversionTag, "%s %s %s %s", EscapeLineValue(program).c_str(), kModeWord, inputName, outputName);
  const ProgramResult result = RunProgram(start, waitMs);
  if (result.end == ProgramEnd::kNotStarted) {
    WriteDebugLogF(kRingtoneConversionTag, "Unable to start %s (error %d)", EscapeLineValue(program).c_str(), result.error);
    return false;
  }
  if (result.end == ProgramEnd::kStillRunning) {
    WriteDebugLogF(kRingtoneConversionTag, "%s still running after %u ms; left running", EscapeLineValue(program).c_str(), waitMs);
    return false;
  }
  if (result.exitStatus != 0) {
    WriteDebugLogF(kRingtoneConversionTag, "The converter ended with status %d", result.exitStatus);
    return false;
  }
  SharedFile converted;
  std::string bytes;
  if (OpenForReading(outputName, &converted) != FileStatus::kOk || !ReadWholeFileContents(converted.Fd(), &bytes) ||
      bytes.empty()) {
    WriteDebugLogF(kRingtoneConversionTag, "No output in %s", outputName);
    return false;
  }
  *data = std::move(bytes);
  return true;
}
