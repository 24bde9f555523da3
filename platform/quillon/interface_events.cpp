// Named auto-reset events shared by both programs: one FIFO per interface word and name
// in <private data>/EVENTS/. Holders keep the FIFO open read-write; a set writes one byte.
//
// Subtle: a set opens the FIFO write-only without blocking, which fails with ENXIO when no
// process holds it; that set is a harmless no-op because every queue thread also rescans
// on its own timer. A set while holders exist but none waits stays in the FIFO for the
// next wait.
#include "platform/quillon/interface_events.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/clock/log_hook.h"
#include "platform/digest/md5.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Lower-case hex MD5 of a long event name (the file name stands for it).
std::string Md5HexOf(const std::string& text) {
  char hex[33];
  MD5HexString(text.c_str(), hex);
  return hex;
}

constexpr size_t kMaxEventFileName = 200;

std::string FoldLower(const char* text) {
  std::string folded = text != nullptr ? text : "";
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string EscapeForFileName(const std::string& folded) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(folded.size());
  for (const char c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '.' || byte == '_' || byte == '-';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

// The FIFO's path; with makeFolder the EVENTS folder is made when missing.
std::string EventPath(const char* word, const char* name, bool makeFolder = true) {
  const std::string folder = PrivateDataDirectory() + "EVENTS/";
  if (makeFolder && mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) {
    PlatformLog("InterfaceEvent", ("Cannot create folder " + folder).c_str());
  }
  return folder + InterfaceEventFileName(word, name);
}

// Only a FIFO may serve as an event: anything else placed under the name would make
// every wait return at once.
bool IsFifo(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

EventHandle OpenHeldFifo(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!IsFifo(fd)) {
    close(fd);
    PlatformLog("InterfaceEvent", ("Not a FIFO: " + path).c_str());
    return nullptr;
  }
  return WrapFifoEvent(fd);
}

}  // namespace

std::string InterfaceEventFileName(const char* word, const char* name) {
  const std::string foldedWord = FoldLower(word);
  const std::string foldedName = FoldLower(name);
  std::string fileName = EscapeForFileName(foldedWord) + "." + EscapeForFileName(foldedName);
  // The hash has no "." so it never equals a name made the ordinary way.
  if (fileName.size() > kMaxEventFileName) fileName = Md5HexOf(foldedWord + "." + foldedName);
  return fileName;
}

extern "C" {

EventHandle CreateEventForInterface(const char* word, const char* name) {
  if (word == nullptr || name == nullptr) return nullptr;
  const std::string path = EventPath(word, name);
  if (mkfifo(path.c_str(), 0660) != 0) {
    if (errno != EEXIST) PlatformLog("CreateEventForInterface", ("mkfifo failed: " + path).c_str());
    return nullptr;
  }
  return OpenHeldFifo(path);
}

EventHandle OpenEventForInterface(const char* word, const char* name) {
  if (word == nullptr || name == nullptr) return nullptr;
  return OpenHeldFifo(EventPath(word, name));
}

int SetEventForInterface(const char* word, const char* name) {
  if (word == nullptr || name == nullptr) return 0;
  // A set needs no folder: without one nobody holds the event (ENOENT below).
  const std::string path = EventPath(word, name, false);
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;  // ENOENT: never created; ENXIO: nobody holds it
  int delivered = 0;
  if (IsFifo(fd)) {
    const char one = 1;
    ssize_t n;
    do {
      n = write(fd, &one, 1);
    } while (n < 0 && errno == EINTR);
    delivered = n == 1 ? 1 : 0;  // EAGAIN: full of earlier sets, already signalled
  }
  close(fd);
  return delivered;
}

}  // extern "C"

void CloseEventForInterface(EventHandle event) { CloseEventHandle(event); }

int WaitForSocketOrInterfaceEvent(int socket, EventHandle event, unsigned timeoutMs) {
  const int count = event != nullptr ? 1 : 0;
  if (count == 0 && socket < 0) {
    Sleep(timeoutMs);
    return 0;
  }
  const int result = WaitForEventsOrSocket(&event, count, socket, timeoutMs);
  if (result == kWaitTimeout) return 0;
  if (result == kWaitFailed) return -1;
  return result == count ? 1 : 2;
}

int64_t QuillonMonotonicMs(void) { return MonotonicMs(); }

int64_t QuillonRealtimeNs(void) { return CurrentClock().RealtimeNs(); }
