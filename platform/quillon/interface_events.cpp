// Named auto-reset events shared by both programs: one FIFO per interface word and name
// in <private data>/EVENTS/. Holders keep the FIFO open read-write; a set writes one byte.
//
// Subtle: a set opens the FIFO write-only without blocking, which fails with ENXIO when no
// process holds it; that set is a harmless no-op because every queue thread also rescans
// on its own timer. A set while holders exist but none waits stays in the FIFO for the
// next wait; when this process is a holder and none of its threads waits, the set writes
// nothing and this process's next wait returns at once (platform/events). The write end
// is kept open for later sets (one write instead of open, stat, write and close per set;
// none at all while a signal is still unread), and a name nobody held is not tried again
// for a second unless this process makes or opens the event; a kept end whose holders all
// left is dropped at the next set (EPIPE, with SIGPIPE ignored, which keeping ends open
// requires).
#include "platform/quillon/interface_events.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/digest/md5.h"
#include "platform/events/fifo_signal_state.h"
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

constexpr int64_t kUnheldRetryMs = 1000;

// A kept write end; closed when the last user lets go of it.
struct WriteEnd {
  explicit WriteEnd(int f) : fd(f), fifo(AcquireFifoSignalState(f)) {}
  ~WriteEnd() {
    ReleaseFifoSignalState(fifo);
    close(fd);
  }
  WriteEnd(const WriteEnd&) = delete;
  WriteEnd& operator=(const WriteEnd&) = delete;
  int fd;
  FifoSignalState* fifo;  // null: not a FIFO
};

struct KeptEvent {
  std::shared_ptr<WriteEnd> end;  // null: nobody held it at the last try
  int64_t retryAtMs = 0;          // for a null end: when to try opening again
};

std::mutex g_keptLock;
std::unordered_map<std::string, KeptEvent>& KeptEvents() {
  static auto* kept = new std::unordered_map<std::string, KeptEvent>();  // lives to the end
  return *kept;
}

bool SigPipeIgnored() {
  struct sigaction current {};
  return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Forgets what is known of the event's name, so the next set opens it afresh.
void ForgetKept(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_keptLock);
  KeptEvents().erase(path);
}

// 1 written (or the FIFO is full of signals not yet taken), 0 nothing written, -1 no holder
// left. It writes without first asking whether a signal waits unread: the waiter takes every
// byte waiting as one signal, so a byte more costs nothing, and the question cost a system
// call on every set of a busy link's event.
int WriteSignal(int fd) {
  const char one = 1;
  ssize_t n;
  do {
    n = write(fd, &one, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1 || (n < 0 && errno == EAGAIN)) return 1;
  return n < 0 && errno == EPIPE ? -1 : 0;
}

// A set through a kept end, as WriteSignal; no byte while a thread of this process will see
// the set anyway (this process holds the FIFO then, so it has a holder).
int SetThroughEnd(const WriteEnd& end) {
  if (end.fifo != nullptr && !CountFifoSet(*end.fifo)) return 1;
  return WriteSignal(end.fd);
}

// The set of an event name with nothing kept: open, write, and keep the end when allowed.
int OpenAndSet(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT: never created; ENXIO: nobody holds it.
    std::lock_guard<std::mutex> lock(g_keptLock);
    KeptEvents()[path] = KeptEvent{nullptr, MonotonicMs() + kUnheldRetryMs};
    return 0;
  }
  auto end = std::make_shared<WriteEnd>(fd);
  if (end->fifo == nullptr) return 0;
  const int written = SetThroughEnd(*end);
  if (written >= 0 && SigPipeIgnored()) {
    std::lock_guard<std::mutex> lock(g_keptLock);
    KeptEvents()[path] = KeptEvent{std::move(end), 0};
  }
  return written > 0 ? 1 : 0;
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
  ForgetKept(path);
  if (mkfifo(path.c_str(), 0660) != 0) {
    if (errno != EEXIST) PlatformLog("CreateEventForInterface", ("mkfifo failed: " + path).c_str());
    return nullptr;
  }
  return OpenHeldFifo(path);
}

EventHandle OpenEventForInterface(const char* word, const char* name) {
  if (word == nullptr || name == nullptr) return nullptr;
  const std::string path = EventPath(word, name);
  ForgetKept(path);
  return OpenHeldFifo(path);
}

int SetEventForInterface(const char* word, const char* name) {
  if (word == nullptr || name == nullptr) return 0;
  // A set needs no folder: without one nobody holds the event (ENOENT below).
  const std::string path = EventPath(word, name, false);
  std::shared_ptr<WriteEnd> end;
  {
    std::lock_guard<std::mutex> lock(g_keptLock);
    const auto found = KeptEvents().find(path);
    if (found != KeptEvents().end()) {
      if (found->second.end == nullptr && MonotonicMs() < found->second.retryAtMs) return 0;
      end = found->second.end;
    }
  }
  if (end != nullptr) {
    const int written = SetThroughEnd(*end);
    if (written >= 0) return written;
    // Every holder left since: the name may be held afresh (or not at all).
    {
      std::lock_guard<std::mutex> lock(g_keptLock);
      const auto found = KeptEvents().find(path);
      if (found != KeptEvents().end() && found->second.end == end) KeptEvents().erase(found);
    }
  }
  return OpenAndSet(path);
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

// For modules, found by name: a line of the program's event log (0 information, 1 error,
// 2 warning) through the hook the program installed; nothing without one.
extern "C" void QuillonReportEvent(int kind, const char* text) {
  if (text != nullptr) PlatformEvent(kind, text);
}
