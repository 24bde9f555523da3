// Auto-reset events. Unnamed ones are eventfd descriptors; named interface events are FIFOs
// (made by QUILLON) wrapped in the same handle, so one WaitForEvents serves any mix.
#pragma once

#include <cstdint>

struct EventObject;
using EventHandle = EventObject*;

constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// A new unnamed auto-reset event, not signalled; null on failure.
EventHandle CreateUnnamedEvent();
// Wraps an open FIFO descriptor (taken over) as an event handle.
EventHandle WrapFifoEvent(int fd);
// Signals the event (wakes one waiter; a set before any wait is kept for the next one).
// A FIFO that none of this process's threads waits on gets no byte while the process holds
// it: the process's next wait on it returns at once instead.
void SetEvent(EventHandle event);
void CloseEventHandle(EventHandle event);

// Waits until one of the events is signalled or the time-out passes (on the installed
// clock). Returns the lowest signalled index, consuming only that event, else kWaitTimeout.
int WaitForEvents(const EventHandle* events, int count, uint32_t timeoutMs);
// The same with a socket besides the events (socket -1: none; count 0: the socket only).
// Returns count when the socket is readable, has hung up or failed; nothing is read from it.
int WaitForEventsOrSocket(const EventHandle* events, int count, int socket, uint32_t timeoutMs);
inline bool WaitForEvent(EventHandle event, uint32_t timeoutMs) {
  return WaitForEvents(&event, 1, timeoutMs) == 0;
}
