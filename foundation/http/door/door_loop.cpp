// The door's thread: one epoll set of every connection it holds, their admission against the
// ports' limits, the TLS handshakes, the reads, the hand-overs to the workers and back, and
// one sweep of the waits' times every tenth of a second.
//
// Subtle: epoll reports a connection by its number in the door's table, never by its address:
// a connection closed while handling an earlier event of the same round (to admit another, or
// at a sweep) is then simply not found, instead of being touched after it was freed.
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/http/door/door_internal.h"
#include "foundation/http/socket/listening_socket.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"

struct DoorPortState {
  std::list<DoorConnection*> evictable;  // oldest wait first
  std::unordered_map<std::string, unsigned> evictableOf;  // of each peer key
  unsigned waiting = 0;                  // guarded by the door's lock (read by other threads)
};

namespace {

constexpr int kEventsPerRound = 256;
constexpr int64_t kSweepEveryMs = 100;
constexpr int64_t kDrainMs = 5000;
constexpr unsigned kReadChunk = 65536;
// Reads of one connection per round, so that a fast sender does not keep the others waiting;
// epoll reports it again while it has more.
constexpr int kReadsPerRound = 16;
// The heap is given back at most this often.
constexpr int64_t kTrimEveryMs = 5000;
constexpr int kAdmitAttempts = 3;

struct Returning {
  std::unique_ptr<DoorConnection> connection;
  DoorUnit unit = DoorUnit::kHttpRequest;
  bool drain = false;
};

struct Accepted {
  const DoorPort* port;
  int socket;
};

class Door {
 public:
  std::mutex lock;
  std::condition_variable ended;
  bool running = false;
  bool stopAsked = false;
  std::vector<Accepted> accepted;
  std::vector<Returning> returning;
  std::unordered_map<const DoorPort*, std::unique_ptr<DoorPortState>> ports;
  int epollFd = -1;
  int wakeFd = -1;

  // The door thread's own.
  std::unordered_map<uint64_t, std::unique_ptr<DoorConnection>> held;
  uint64_t nextId = 1;
  int64_t lastSweepMs = 0;
  unsigned closedSinceTrim = 0;
  int64_t lastTrimMs = 0;
};

Door& TheDoor() {
  static Door* door = new Door;  // outlives the threads still ending at exit
  return *door;
}

bool Stopping(Door& door) {
  if (GetShutdownFlag() != 0) return true;
  std::lock_guard<std::mutex> hold(door.lock);
  return door.stopAsked;
}

// The caller holds the door's lock: the door's thread closes the descriptor under it at its end.
void Wake(Door& door) {
  const uint64_t one = 1;
  if (door.wakeFd >= 0) (void)!write(door.wakeFd, &one, sizeof(one));
}

void SetBlocking(int socket, bool blocking) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags == -1) return;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags) fcntl(socket, F_SETFL, wanted);
}

DoorPortState& StateOf(Door& door, const DoorPort& port) {
  std::lock_guard<std::mutex> hold(door.lock);
  std::unique_ptr<DoorPortState>& state = door.ports[&port];
  if (state == nullptr) state = std::make_unique<DoorPortState>();
  return *state;
}

void Watch(Door& door, DoorConnection& connection, uint32_t events) {
  DoorWaitState& wait = *connection.wait;
  if (wait.events == events) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = wait.id;
  epoll_ctl(door.epollFd, wait.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, connection.socket, &event);
  wait.events = events;
}

// Takes the connection into the door's table and its port's evictable list.
DoorConnection& Hold(Door& door, std::unique_ptr<DoorConnection> owned, uint32_t events) {
  DoorConnection& connection = *owned;
  DoorWaitState& wait = *connection.wait;
  wait.id = door.nextId++;
  wait.portState = &StateOf(door, connection.port);
  wait.events = 0;
  wait.evictable = !connection.loggedIn;
  if (wait.evictable) {
    wait.portState->evictable.push_back(&connection);
    wait.place = std::prev(wait.portState->evictable.end());
    ++wait.portState->evictableOf[connection.peerKey];
  }
  {
    std::lock_guard<std::mutex> hold(door.lock);
    ++wait.portState->waiting;
  }
  door.held.emplace(wait.id, std::move(owned));
  Watch(door, connection, events);
  return connection;
}

// Takes the connection out of the door (epoll, lists, table); null when it is not held.
std::unique_ptr<DoorConnection> Release(Door& door, uint64_t id) {
  const auto found = door.held.find(id);
  if (found == door.held.end()) return nullptr;
  std::unique_ptr<DoorConnection> connection = std::move(found->second);
  door.held.erase(found);
  DoorWaitState& wait = *connection->wait;
  if (wait.events != 0) epoll_ctl(door.epollFd, EPOLL_CTL_DEL, connection->socket, nullptr);
  wait.events = 0;
  if (wait.evictable) {
    wait.portState->evictable.erase(wait.place);
    const auto peer = wait.portState->evictableOf.find(connection->peerKey);
    if (peer != wait.portState->evictableOf.end() && --peer->second == 0) wait.portState->evictableOf.erase(peer);
  }
  wait.evictable = false;
  {
    std::lock_guard<std::mutex> hold(door.lock);
    --wait.portState->waiting;
  }
  return connection;
}

void Close(Door& door, uint64_t id) {
  if (Release(door, id) != nullptr) ++door.closedSinceTrim;
}

void HandOver(Door& door, uint64_t id) {
  std::unique_ptr<DoorConnection> connection = Release(door, id);
  if (connection == nullptr) return;
  SetBlocking(connection->socket, true);
  ++connection->unitsServed;
  RunDoorWorker(std::move(connection));
}

// Reads and looks until the unit is whole, the socket has nothing more for now, or the round's
// reads are used up.
void ReadUnit(Door& door, DoorConnection& connection, int64_t nowMs) {
  const uint64_t id = connection.wait->id;
  for (int round = 0; round <= kReadsPerRound; ++round) {
    switch (ScanDoorUnit(connection, nowMs)) {
      case DoorScan::kHandOver:
        HandOver(door, id);
        return;
      case DoorScan::kClose:
        Close(door, id);
        return;
      case DoorScan::kNeedMore:
        break;
    }
    if (round == kReadsPerRound) return;
    switch (ReadDoorBytes(connection, kReadChunk)) {
      case DoorRead::kData:
        connection.wait->lastDataMs = nowMs;
        break;
      case DoorRead::kNothing:
        return;
      case DoorRead::kClosed:
        Close(door, id);
        return;
    }
  }
}

void StepHandshake(Door& door, DoorConnection& connection, int64_t nowMs) {
  std::string reason;
  switch (TlsHandshakeStep(connection.tls, &reason)) {
    case TlsHandshake::kDone:
      connection.wait->handshaking = false;
      Watch(door, connection, EPOLLIN);
      ReadUnit(door, connection, nowMs);  // the first bytes may have come with the handshake
      return;
    case TlsHandshake::kWantRead:
      Watch(door, connection, EPOLLIN);
      return;
    case TlsHandshake::kWantWrite:
      Watch(door, connection, EPOLLOUT);
      return;
    case TlsHandshake::kFailed:
      break;
  }
  WriteDebugLogF(connection.port.tag, "TLS handshake with %s failed: %s", connection.peer.c_str(), reason.c_str());
  Close(door, connection.wait->id);
}

void Drain(Door& door, DoorConnection& connection) {
  char discard[4096];
  for (int round = 0; round < kReadsPerRound; ++round) {
    const ssize_t got = recv(connection.socket, discard, sizeof(discard), MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    break;  // the peer closed, or the socket failed
  }
  Close(door, connection.wait->id);
}

void OnReady(Door& door, DoorConnection& connection, int64_t nowMs) {
  if (connection.wait->draining) {
    Drain(door, connection);
  } else if (connection.wait->handshaking) {
    StepHandshake(door, connection, nowMs);
  } else {
    ReadUnit(door, connection, nowMs);
  }
}

// The connection to close for a newcomer: of those that wait and have not logged in, the
// oldest of one peer when peerKey is given; else the oldest of the peer that holds the most
// of them, so that strangers crowding in from a few addresses close their own connections
// before a client's one, however fast they come. Null when none waits.
DoorConnection* OldestWaiting(DoorPortState& state, const std::string* peerKey) {
  unsigned most = 0;
  if (peerKey == nullptr) {
    for (const auto& [key, count] : state.evictableOf) most = std::max(most, count);
  }
  for (DoorConnection* connection : state.evictable) {
    if (peerKey != nullptr ? connection->peerKey == *peerKey : state.evictableOf[connection->peerKey] == most) {
      return connection;
    }
  }
  return nullptr;
}

void Refuse(std::unique_ptr<DoorConnection> connection, PeerAdmission refusal, const PeerConnectionLimits& limits) {
  const DoorPort& port = connection->port;
  const std::string inUse = PeerAdmissionText(refusal, limits, connection->peer);
  WriteDebugLogF(port.tag, "Connection refused, %s", inUse.c_str());
  SendRefusalWithoutWaiting(connection->socket, port.busyAnswer);
  if (port.reportRefusal != nullptr) port.reportRefusal(refusal, limits, connection->peer);
}

void Admit(Door& door, const DoorPort& port, int socket, int64_t nowMs) {
  auto connection = std::make_unique<DoorConnection>(port, socket);
  DoorPortState& state = StateOf(door, port);
  const PeerConnectionLimits limits = port.limitsNow != nullptr ? port.limitsNow() : PeerConnectionLimits();
  for (int attempt = 0;; ++attempt) {
    const PeerAdmission admission = port.counts->Admit(connection->peer, limits, &connection->slot);
    if (admission == PeerAdmission::kAdmitted) break;
    const bool portFull = admission == PeerAdmission::kPortFull;
    DoorConnection* oldest = attempt < kAdmitAttempts ? OldestWaiting(state, portFull ? nullptr : &connection->peerKey)
                                                      : nullptr;
    if (oldest == nullptr) {
      Refuse(std::move(connection), admission, limits);
      return;
    }
    WriteDebugLogF(port.tag, "Connection from %s waiting since %lld ms closed to admit one from %s (%s)",
                   oldest->peer.c_str(), static_cast<long long>(nowMs - oldest->wait->waitStartMs),
                   connection->peer.c_str(), portFull ? "the port is full" : "its address holds its share");
    Close(door, oldest->wait->id);
  }
  SetBlocking(socket, false);
  BeginDoorWait(*connection, port.firstUnit, nowMs);
  if (port.greet != nullptr && !port.tls) {
    const std::string greeting = port.greet(*connection);
    if (!greeting.empty() &&
        send(socket, greeting.data(), greeting.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(greeting.size())) {
      WriteDebugLogF(port.tag, "No room for the greeting of %s, connection closed", connection->peer.c_str());
      return;
    }
  }
  if (port.tls) {
    std::string reason;
    connection->tls = TlsAcceptStart(socket, &reason);
    if (connection->tls == nullptr) {
      WriteDebugLogF(port.tag, "No TLS session for %s: %s", connection->peer.c_str(), reason.c_str());
      return;
    }
    connection->wait->handshaking = true;
  }
  DoorConnection& held = Hold(door, std::move(connection), EPOLLIN);
  if (held.wait->handshaking) {
    StepHandshake(door, held, nowMs);  // its hello may be here already
  } else {
    ReadUnit(door, held, nowMs);
  }
}

void TakeBack(Door& door, Returning returning, int64_t nowMs) {
  DoorConnection& connection = *returning.connection;
  SetBlocking(connection.socket, false);
  if (returning.drain) {
    if (connection.wait == nullptr) connection.wait = std::make_unique<DoorWaitState>();
    connection.wait->draining = true;
    connection.wait->waitStartMs = nowMs;
    connection.loggedIn = false;  // the first to go when another needs the place
    Drain(door, Hold(door, std::move(returning.connection), EPOLLIN));
    return;
  }
  BeginDoorWait(connection, returning.unit, nowMs);
  connection.wait->handshaking = false;
  connection.wait->draining = false;
  ReadUnit(door, Hold(door, std::move(returning.connection), EPOLLIN), nowMs);
}

void TakeQueued(Door& door, int64_t nowMs) {
  std::vector<Accepted> accepted;
  std::vector<Returning> returning;
  {
    std::lock_guard<std::mutex> hold(door.lock);
    accepted.swap(door.accepted);
    returning.swap(door.returning);
  }
  for (Returning& back : returning) TakeBack(door, std::move(back), nowMs);
  for (const Accepted& one : accepted) Admit(door, *one.port, one.socket, nowMs);
}

bool PortBusy(const DoorConnection& connection) {
  const DoorPort& port = connection.port;
  if (port.limitsNow == nullptr || port.counts == nullptr) return false;
  const PeerConnectionLimits limits = port.limitsNow();
  if (limits.total == 0) return false;
  const uint64_t busyAt = static_cast<uint64_t>(limits.total) * connection.wait->times.busyPercent / 100;
  return port.counts->InUse() >= std::max<uint64_t>(busyAt, 1);
}

// Bytes the peer sent that the door has not read yet.
bool UnreadBytesWaiting(const DoorConnection& connection) {
  int waiting = 0;
  return ioctl(connection.socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

void Sweep(Door& door, int64_t nowMs) {
  std::unordered_map<const DoorPort*, bool> busy;
  std::vector<uint64_t> over;
  std::vector<uint64_t> behind;
  for (auto& [id, connection] : door.held) {
    const DoorWaitState& wait = *connection->wait;
    if (wait.draining) {
      if (nowMs - wait.waitStartMs >= kDrainMs) over.push_back(id);
      continue;
    }
    auto found = busy.find(&connection->port);
    if (found == busy.end()) found = busy.emplace(&connection->port, PortBusy(*connection)).first;
    if (DoorWaitInTime(*connection, nowMs, found->second)) continue;
    // With its bytes waiting in the socket the peer is not late: the program was (a busy
    // machine), and they are read before the connection is judged again.
    (UnreadBytesWaiting(*connection) ? behind : over).push_back(id);
  }
  for (const uint64_t id : over) Close(door, id);
  for (const uint64_t id : behind) {
    const auto found = door.held.find(id);
    if (found != door.held.end()) ReadUnit(door, *found->second, nowMs);
  }
}

// After a burst of connections has ended, the heap's free pages go back to the system.
void TrimAfterBurst(Door& door, int64_t nowMs) {
  if (door.closedSinceTrim < kDoorClosesBeforeTrim) return;
  if (nowMs - door.lastTrimMs < kTrimEveryMs && nowMs >= door.lastTrimMs) return;
  if (door.held.size() >= door.closedSinceTrim) return;  // still busy: later
  door.closedSinceTrim = 0;
  door.lastTrimMs = nowMs;
  ReturnFreeMemoryToSystem();
}

void RunDoor(void*) {
  ThreadFrame frame("ThreadRunDoor");
  Door& door = TheDoor();
  epoll_event events[kEventsPerRound];
  door.lastSweepMs = MonotonicMs();
  while (!Stopping(door)) {
    const int sliceMs = static_cast<int>(std::max<int64_t>(CurrentClock().PollSliceNs() / 1'000'000, 1));
    const int ready = epoll_wait(door.epollFd, events, kEventsPerRound, sliceMs);
    const int64_t nowMs = MonotonicMs();
    for (int i = 0; i < ready; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == 0) {
        uint64_t count = 0;
        (void)!read(door.wakeFd, &count, sizeof(count));
        continue;
      }
      const auto found = door.held.find(id);
      if (found != door.held.end()) OnReady(door, *found->second, nowMs);
    }
    TakeQueued(door, nowMs);
    // (a clock that went back, as a test's does when it installs its own, sweeps at once)
    if (nowMs - door.lastSweepMs >= kSweepEveryMs || nowMs < door.lastSweepMs) {
      door.lastSweepMs = nowMs;
      Sweep(door, nowMs);
      TrimAfterBurst(door, nowMs);
    }
  }
  // The stop: every connection still waiting goes, and so do those queued meanwhile.
  std::vector<Returning> returning;
  std::vector<Accepted> accepted;
  door.held.clear();
  {
    std::lock_guard<std::mutex> hold(door.lock);
    returning.swap(door.returning);
    accepted.swap(door.accepted);
    for (auto& [port, state] : door.ports) {
      state->evictable.clear();
      state->evictableOf.clear();
      state->waiting = 0;
    }
    close(door.epollFd);
    close(door.wakeFd);
    door.epollFd = door.wakeFd = -1;
  }
  returning.clear();
  for (const Accepted& one : accepted) close(one.socket);
  {
    std::lock_guard<std::mutex> hold(door.lock);
    door.running = false;
    door.stopAsked = false;
  }
  door.ended.notify_all();
}

// Starts the thread unless it runs; false at the program's stop. The caller holds the lock.
bool EnsureRunning(Door& door) {
  if (door.running) return true;
  if (GetShutdownFlag() != 0 || door.stopAsked) return false;
  door.epollFd = epoll_create1(EPOLL_CLOEXEC);
  door.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = 0;
  if (door.epollFd < 0 || door.wakeFd < 0 || epoll_ctl(door.epollFd, EPOLL_CTL_ADD, door.wakeFd, &wake) != 0 ||
      !BeginWorkerThread(RunDoor, nullptr)) {
    if (door.epollFd >= 0) close(door.epollFd);
    if (door.wakeFd >= 0) close(door.wakeFd);
    door.epollFd = door.wakeFd = -1;
    return false;
  }
  door.running = true;
  return true;
}

// Queues a connection coming back from a worker; false (the connection then goes) when the
// door no longer runs.
void Return(Returning returning) {
  Door& door = TheDoor();
  {
    std::lock_guard<std::mutex> hold(door.lock);
    if (!door.running || door.stopAsked || GetShutdownFlag() != 0) return;  // closed as it goes
    door.returning.push_back(std::move(returning));
    Wake(door);
  }
}

}  // namespace

void DoorTakeAccepted(const DoorPort& port, int socket) {
  Door& door = TheDoor();
  {
    std::lock_guard<std::mutex> hold(door.lock);
    if (!EnsureRunning(door)) {
      close(socket);
      return;
    }
    door.accepted.push_back({&port, socket});
    Wake(door);
  }
}

void DoorWaitFor(std::unique_ptr<DoorConnection> connection, DoorUnit unit) {
  if (connection == nullptr) return;
  Returning returning;
  returning.connection = std::move(connection);
  returning.unit = unit;
  Return(std::move(returning));
}

void DoorCloseGracefully(std::unique_ptr<DoorConnection> connection) {
  if (connection == nullptr) return;
  if (connection->tls != nullptr) {
    TlsFreeSession(connection->tls);  // its close notification first
    connection->tls = nullptr;
  }
  shutdown(connection->socket, SHUT_WR);
  Returning returning;
  returning.connection = std::move(connection);
  returning.drain = true;
  Return(std::move(returning));
}

unsigned DoorWaitingCount(const DoorPort& port) {
  Door& door = TheDoor();
  std::lock_guard<std::mutex> hold(door.lock);
  const auto found = door.ports.find(&port);
  return found != door.ports.end() ? found->second->waiting : 0;
}

bool DoorTakesUnits() {
  Door& door = TheDoor();
  std::lock_guard<std::mutex> hold(door.lock);
  return door.running && !door.stopAsked;
}

void StopDoor() {
  Door& door = TheDoor();
  {
    std::unique_lock<std::mutex> hold(door.lock);
    if (door.running) {
      door.stopAsked = true;
      Wake(door);
      door.ended.wait(hold, [&door] { return !door.running; });
    }
  }
  EndParkedDoorWorkers();
}
