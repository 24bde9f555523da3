// The pool of finished plain connection threads that wait (parked) for the next accepted
// socket instead of ending, so a busy web port does not start a thread per connection.
//
// Subtle: the hand-off and a parked thread's time-out meet under the one queue lock: the
// listener stores the socket in a live entry and wakes it, while a thread whose wait ended
// takes the socket and marks its entry dead under the same lock. So a socket handed over is
// always seen by its thread, and a dead entry is never given one. A dead entry stays
// queued until a hand-off or purge meets it at the head and frees it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "foundation/http/access/peer_connections.h"

// Most entries a queue accepts: parking is refused once the count is above this, so a
// queue holds at most 401.
constexpr unsigned kIdleWebThreadLimit = 400;
// How long a parked thread waits for a socket.
constexpr uint32_t kIdleWebThreadWaitMs = 30000;

struct IdleWebThreadEntry {
  std::condition_variable wake;  // signalled with the queue lock held
  bool live = true;              // false once the thread has given up waiting ("none")
  int socket = -1;               // the socket handed over; -1 = none
  PeerConnectionSlot slot;       // its place in the port's counts, handed over with it
  IdleWebThreadEntry* next = nullptr;
};

struct IdleWebThreadQueue {
  std::mutex lock;  // a plain mutex: the parked threads' condition variables wait on it
  IdleWebThreadEntry* head = nullptr;
  IdleWebThreadEntry* tail = nullptr;
  unsigned count = 0;
};

// The process-wide queue of the plain web port.
extern IdleWebThreadQueue g_IdleWebThreads;

// Appends the entry (allocated with new by the parking thread); false when "EnableThreadPool"
// is off or the count is above kIdleWebThreadLimit (the caller still owns the entry then).
bool ParkIdleWebThread(IdleWebThreadQueue& queue, IdleWebThreadEntry* entry);
// Gives the socket (and the slot, when given) to the first live entry, freeing dead entries
// met at the head on the way; false when "EnableThreadPool" is off or no parked thread is
// left (the slot then stays with the caller).
bool HandOffToIdleWebThread(IdleWebThreadQueue& queue, int socket, PeerConnectionSlot* slot = nullptr);
// Frees the dead entries at the head (nothing when "EnableThreadPool" is off).
void PurgeIdleWebThreads(IdleWebThreadQueue& queue);

// The parked thread's wait (at most ms on the installed clock, shorter at a stop): the
// socket handed over, after which the caller takes the entry's slot and frees the entry (the
// hand-off already took it out of the queue); or -1, after which the entry is dead and stays
// queued for a purge.
int WaitForIdleWebThreadHandOff(IdleWebThreadQueue& queue, IdleWebThreadEntry* entry, uint32_t ms);
