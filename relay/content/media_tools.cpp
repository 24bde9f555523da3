// Running the media tools and reading their reports.
#include "relay/content/media_tools.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/media/image_tools.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr uint32_t kToolWaitMs = 300 * 1000;
// Applied after the whole capture has been read, so it bounds the text that is parsed and logged,
// not what the tool may write. A size or rotation printed beyond the first 8192 bytes is not seen.
constexpr size_t kVideoReportMax = 8192;

// The returned path ends in a slash, so callers append a bare file name. The folder is created on
// every call, which lets them open a file in it right away.
std::string TempFolder() {
  char folder[kQuillonPathSize];
  GetPrivateDataDirectory(folder);
  const std::string path = std::string(folder) + "TEMP/";
  CreateDirectoryPath(path);
  return path;
}

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

void LogCommand(const char* tag, const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    // The quotes just make the log readable. The tool gets the argument vector itself and no shell
    // parses this line, so a path with blanks needs no quoting.
    line += word.find(' ') != std::string::npos ? "\"" + word + "\"" : word;
  }
  WriteDebugLog(tag, EscapeLineValue(line).c_str());
}

// Runs the tool; with capture, its standard output and error are read back (at most max bytes).
std::string Run(const char* tag, std::vector<std::string> argv, bool capture, size_t max) {
  // Must come before the move below, which leaves argv without its words.
  LogCommand(tag, argv);
  ProgramStart start;
  start.argv = std::move(argv);
  std::string report;
  if (!capture) {
    RunProgram(start, kToolWaitMs);
    return report;
  }
  const std::string path = TempFolder() + "cap-" + std::to_string(GetNextRandomId()) + ".tmp";
  // O_EXCL makes the open fail if the name is already taken, so two runs cannot share a capture
  // file. On failure the tool is not started and the empty report reads as "nothing known".
  UniqueFd output(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!output.Valid()) return report;
  start.outputFd = output.Get();
  RunProgram(start, kToolWaitMs);
  if (ReadWholeFileContents(output.Get(), &report) && report.size() > max) report.resize(max);
  // The name goes while the descriptor is still open. A tool that outlives the wait can keep
  // writing to the nameless file, whose space is released once the last descriptor closes.
  unlink(path.c_str());
  WriteDebugLog(tag, EscapeLineValue(report).c_str());
  return report;
}

// Leaves *at on the first character that is not a digit. Without digits it returns 0 and does not
// move, so a caller that must tell "0" from "no number" checks for a digit first.
unsigned ReadDigits(std::string_view text, size_t* at) {
  unsigned value = 0;
  while (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at]))) {
    value = value * 10 + static_cast<unsigned>(text[*at] - '0');
    ++*at;
  }
  return value;
}

// The length check keeps strncasecmp inside the view, which need not be zero-terminated. A from
// beyond the end gives npos, so callers can go on with at + 1.
size_t MediaToolsFindNoCase(std::string_view text, std::string_view pattern, size_t from) {
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

unsigned GetImagePreviewWidth() {
  const unsigned width = RelaySettings()->imagePreviewWidth;
  return width == 0 ? 320 : width;
}

unsigned GetImagePreviewHeight() {
  const unsigned height = RelaySettings()->imagePreviewHeight;
  return height == 0 ? 320 : height;
}

uint64_t GetFileSizeByName(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

void RelayGetImageAttributes(const std::string& path, unsigned* width, unsigned* height) {
  GetImageAttributes(path, width, height);
}

// Rotation is settled before the size, because the size scan returns at its first match. A usable
// "rotate" tag wins over a display matrix, as found then keeps the second loop from running.
void ParseVideoReport(std::string_view report, unsigned* width, unsigned* height, unsigned* rotation) {
  *width = 0;
  *height = 0;
  *rotation = 0;
  bool found = false;
  for (size_t at = MediaToolsFindNoCase(report, "rotate", 0); at != std::string_view::npos && !found;
       at = MediaToolsFindNoCase(report, "rotate", at + 1)) {
    size_t i = at + 6;
    while (i < report.size() && static_cast<unsigned char>(report[i]) <= ' ') ++i;
    // A "rotate" without a colon after it is some other word, so the search goes on. With "rotate
    // : 450" the digits give 450, stored as 90.
    if (i >= report.size() || report[i] != ':') continue;
    ++i;
    while (i < report.size() && static_cast<unsigned char>(report[i]) <= ' ') ++i;
    if (i < report.size() && isdigit(static_cast<unsigned char>(report[i]))) {
      *rotation = ReadDigits(report, &i) % 360;
      found = true;
    }
  }
  // Newer reports: "displaymatrix: rotation of -90.00 degrees", the same angle as the tag
  // (Debian's ffmpeg 5.1 shows a "rotate=270" file as -90).
  for (size_t at = MediaToolsFindNoCase(report, "rotation of ", 0); at != std::string_view::npos && !found;
       at = MediaToolsFindNoCase(report, "rotation of ", at + 1)) {
    size_t i = at + 12;
    bool negative = false;
    if (i < report.size() && (report[i] == '-' || report[i] == '+')) negative = report[i++] == '-';
    if (i >= report.size() || !isdigit(static_cast<unsigned char>(report[i]))) continue;
    // "-90.00" reads as 90, the fraction being left unread, and becomes 360 - 90 = 270. The second
    // remainder turns a negative zero from 360 back into 0.
    const unsigned degrees = ReadDigits(report, &i) % 360;
    *rotation = negative ? (360 - degrees) % 360 : degrees;
    found = true;
  }
  for (size_t x = 0; x < report.size(); ++x) {
    if (report[x] != 'x' && report[x] != 'X') continue;
    size_t start = x;
    while (start > 0 && isdigit(static_cast<unsigned char>(report[start - 1]))) --start;
    // Skips hexadecimal numbers such as 0x31637661, which have a single digit before the "x". In
    // "1920x1080" start is four characters back, giving 1920 and 1080.
    if (x - start < 2) continue;
    size_t i = start;
    const unsigned w = ReadDigits(report, &i);
    i = x + 1;
    const unsigned h = ReadDigits(report, &i);
    if (w != 0 && h != 0) {
      *width = w;
      *height = h;
      return;
    }
  }
}

void GetVideoAttributes(const std::string& path, unsigned* width, unsigned* height, unsigned* rotation) {
  *width = 0;
  *height = 0;
  *rotation = 0;
  const std::string ffmpeg = RelaySettings()->ffmpegPath;
  if (!Executable(ffmpeg)) return;
  // Given an input and no output, ffmpeg describes the file and exits with an error, so the exit
  // status says nothing here and the captured text is what counts.
  const std::string report = Run("GetVideoAttributes", {ffmpeg, "-hide_banner", "-i", path}, true, kVideoReportMax);
  ParseVideoReport(report, width, height, rotation);
}

void ConvertVideo(const std::string& input, const std::string& output, unsigned rotation) {
  const std::string ffmpeg = RelaySettings()->ffmpegPath;
  if (!Executable(ffmpeg)) return;
  // ffmpeg turns a rotated video upright by itself and then drops the rotation: a transpose
  // filter of ours would turn it a second time.
  std::vector<std::string> argv = {ffmpeg, "-i", input, "-y", "-ar", "44100"};
  // Keeps the input's global metadata out of the output when the picture has been turned. It has
  // to precede the output name, since ffmpeg applies options to the file that follows them.
  if (rotation == 90 || rotation == 180 || rotation == 270) argv.insert(argv.end(), {"-map_metadata", "-1"});
  argv.push_back(output);
  Run("ConvertVideo", argv, false, 0);
}

// SoX is an optional first step that brings the sound to 16-bit mono at 8000 Hz, the sampling rate
// of AMR-NB. Without it, the converter gets the input as it is.
void ConvertWAVtoAMR(const std::string& input, const std::string& output) {
  std::string source = input;
  std::string intermediate;
  const std::string sox = RelaySettings()->soxPath;
  if (Executable(sox)) {
    intermediate = TempFolder() + "wav-" + std::to_string(GetNextRandomId()) + ".wav";
    Run("ConvertWAVtoAMR", {sox, input, "-e", "signed-integer", "-b", "16", "-c", "1", "-r", "8000", intermediate},
        false, 0);
    // Size 0 covers both a missing and an empty file, and either way the original input stays the
    // source.
    if (GetFileSizeByName(intermediate) != 0) {
      source = intermediate;
    } else {
      unlink(intermediate.c_str());
      // An empty name tells the end of the function that no temporary file is left to delete.
      intermediate.clear();
    }
  }
  const std::string converter = ConversionToolPath(kAmrConverter);
  if (Executable(converter)) Run("ConvertWAVtoAMR", {converter, "wav2amr", source, output, "MR102"}, false, 0);
  // Deleted after the converter has had its turn, and also when no converter could be run.
  if (!intermediate.empty()) unlink(intermediate.c_str());
}

void ConvertAMRtoWAV(const std::string& input, const std::string& output) {
  const std::string converter = ConversionToolPath(kAmrConverter);
  if (!Executable(converter)) return;
  Run("ConvertAMRtoWAV", {converter, "amr2wav", input, output}, false, 0);
}
