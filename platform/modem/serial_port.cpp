// Serial ports of modems on Linux.
#include "platform/modem/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "platform/clock/clock.h"

namespace {

struct SpeedConstant {
  unsigned bitsPerSecond;
  speed_t constant;
};

constexpr SpeedConstant kSpeeds[] = {
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},
    {460800, B460800},
};

}  // namespace

ModemPort& ModemPort::operator=(ModemPort&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
    timeouts = other.timeouts;
  }
  return *this;
}

void ModemPort::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

SerialOpen OpenSerialDevice(const std::string& path, ModemPort* port, int* error) {
  *error = 0;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return errno == EBUSY ? SerialOpen::kBusy : SerialOpen::kFailed;
  }
  ModemPort opened(fd, ModemPortKind::kSerial);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno;
    return errno == EWOULDBLOCK ? SerialOpen::kBusy : SerialOpen::kFailed;
  }
  (void)ioctl(fd, TIOCEXCL);  // not a terminal: the lock alone holds it
  *port = std::move(opened);
  return SerialOpen::kOpened;
}

bool IsTerminal(const ModemPort& port) {
  termios settings{};
  return port.valid() && tcgetattr(port.fd(), &settings) == 0;
}

bool SetSerialSpeed(const ModemPort& port, unsigned bitsPerSecond) {
  speed_t speed = 0;
  bool known = false;
  for (const SpeedConstant& entry : kSpeeds) {
    if (entry.bitsPerSecond == bitsPerSecond) speed = entry.constant, known = true;
  }
  if (!known) {
    errno = EINVAL;
    return false;
  }
  termios settings{};
  if (tcgetattr(port.fd(), &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return false;
  return tcsetattr(port.fd(), TCSANOW, &settings) == 0;
}

long ReadAvailable(const ModemPort& port, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(port.fd(), buffer, size);
    if (got > 0) return got;
    if (got == 0) {
      // A socket reads 0 only when the terminal server closed it.
      if (port.kind() == ModemPortKind::kSocket) return -1;
      // A raw tty reads 0 when nothing is waiting; only a hang-up means the device is gone.
      pollfd fd{port.fd(), POLLIN, 0};
      return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

long WriteAvailable(const ModemPort& port, const char* data, size_t size) {
  for (;;) {
    const ssize_t put = write(port.fd(), data, size);
    if (put >= 0) return put;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

bool WaitWritable(const ModemPort& port, uint32_t timeoutMs) {
  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
  for (;;) {
    pollfd fd{port.fd(), POLLOUT, 0};
    const int64_t now = clock.MonotonicNs();
    int64_t slice = clock.PollSliceNs();
    if (deadline - now < slice) slice = deadline > now ? deadline - now : 0;
    const timespec pollTime{static_cast<time_t>(slice / 1'000'000'000), static_cast<long>(slice % 1'000'000'000)};
    const int ready = ppoll(&fd, 1, &pollTime, nullptr);
    if (ready > 0) return (fd.revents & POLLOUT) != 0;
    if (ready < 0 && errno != EINTR) return false;
    if (clock.MonotonicNs() >= deadline) return false;
    if (timeoutMs >= 1000 && SleepStopRequested()) return false;
  }
}

bool SetModemLine(const ModemPort& port, ModemLine line, bool raised) {
  int bits = line == ModemLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
  return ioctl(port.fd(), raised ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool ClearBreakState(const ModemPort& port) { return ioctl(port.fd(), TIOCCBRK) == 0; }
