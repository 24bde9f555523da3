// What this process knows of a named event's FIFO: one state per FIFO, shared by every
// handle and kept write end of the process on it (for the events and their named forms
// only). It lets a set leave out its byte while a thread of this process will look anyway.
#pragma once

#include <atomic>
#include <cstdint>

struct FifoSignalState {
  std::atomic<uint64_t> signals{0};  // advanced by every set of this process
  std::atomic<uint64_t> covered{0};  // the signals value that a wake of this process last answered
  std::atomic<int> waiting{0};       // threads of this process blocked or about to block on it
  std::atomic<int> handles{0};       // live event handles of this process on it
  int users = 0;                     // handles and kept write ends; under the registry's lock
};

// The state of the FIFO open on fd, with one more user; null when fd is no FIFO.
FifoSignalState* AcquireFifoSignalState(int fd);
// Gives back a user taken by AcquireFifoSignalState (null is ignored).
void ReleaseFifoSignalState(FifoSignalState* state);
// Counts a set; true when its byte must still be written, false when a thread of this
// process sees the set at its next wait without one.
bool CountFifoSet(FifoSignalState& state);
