// What the door's files share and its workers do not see: a connection's wait, the reading of
// the units, and the pool of worker threads.
//
// Subtle: a wait's state outlives a hand-over only for an HTTP head whose body the worker
// then lets the door read (kHead, then kHttpBody): the message tracker has already walked the
// head and must go on from there.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "foundation/http/door/door.h"
#include "foundation/http/wire/http_wire_internal.h"

// ---- A connection's wait (door thread only) -------------------------------------------------

struct DoorPortState;

struct DoorWaitState {
  uint64_t id = 0;  // the key of the connection in the door's table and in epoll's events
  DoorPortState* portState = nullptr;
  DoorUnit unit = DoorUnit::kHttpRequest;
  DoorTimes times;
  int64_t waitStartMs = 0;
  int64_t lastDataMs = 0;
  bool handshaking = false;
  bool draining = false;
  uint32_t events = 0;  // what epoll watches now

  // An HTTP request: its first byte, its head, and its body's start.
  int64_t firstByteMs = -1;
  bool headSeen = false;
  unsigned headerLength = 0;
  int64_t bodyStartMs = -1;
  http_wire::MessageTracker tracker{0};

  // Mail data: where the terminator search resumes, and the bytes dropped past the keep limit.
  unsigned dataScanFrom = 0;
  uint64_t dataDropped = 0;
  int64_t dataStartMs = -1;
  bool dataOverMemory = false;  // the body memory refused more: kept only up to dataMemoryCap
  uint64_t dataMemoryCap = 0;

  bool evictable = false;
  std::list<DoorConnection*>::iterator place;  // in its port's evictable list when evictable
};

// ---- Reading a unit (door_reading.cpp) -------------------------------------------------------

enum class DoorScan {
  kNeedMore,    // keep reading
  kHandOver,    // whole (or refused in a way the worker answers): connection.handed says how
  kClose,       // nothing to answer: close it (the reason logged)
};

// Starts a wait for the unit on the connection (times read, the tracker for a new request).
void BeginDoorWait(DoorConnection& connection, DoorUnit unit, int64_t nowMs);
// Looks at what input holds: whole, refused, or more to read. Charges input to the body memory.
DoorScan ScanDoorUnit(DoorConnection& connection, int64_t nowMs);
// Checks the wait's times at nowMs (busy: the port is busy); false when it is over (logged).
bool DoorWaitInTime(DoorConnection& connection, int64_t nowMs, bool busy);

// What a read of the socket gave.
enum class DoorRead { kData, kNothing, kClosed };
// Reads what is there now (without waiting) into input, at most maxBytes.
DoorRead ReadDoorBytes(DoorConnection& connection, unsigned maxBytes);

// ---- Workers (door_workers.cpp) ---------------------------------------------------------------

// Runs port.serve for the connection on a parked worker of its nice level, else on a new one.
// Finished workers park for the next connection, at most kDoorParkedWorkers of them, each for
// at most kDoorParkedWorkerWaitMs; at the program's stop they end.
constexpr unsigned kDoorParkedWorkers = 401;
constexpr uint32_t kDoorParkedWorkerWaitMs = 30000;
void RunDoorWorker(std::unique_ptr<DoorConnection> connection);
// Workers parked now (all nice levels).
unsigned DoorParkedWorkers();
// Ends every parked worker now (those serving a unit end when they would park).
void EndParkedDoorWorkers();
// True while the door runs and no stop was asked: only then may a finished worker park.
bool DoorTakesUnits();

// ---- Memory ------------------------------------------------------------------------------------

// Connections closed since the heap was last given back before it is again (a burst's end).
constexpr unsigned kDoorClosesBeforeTrim = 256;
