// identify and convert started without a shell, their waits on the clock seam.
#include "foundation/media/image_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kMaxIdentifyOutput = 2047;
constexpr unsigned kMaxFrames = 9999;

std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) {
    if (!text.empty()) text += ' ';
    text += EscapeLineValue(word);
  }
  return text;
}

// Runs the program; true when it ran to its end within the limit.
bool RunImageProgram(const char* tag, const ProgramStart& start) {
  WriteDebugLogF(tag, "%s", CommandText(start.argv).c_str());
  const ProgramResult result = RunProgram(start, kImageProgramWaitMs);
  switch (result.end) {
    case ProgramEnd::kNotStarted:
      WriteDebugLogF(tag, "Unable to start %s (error %d)", EscapeLineValue(start.argv[0]).c_str(), result.error);
      return false;
    case ProgramEnd::kStillRunning:
      WriteDebugLogF(tag, "%s still running after %u ms; left running", EscapeLineValue(start.argv[0]).c_str(),
                     kImageProgramWaitMs);
      return false;
    case ProgramEnd::kExited:
      break;
  }
  if (result.exitStatus != 0) WriteDebugLogF(tag, "%s ended with status %d", start.argv[0].c_str(), result.exitStatus);
  return true;
}

unsigned ReadDecimal(const char** position) {
  unsigned value = 0;
  while (**position >= '0' && **position <= '9') {
    if (value < 100000000) value = value * 10 + static_cast<unsigned>(**position - '0');
    ++*position;
  }
  return value;
}

bool NonEmptyFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// "<stem>-N<ext>" of an output "<stem><ext>" (ext with its dot; a path without one gets the
// number at its end).
std::string FramePath(const std::string& output, unsigned number) {
  const size_t slash = output.rfind('/');
  const size_t dot = output.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? output.substr(0, dot) : output;
  const std::string extension = hasExtension ? output.substr(dot) : "";
  return stem + "-" + std::to_string(number) + extension;
}

// Frame 0 of a multi-frame output becomes the output; the other frames go.
void KeepFirstFrame(const std::string& output) {
  const bool numberedAfterStem = PathExists(FramePath(output, 0));
  const bool numberedAfterName = PathExists(output + ".0");
  if (!numberedAfterStem && !numberedAfterName) return;
  auto frame = [&](unsigned n) { return numberedAfterStem ? FramePath(output, n) : output + "." + std::to_string(n); };
  if (rename(frame(0).c_str(), output.c_str()) != 0) {
    WriteDebugLogF("ConvertImage", "Unable to move %s to %s", EscapeLineValue(frame(0)).c_str(),
                   EscapeLineValue(output).c_str());
    return;
  }
  for (unsigned n = 1; n <= kMaxFrames; ++n) {
    if (unlink(frame(n).c_str()) != 0) break;
  }
}

}  // namespace

std::string ImageProgramPath(const char* name) { return ProgramToolPath(ProgramFiles::kImageTools, name); }

void GetImageAttributes(const std::string& imagePath, unsigned* width, unsigned* height) {
  constexpr char kTag[] = "GetImageAttributes";
  *width = 0;
  *height = 0;
  const std::string program = ImageProgramPath("identify");
  if (program.empty()) {
    WriteDebugLog(kTag, "identify not found");
    return;
  }
  char privateFolder[kQuillonPathSize];
  GetPrivateDataDirectory(privateFolder);
  char outputName[kQuillonPathSize];
  SharedFile output;  // never published: read back through its descriptor, then dropped
  if (!CreateUniqueTempFile(outputName, privateFolder, "tmp", &output)) {
    WriteDebugLogF(kTag, "Unable to create a temporary file in %s", EscapeLineValue(privateFolder).c_str());
    return;
  }
  ProgramStart start;
  // One size per line: a multi-frame image prints one per frame.
  start.argv = {program, "-format", "%wx%h\n", imagePath};
  start.outputFd = output.Fd();
  const bool ran = RunImageProgram(kTag, start);
  std::string text;
  ReadWholeFileContents(output.Fd(), &text);
  output.Abandon();
  if (text.size() > kMaxIdentifyOutput) text.resize(kMaxIdentifyOutput);
  WriteDebugLogF(kTag, "%s", EscapeLineValue(text).c_str());
  if (!ran) return;
  const char* position = text.c_str();
  while (*position == ' ' || *position == '\t') ++position;
  const unsigned w = ReadDecimal(&position);
  if (*position != 'x' && *position != 'X') return;
  ++position;
  const unsigned h = ReadDecimal(&position);
  if (w == 0 || h == 0) return;
  *width = w;
  *height = h;
}

void ConvertImage(const std::string& inputPath, const std::string& outputPath, bool keepColour,
                  unsigned width, unsigned height) {
  constexpr char kTag[] = "ConvertImage";
  const std::string program = ImageProgramPath("convert");
  if (program.empty()) {
    WriteDebugLog(kTag, "convert not found");
    return;
  }
  ProgramStart start;
  start.argv = {program, inputPath};
  if (width != 0 && height != 0) {
    start.argv.push_back("-resize");
    start.argv.push_back(std::to_string(width) + "x" + std::to_string(height));
  }
  if (!keepColour) start.argv.push_back("-monochrome");
  start.argv.push_back(outputPath);
  if (!RunImageProgram(kTag, start)) return;
  // The caller may have reserved the output name with an empty file.
  if (NonEmptyFile(outputPath)) return;
  KeepFirstFrame(outputPath);
}
