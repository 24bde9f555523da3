// The port of a modem: a serial device (termios tty) or, for modems behind a terminal
// server, a TCP socket, owned by one record that closes it. Opening a serial device takes it
// for this process alone, sets it raw at a speed, and reads and writes never block.
//
// Subtle: a device is made exclusive twice over. A non-blocking flock keeps out every other
// user of this layer (another gateway, even one running as root, which TIOCEXCL does not
// stop), and TIOCEXCL keeps out other programs that open the tty without taking the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ModemPortKind : uint8_t { kSerial, kSocket };

// Read and write time-outs of a port, in milliseconds (the serial time-out record's five).
struct ModemTimeouts {
  uint32_t readInterval = 0;  // largest gap between two characters of one read; 0: return at once
  uint32_t readMultiplier = 0;
  uint32_t readConstant = 0;
  uint32_t writeMultiplier = 0;
  uint32_t writeConstant = 0;  // 0: writes have no time-out of their own
};

class ModemPort {
 public:
  ModemPort() = default;
  ModemPort(int fd, ModemPortKind kind) : fd_(fd), kind_(kind) {}
  ~ModemPort() { Close(); }
  ModemPort(ModemPort&& other) noexcept { *this = std::move(other); }
  ModemPort& operator=(ModemPort&& other) noexcept;
  ModemPort(const ModemPort&) = delete;
  ModemPort& operator=(const ModemPort&) = delete;

  int fd() const { return fd_; }  // -1: no port
  ModemPortKind kind() const { return kind_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

  ModemTimeouts timeouts;  // as last set (SetModemTimeouts)

 private:
  int fd_ = -1;
  ModemPortKind kind_ = ModemPortKind::kSerial;
};

enum class SerialOpen { kOpened, kBusy, kFailed };
// Opens the device for reading and writing, non-blocking, as no controlling terminal, and
// takes it exclusively. kBusy: another user holds it; kFailed: *error holds errno.
SerialOpen OpenSerialDevice(const std::string& path, ModemPort* port, int* error);

// True when the port is a terminal whose settings can be read.
bool IsTerminal(const ModemPort& port);
// Raw mode (8 data bits, no parity, one stop bit, no flow control, receiver on, modem lines
// ignored) at the speed; false (errno set) for a speed termios has no constant for, or when
// the settings cannot be applied.
bool SetSerialSpeed(const ModemPort& port, unsigned bitsPerSecond);

// What has arrived, without waiting: the count read, 0 when nothing is waiting, -1 when the
// device failed or hung up.
long ReadAvailable(const ModemPort& port, char* buffer, size_t size);
// Writes what the device takes now: the count written (0 when it takes nothing yet), -1 on
// an error (errno set).
long WriteAvailable(const ModemPort& port, const char* data, size_t size);
// Waits up to timeoutMs on the installed clock until the device takes more output; false
// when it did not.
bool WaitWritable(const ModemPort& port, uint32_t timeoutMs);

// The modem control lines (ioctl TIOCMBIC/TIOCMBIS, TIOCCBRK); false (errno set) where the
// device has none, as on a pseudo-terminal.
enum class ModemLine { kDtr, kRts };
bool SetModemLine(const ModemPort& port, ModemLine line, bool raised);
bool ClearBreakState(const ModemPort& port);
