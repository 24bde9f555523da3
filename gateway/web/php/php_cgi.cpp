// PHP scripts as CGI processes.
#include "gateway/web/php/php_cgi.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon_internal.h"

UniqueFd OpenPhpScratchFile() {
  const std::string folder = PrivateDataDirectory();
  UniqueFd file(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.Valid()) return file;
  std::string pattern = folder + "phpXXXXXX";
  file = UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
  if (file.Valid()) unlink(pattern.c_str());
  return file;
}

PhpCgiOutcome RunPhpCgi(const PhpCgiRun& run, uint32_t waitMs, std::string* output) {
  output->clear();
  UniqueFd input;
  if (!run.body.empty()) {
    input = OpenPhpScratchFile();
    if (!input.Valid() || !WriteFully(input.Get(), run.body.data(), run.body.size()) ||
        lseek(input.Get(), 0, SEEK_SET) != 0) {
      return PhpCgiOutcome::kFailed;
    }
  }
  UniqueFd result = OpenPhpScratchFile();
  if (!result.Valid()) return PhpCgiOutcome::kFailed;

  ProgramStart start;
  start.argv = {run.interpreter};
  start.inputFd = input.Valid() ? input.Get() : -1;
  start.outputFd = result.Get();
  WriteDebugLog("ProcessPHPRequest", "Before CreateProcess");
  ProgramPlace place;
  place.environment = run.environment;
  place.workingDirectory = run.folder;
  const ProgramResult ended = RunProgram(start, waitMs, place);
  if (ended.end == ProgramEnd::kNotStarted) {
    WriteDebugLogF("ProcessPHPRequest", "Cannot start %s (error %d)", run.interpreter.c_str(), ended.error);
    return PhpCgiOutcome::kFailed;
  }
  output->resize(kPhpCgiMaxOutput);
  const ssize_t length = pread(result.Get(), output->data(), kPhpCgiMaxOutput, 0);
  output->resize(length > 0 ? static_cast<size_t>(length) : 0);
  if (ended.end == ProgramEnd::kStillRunning) {
    WriteDebugLogF("ProcessPHPRequest", "PHP process %d still running after %u ms", static_cast<int>(ended.pid), waitMs);
    return PhpCgiOutcome::kStillRunning;
  }
  return PhpCgiOutcome::kFinished;
}
