// The worker threads the door hands whole units to: one pool per nice level (a thread's nice
// value can only go down, so a web worker never serves an SMPP bind), a thread started only
// when no parked one is free, and finished ones parked for the next unit.
//
// Subtle: a new thread is started while the queue holds more units than parked threads wait
// for it, counted under the pool's lock, so two units queued before any parked thread woke
// never leave the second waiting for the first to be served.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/http/door/door_internal.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/thread/thread.h"

namespace {

struct WorkerPool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::unique_ptr<DoorConnection>> units;
  unsigned parked = 0;
  unsigned alive = 0;  // threads of the pool, parked or serving
  uint64_t endParked = 0;  // raised to end every parked thread (StopDoor)
  int niceSteps = 0;
};

std::mutex g_poolsLock;
std::map<int, WorkerPool*>& Pools() {
  static auto* pools = new std::map<int, WorkerPool*>;  // outlive the threads ending at exit
  return *pools;
}

WorkerPool& PoolFor(int niceSteps) {
  std::lock_guard<std::mutex> hold(g_poolsLock);
  WorkerPool*& pool = Pools()[niceSteps];
  if (pool == nullptr) {
    pool = new WorkerPool;
    pool->niceSteps = niceSteps;
  }
  return *pool;
}

bool WorkersStopping() { return GetShutdownFlag() != 0 || SleepStopRequested(); }

// Waits for a unit, the stop, StopDoor or the end of kDoorParkedWorkerWaitMs. The clock is
// looked up afresh at every slice (never held across the wait), so a test's clock may go
// while a worker is parked.
void ParkUntilUnitOrTimeOut(WorkerPool& pool, std::unique_lock<std::mutex>& hold) {
  const uint64_t endParked = pool.endParked;
  const int64_t deadline = MonotonicMs() + kDoorParkedWorkerWaitMs;
  while (pool.units.empty() && !WorkersStopping() && pool.endParked == endParked && MonotonicMs() < deadline) {
    const int64_t sliceNs = CurrentClock().PollSliceNs();
    pool.wake.wait_for(hold, std::chrono::nanoseconds(sliceNs));
  }
}

void RunWorker(void* argument) {
  WorkerPool& pool = *static_cast<WorkerPool*>(argument);
  ThreadFrame frame("ThreadProcessConnection");
  if (pool.niceSteps > 0) LowerThreadPriority(pool.niceSteps);
  std::unique_lock<std::mutex> hold(pool.lock);
  struct Leaving {
    WorkerPool& pool;
    ~Leaving() { --pool.alive; }  // the lock is held whenever the loop returns
  } leaving{pool};
  for (;;) {
    if (!pool.units.empty()) {
      std::unique_ptr<DoorConnection> connection = std::move(pool.units.front());
      pool.units.pop_front();
      hold.unlock();
      const DoorPort& port = connection->port;
      port.serve(std::move(connection));
      hold.lock();
      continue;
    }
    // A worker that finishes after StopDoor ended the parked ones must not park for nothing:
    // the check is made under the pool's lock, which EndParkedDoorWorkers takes after the stop.
    if (WorkersStopping() || pool.parked >= kDoorParkedWorkers || !DoorTakesUnits()) return;
    ++pool.parked;
    ParkUntilUnitOrTimeOut(pool, hold);
    --pool.parked;
    if (pool.units.empty()) return;  // waited out, or the program stops
  }
}

}  // namespace

void RunDoorWorker(std::unique_ptr<DoorConnection> connection) {
  WorkerPool& pool = PoolFor(connection->port.workerNiceSteps);
  std::unique_lock<std::mutex> hold(pool.lock);
  pool.units.push_back(std::move(connection));
  pool.wake.notify_one();
  if (pool.units.size() <= pool.parked) return;
  ++pool.alive;
  if (BeginWorkerThread(RunWorker, &pool)) return;
  --pool.alive;
  WriteDebugLog("ThreadRunDoor", "Error starting thread");
  // A busy thread of the pool takes the unit when it is free; without one it goes.
  if (pool.alive == 0) {
    std::deque<std::unique_ptr<DoorConnection>> dropped;
    dropped.swap(pool.units);
    hold.unlock();
  }
}

unsigned DoorParkedWorkers() {
  std::lock_guard<std::mutex> hold(g_poolsLock);
  unsigned parked = 0;
  for (auto& [steps, pool] : Pools()) {
    std::lock_guard<std::mutex> poolHold(pool->lock);
    parked += pool->parked;
  }
  return parked;
}

void EndParkedDoorWorkers() {
  std::lock_guard<std::mutex> hold(g_poolsLock);
  for (auto& [steps, pool] : Pools()) {
    std::lock_guard<std::mutex> poolHold(pool->lock);
    ++pool->endParked;
    pool->wake.notify_all();
  }
}
