// Auto-reset events over descriptors: an eventfd for an unnamed event, a FIFO for a named
// one. A wait polls every descriptor and consumes the signal of the lowest ready one.
//
// Subtle: several waiters (threads, or both programs on one FIFO) may see the same
// descriptor ready; only the one whose read takes the signal is woken, the others find
// nothing to read and go back to waiting. That read is what makes the event auto-reset.
//
// Subtle: a set of a FIFO that this process holds writes no byte while none of its threads
// waits on it; it only counts (fifo_signal_state.h). The set counts, then looks for waiters;
// a wait registers, then compares the count with the last one its process answered (all
// sequentially consistent). So either the set sees the waiter and writes, or the wait sees
// the set and returns at once, on a handle opened after the set too: the count is the
// FIFO's. Racing answers cost a spurious return at most; every caller looks at its queue
// again after any return. Nothing outside this process may wait on a FIFO it holds.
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
#include "platform/events/fifo_signal_state.h"

struct EventObject {
  enum class Kind { kEventFd, kFifo };
  Kind kind;
  int fd;
  FifoSignalState* fifo = nullptr;  // a FIFO's, shared with the process's other ends on it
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

// A set of the event's FIFO that no wake of this process has answered yet.
bool SetUnanswered(const EventObject& event) {
  return event.fifo != nullptr && event.fifo->signals.load() != event.fifo->covered.load();
}

// The wait returns this event: every set of its FIFO so far is answered.
void AnswerSets(const EventObject& event) {
  if (event.fifo != nullptr) event.fifo->covered.store(event.fifo->signals.load());
}

// Counts the calling thread among the waiters of each FIFO of a wait while it lasts.
class WaitingOnFifos {
 public:
  WaitingOnFifos(const EventHandle* events, int count) : events_(events), count_(count) {
    for (int i = 0; i < count_; ++i) {
      if (events_[i]->fifo != nullptr) events_[i]->fifo->waiting.fetch_add(1);
    }
  }
  ~WaitingOnFifos() {
    for (int i = 0; i < count_; ++i) {
      if (events_[i]->fifo != nullptr) events_[i]->fifo->waiting.fetch_sub(1);
    }
  }
  WaitingOnFifos(const WaitingOnFifos&) = delete;
  WaitingOnFifos& operator=(const WaitingOnFifos&) = delete;

 private:
  const EventHandle* events_;
  int count_;
};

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
  FifoSignalState* fifo = AcquireFifoSignalState(fd);
  if (fifo != nullptr) fifo->handles.fetch_add(1);
  return new EventObject{EventObject::Kind::kFifo, fd, fifo};
}

void SetEvent(EventHandle event) {
  if (event == nullptr) return;
  if (event->kind == EventObject::Kind::kEventFd) {
    const uint64_t one = 1;
    WriteAll(event->fd, &one, sizeof(one));
  } else {
    if (event->fifo != nullptr && !CountFifoSet(*event->fifo)) return;
    const char one = 1;
    WriteAll(event->fd, &one, 1);
  }
}

void CloseEventHandle(EventHandle event) {
  if (event == nullptr) return;
  if (event->fifo != nullptr) {
    event->fifo->handles.fetch_sub(1);
    ReleaseFifoSignalState(event->fifo);
  }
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

  // Registered before the look for unanswered sets: a set after the look writes its byte.
  const WaitingOnFifos waiting(events, count);
  // Only the first poll needs the look: later sets see this thread waiting. A set written
  // as a byte for another waiter may still look unanswered here; that costs one spurious
  // return at most.
  int owed = -1;  // the lowest event with a set left unanswered
  for (int i = 0; i < count && owed < 0; ++i) {
    if (SetUnanswered(*events[i])) owed = i;
  }

  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;
  for (;;) {
    // Poll for at most one slice of real time, so a manual clock's moves and a stop
    // request are seen while a long wait runs.
    const int64_t now = clock.MonotonicNs();
    int64_t slice = clock.PollSliceNs();
    if (deadline - now < slice) slice = deadline > now ? deadline - now : 0;
    if (owed >= 0) slice = 0;
    const timespec pollTime{static_cast<time_t>(slice / 1'000'000'000),
                            static_cast<long>(slice % 1'000'000'000)};
    const int ready = ppoll(fds.data(), fds.size(), &pollTime, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (ready > 0 || owed >= 0) {
      if (socket >= 0 && fds.back().revents != 0) return count;
      for (int i = 0; i < count; ++i) {
        const short revents = fds[static_cast<size_t>(i)].revents;
        if (revents & POLLNVAL) return kWaitFailed;
        // Neither descriptor kind hangs up or fails while we hold it open; if one does,
        // waiting on would spin.
        if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLIN)) return kWaitFailed;
        // A readable event is drained even when it is owed, so its byte wakes nobody later.
        if (((revents & POLLIN) && ConsumeSignal(*events[i])) || i == owed) {
          AnswerSets(*events[i]);
          return i;
        }
      }
      // Every ready signal went to another waiter: wait again (time-out permitting).
    }
    if (clock.MonotonicNs() >= deadline) return kWaitTimeout;
    if (timeoutMs >= 1000 && SleepStopRequested()) return kWaitTimeout;
  }
}
