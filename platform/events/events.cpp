// Auto-reset events over descriptors: an eventfd for an unnamed event, a FIFO for a named
// one. A wait polls every descriptor and consumes the signal of the lowest ready one.
//
// Subtle: several waiters (threads, or both programs on one FIFO) may see the same
// descriptor ready; only the one whose read takes the signal is woken, the others find
// nothing to read and go back to waiting. That read is what makes the event auto-reset.
#include "platform/events/events.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"

struct EventObject {
  enum class Kind { kEventFd, kFifo };
  Kind kind;
  int fd;
};

namespace {

// Takes the event's signal. True when this caller got it; false when there was none
// (another waiter was faster).
bool ConsumeSignal(const EventObject& event) {
  if (event.kind == EventObject::Kind::kEventFd) {
    uint64_t count = 0;
    for (;;) {
      const ssize_t n = read(event.fd, &count, sizeof(count));
      if (n == static_cast<ssize_t>(sizeof(count))) return true;
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }
  // A FIFO may hold several bytes from sets that came together (a set does not look whether
  // one waits unread); they count as one signal.
  bool took = false;
  char bytes[4096];
  for (;;) {
    const ssize_t n = read(event.fd, bytes, sizeof(bytes));
    if (n > 0) {
      took = true;
      if (static_cast<size_t>(n) < sizeof(bytes)) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return took;
  }
}

void WriteAll(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = write(fd, data, size);
    if (n >= 0 || errno != EINTR) return;  // EAGAIN: already signalled, nothing to add
  }
}

}  // namespace

EventHandle CreateUnnamedEvent() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    PlatformLog("CreateUnnamedEvent", "eventfd failed");
    return nullptr;
  }
  return new EventObject{EventObject::Kind::kEventFd, fd};
}

EventHandle WrapFifoEvent(int fd) {
  if (fd < 0) return nullptr;
  return new EventObject{EventObject::Kind::kFifo, fd};
}

void SetEvent(EventHandle event) {
  if (event == nullptr) return;
  if (event->kind == EventObject::Kind::kEventFd) {
    const uint64_t one = 1;
    WriteAll(event->fd, &one, sizeof(one));
  } else {
    const char one = 1;
    WriteAll(event->fd, &one, 1);
  }
}

void CloseEventHandle(EventHandle event) {
  if (event == nullptr) return;
  close(event->fd);
  delete event;
}

int WaitForEvents(const EventHandle* events, int count, uint32_t timeoutMs) {
  if (events == nullptr || count <= 0) return kWaitFailed;
  return WaitForEventsOrSocket(events, count, -1, timeoutMs);
}

int WaitForEventsOrSocket(const EventHandle* events, int count, int socket,
                          uint32_t timeoutMs) {
  if (count < 0 || (count > 0 && events == nullptr)) return kWaitFailed;
  if (count == 0 && socket < 0) return kWaitFailed;
  std::vector<pollfd> fds(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (events[i] == nullptr) return kWaitFailed;
    fds[static_cast<size_t>(i)] = pollfd{events[i]->fd, POLLIN, 0};
  }
  // The socket is polled last; any readiness of it (data, hang-up, error) ends the wait,
  // since the caller's read finds out which.
  if (socket >= 0) fds.push_back(pollfd{socket, POLLIN, 0});

  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
  for (;;) {
    // Poll for at most one slice of real time, so a manual clock's moves and a stop
    // request are seen while a long wait runs.
    const int64_t now = clock.MonotonicNs();
    int64_t slice = clock.PollSliceNs();
    if (deadline - now < slice) slice = deadline > now ? deadline - now : 0;
    const timespec pollTime{static_cast<time_t>(slice / 1'000'000'000),
                            static_cast<long>(slice % 1'000'000'000)};
    const int ready = ppoll(fds.data(), fds.size(), &pollTime, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (ready > 0) {
      if (socket >= 0 && fds.back().revents != 0) return count;
      for (int i = 0; i < count; ++i) {
        const short revents = fds[static_cast<size_t>(i)].revents;
        if (revents & POLLNVAL) return kWaitFailed;
        // Neither descriptor kind hangs up or fails while we hold it open; if one does,
        // waiting on would spin.
        if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLIN)) return kWaitFailed;
        if ((revents & POLLIN) && ConsumeSignal(*events[i])) return i;
      }
      // Every ready signal went to another waiter: wait again (time-out permitting).
    }
    if (clock.MonotonicNs() >= deadline) return kWaitTimeout;
    if (timeoutMs >= 1000 && SleepStopRequested()) return kWaitTimeout;
  }
}
