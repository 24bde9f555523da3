// tollansusb: disables or enables a USB device by writing its "authorized" attribute, so a
// modem that has stopped answering can be taken off the bus and brought back.
//
//   tollansusb [--sysfs-root DIR] ENABLE|DISABLE <usb-device>
//
// Exits 0 when the attribute was written, 2 when the device is not found or the attribute
// cannot be written (it needs root or a udev rule for the service's group), 3 on bad usage.
//
// Subtle: the device name is a single path component ("1-1.2"); anything that could lead
// outside the devices folder is refused as not found.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tollansusb [--sysfs-root DIR] ENABLE|DISABLE <usb-device>\n");
  return 3;
}

bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = "/sys";
  int at = 1;
  if (at + 1 < argc && std::strcmp(argv[at], "--sysfs-root") == 0) {
    root = argv[at + 1];
    at += 2;
  }
  if (argc - at != 2) return Usage();
  const std::string action = argv[at];
  const std::string device = argv[at + 1];
  const char* value;
  if (strcasecmp(action.c_str(), "ENABLE") == 0) {
    value = "1";
  } else if (strcasecmp(action.c_str(), "DISABLE") == 0) {
    value = "0";
  } else {
    return Usage();
  }
  if (!SafeName(device)) {
    std::fprintf(stderr, "tollansusb: no USB device %s\n", device.c_str());
    return 2;
  }
  const std::string path = root + "/bus/usb/devices/" + device + "/authorized";
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    std::fprintf(stderr, "tollansusb: %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  const bool written = write(fd, value, 1) == 1;
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "tollansusb: writing %s: %s\n", path.c_str(), std::strerror(written ? errno : error));
    return 2;
  }
  return 0;
}
