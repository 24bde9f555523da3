// The command line and the two files. Subtle: the input and the output path come from the
// caller, so the input is read only when it is a regular file of bounded size (a FIFO or a
// device would block or never end), and the output is opened without following a symbolic
// link and only after the conversion succeeded, so a failure leaves it as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "programs/tollanr/conversion.h"

namespace tollanr {

namespace {

constexpr const char* kModeWord = "vudelki";
constexpr off_t kMaxInputBytes = 4 * 1024 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + Quoted(path) + ": " + std::strerror(errno);
}

bool ReadInput(const std::string& path, std::string* bytes, std::string* error) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0) {
    *error = SystemError("cannot open the input", path);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "the input " + Quoted(path) + " is not a regular file";
    return false;
  }
  if (status.st_size > kMaxInputBytes) {
    *error = "the input " + Quoted(path) + " is larger than 4 MiB";
    return false;
  }
  bytes->clear();
  char buffer[65536];
  while (true) {
    const ssize_t got = read(file.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemError("cannot read the input", path);
      return false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(got));
    if (bytes->size() > static_cast<size_t>(kMaxInputBytes)) {
      *error = "the input " + Quoted(path) + " is larger than 4 MiB";
      return false;
    }
  }
  return true;
}

bool WriteOutput(const std::string& path, const std::string& bytes, std::string* error) {
  const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  struct stat status {};
  if (file.get() < 0 || fstat(file.get(), &status) != 0) {
    *error = SystemError("cannot open the output", path);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "the output " + Quoted(path) + " is not a regular file";
    return false;
  }
  if (ftruncate(file.get(), 0) != 0) {
    *error = SystemError("cannot empty the output", path);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = SystemError("cannot write the output", path);
      // A part of a tune is no tune: the caller finds the output empty.
      if (ftruncate(file.get(), 0) != 0) *error += " (and it could not be emptied)";
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int RunTollanr(const std::vector<std::string>& arguments, std::string* message) {
  const std::string usage =
      "usage: tollanr vudelki <input.rtl|.imy|.mid> <output.mid|.imy|.nok>";
  if (arguments.size() != 3 || arguments[0] != kModeWord) {
    *message = usage;
    return kExitUsage;
  }
  const std::string& input = arguments[1];
  const std::string& output = arguments[2];
  const RingtoneFormat from = FormatOfPath(input);
  const RingtoneFormat to = FormatOfPath(output);
  if (!CanRead(from) || !CanWrite(to)) {
    *message = "cannot convert " + Quoted(input) + " to " + Quoted(output) + " (the extensions name the formats)\n" + usage;
    return kExitUsage;
  }
  std::string bytes;
  std::string converted;
  std::string error;
  if (!ReadInput(input, &bytes, &error) || !ConvertTune(bytes, from, to, &converted, &error) ||
      !WriteOutput(output, converted, &error)) {
    *message = "tollanr: " + error;
    return kExitFailed;
  }
  message->clear();
  return kExitConverted;
}

}  // namespace tollanr
