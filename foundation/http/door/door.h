// foundation/http/door/: the door, the one reader per program that holds waiting connections.
// The door: one thread per program (epoll) holds every connection of its servers' ports while
// it waits for its next whole unit (an HTTP request, a TLS handshake and then such a request,
// an SMTP or POP3 command line, SMTP message data, an SMPP bind), reading bytes as they come.
// A waiting connection costs no thread, only its record and what it sent so far; once a unit is
// whole the door hands the connection, with the bytes it read, to a worker thread of the
// program's pool, which serves the unit and then gives the connection back to wait for the
// next one (or keeps it, or closes it).
//
// How a server uses it:
//   - Describe each port once in a DoorPort: its first unit, TLS or not, its connection counts
//     and limits, its waits' times, and serve, the worker's part.
//   - Its listener accepts as before and hands every accepted socket to DoorTakeAccepted.
//   - serve runs on a worker thread (socket blocking, DoorConnection::input holding what the
//     door read, the unit at its front) and ends with exactly one of: DoorWaitFor (the next
//     unit), DoorCloseGracefully, or letting the connection go (its destructor closes it) or
//     keeping it for good (a logged-in client that keeps its thread, as before).
//
// Limits: a port counts its connections in all and per peer (PeerConnectionCounts). When a new
// one finds the port full, a connection waiting in the door that has not logged in
// (DoorConnection::loggedIn) is closed to admit it: the oldest of the address that holds the
// most of them (so strangers crowding in from a few addresses close their own first); when
// the newcomer's own address holds its share, the oldest waiting one of that address; only
// when none waits is the newcomer refused. While a
// port is busy (its connections at DoorTimes::busyPercent of its limit) the first unit of a wait
// must come within the shorter busy time. Bytes a connection holds are charged to the body
// memory (body_memory.h) as they come.
//
// Subtle: the door never writes to a connection's peer but what cannot wait: a TLS handshake's
// own records, a port's greeting line to a new connection and the short refusal of one it
// cannot admit, each to a socket that has room. Answers and "100 Continue" are the workers', so
// no send can ever hold the door. A connection belongs to the door, or to
// exactly one worker, never both: the hand-over moves its unique_ptr.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/http/access/peer_connections.h"
#include "foundation/http/wire/body_memory.h"
#include "foundation/http/wire/http_wire_internal.h"

class DoorConnection;

// What the door reads next on a connection.
enum class DoorUnit {
  kHttpRequest,  // an HTTP request (see DoorPort::screensHeads for one whose body is to come)
  kHttpBody,     // the rest of the request whose head is at the front of input
  kLine,         // a line ending with LF
  kMailData,     // SMTP message data up to a line holding only "."
  kSmppPdu,      // one SMPP PDU
};

// How a connection comes to its worker.
enum class DoorHanded {
  kWhole,       // a whole unit is at the front of input
  kHead,        // an HTTP head is at the front of input, its body still to come
  kTooLarge,    // an HTTP request over its size cap or a body the memory can never hold: 413
  kBusy,        // an HTTP body the body memory has no room for now: 503
  kBadRequest,  // an HTTP head whose Content-Length cannot be trusted, or a broken chunked body: 400
};

// The state a server keeps between the units of a connection (an SMTP or POP3 session, a
// request whose head was screened); it travels with the connection.
struct DoorSession {
  virtual ~DoorSession() = default;
};

// The time limits of a port's waits, read at each wait's start (0: none).
struct DoorTimes {
  int64_t firstUnitMs = 0;      // the awaited head, line, bind (a TLS handshake first) from the wait's start
  int64_t busyFirstUnitMs = 0;  // the same while the port is busy, for a connection not logged in
  int64_t idleMs = 0;           // longest silence while a body or message data comes
  bool idleCoversHead = false;  // the silence rule holds for an HTTP head too
  int64_t requestMs = 0;        // a whole HTTP request from its first byte, plus a second per
  uint64_t minRate = 0;         //   minRate bytes that came; a body or message data must also
  int64_t rateGraceMs = 0;      //   average minRate bytes a second once rateGraceMs have passed
  unsigned busyPercent = 75;    // the port is busy at this share of its connection limit
};

// One port the door serves. Defined once by its server, for the program's life.
struct DoorPort {
  const char* tag = "";  // debug-log tag of the door's lines about the port
  DoorUnit firstUnit = DoorUnit::kHttpRequest;
  bool tls = false;           // a TLS handshake comes before the first unit
  bool screensHeads = false;  // an HTTP head whose body is still to come is handed over alone
  uint64_t maxUnitBytes = 0;  // longest line or SMPP PDU; a longer one closes the connection
  PeerConnectionCounts* counts = nullptr;
  PeerConnectionLimits (*limitsNow)() = nullptr;
  DoorTimes (*timesNow)() = nullptr;
  // What the server says first to a new connection (null or empty: nothing), sent by the door
  // without waiting: a fresh socket has room for a line. Runs on the door's thread, so it must
  // not wait for anything; it may set the connection's session. Plain ports only.
  std::string (*greet)(DoorConnection& connection) = nullptr;
  // The worker's part: runs on a thread of the door's pool with the connection it owns.
  void (*serve)(std::unique_ptr<DoorConnection> connection) = nullptr;
  int workerNiceSteps = 0;  // its workers run this many nice levels below the program
  // Sent to a connection refused for the limits (may be empty); said in the debug log and
  // reported by reportRefusal (may be null), which rate-limits its event.
  std::string_view busyAnswer;
  void (*reportRefusal)(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) = nullptr;
};

// The bytes a connection sent that its server has not taken yet: a GWmalloc block with a zero
// byte after them, so a whole request can be handed on without a copy.
class DoorBuffer {
 public:
  DoorBuffer() = default;
  ~DoorBuffer();
  DoorBuffer(const DoorBuffer&) = delete;
  DoorBuffer& operator=(const DoorBuffer&) = delete;

  char* Data() { return data_; }
  const char* Data() const { return data_ != nullptr ? data_ : ""; }
  unsigned Size() const { return size_; }
  unsigned Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }
  std::string_view View() const { return std::string_view(Data(), size_); }

  // Room for at least capacity bytes (and the zero byte); false when memory ran out.
  bool Reserve(unsigned capacity);
  bool Append(const char* bytes, unsigned count);
  // The room after the bytes (the zero byte's place left out), and taking count bytes
  // written there into the buffer.
  char* Spare() { return data_ + size_; }
  unsigned SpareRoom() const { return capacity_ > size_ + 1 ? capacity_ - size_ - 1 : 0; }
  void Commit(unsigned count);
  // Drops the first count bytes.
  void Consume(unsigned count);
  // Drops the bytes from..to (to exclusive), keeping what follows.
  void Erase(unsigned from, unsigned to);
  // The first count bytes as a GWmalloc block with a zero byte after them (the caller frees
  // it); the rest stays. Null when memory ran out (nothing taken then).
  char* TakeFront(unsigned count);
  void Clear();
  // What the block counts as holding: its capacity, but no more than the end a request
  // announced (set by AnnounceEnd) while it holds no more than that. The room a block grows
  // ahead is not touched, so not resident, until bytes come: a body within a client's share
  // is never refused for the growth slack.
  unsigned ChargedSize() const {
    return announcedEnd_ != 0 && size_ < announcedEnd_ ? std::min(capacity_, announcedEnd_) : capacity_;
  }
  // The request at the front ends at bytes (head, body and the zero byte); 0 for none. Taking
  // the front or clearing forgets it.
  void AnnounceEnd(unsigned bytes) { announcedEnd_ = bytes; }

 private:
  char* data_ = nullptr;
  unsigned size_ = 0;
  unsigned capacity_ = 0;
  unsigned announcedEnd_ = 0;
};

// The door's own view of a connection while it waits (not for workers).
struct DoorWaitState;

class DoorConnection {
 public:
  DoorConnection(const DoorPort& port, int socket);
  // Frees the TLS session and closes the socket (without waiting for the peer), and gives
  // back its place in the port's counts and its memory.
  ~DoorConnection();
  DoorConnection(const DoorConnection&) = delete;
  DoorConnection& operator=(const DoorConnection&) = delete;

  const DoorPort& port;
  const int socket;
  void* tls = nullptr;   // after the handshake of a TLS port
  std::string peer;      // the client's address as text
  std::string peerKey;   // FailedLoginPeerKey(peer)
  unsigned peerPort = 0;
  PeerConnectionSlot slot;   // its place in the port's counts
  DoorHanded handed = DoorHanded::kWhole;
  DoorBuffer input;          // what came and was not taken; the unit at its front
  BodyMemoryCharge charge;   // input's bytes in the body memory (a taken request keeps it)
  std::unique_ptr<DoorSession> session;
  // A client that logged in is never closed to admit another, and the busy times do not
  // shorten its waits.
  bool loggedIn = false;
  unsigned unitsServed = 0;  // units handed over so far; 0 while the first is awaited

  // Set by the worker before DoorWaitFor(kHttpBody): the body's cap in bytes (0: the
  // program's HttpMaxBodySize).
  uint64_t bodyCap = 0;
  // Set by the worker before DoorWaitFor(kMailData): the bytes kept at most; past them the
  // data is read to its end and counted but dropped.
  uint64_t keepLimit = 0;
  // Filled with a handed kMailData unit: the data's length (kept or not) and whether all of
  // it was kept; the data (without its terminating line) is the front of input.
  uint64_t mailDataBytes = 0;
  bool mailDataKept = true;
  unsigned mailDataEnd = 0;      // where the data ends in input
  unsigned mailUnitEnd = 0;      // where the terminating line ends in input

  std::unique_ptr<DoorWaitState> wait;  // the door's own; null while a worker holds it
};

// Hands an accepted socket to the door for the port (from its listener thread): it is then
// counted, admitted (see the limits above) and waited on, or refused with the port's busy
// answer and closed.
void DoorTakeAccepted(const DoorPort& port, int socket);
// A worker gives the connection back to wait for its next unit. What input already holds is
// looked at first, so a unit that is already whole is handed over again at once.
void DoorWaitFor(std::unique_ptr<DoorConnection> connection, DoorUnit unit);
// Ends the connection without a thread: sending is shut down and what the peer still sends is
// read and dropped until it closes, at most 5 seconds, then the socket is closed.
void DoorCloseGracefully(std::unique_ptr<DoorConnection> connection);

// For a worker that has served a unit and wants the next one: true when it is already whole in
// input, or comes within waitMs (what arrives meanwhile is read), with connection.handed set
// as the door would set it (a refusal included). False when the door should wait for it
// (DoorWaitFor), or, with *closed set, when the peer has gone or sent what ends the
// connection (let it go).
bool DoorNextUnitReady(DoorConnection& connection, DoorUnit unit, int waitMs, bool* closed);
// Takes the whole HTTP request at the front of input (handed kWhole) out as a GWmalloc block
// (chunked body joined, zero byte after it; the caller frees it) and moves the body memory it
// holds to *charge, to be released after the block is freed. False when it cannot be taken.
bool DoorTakeHttpRequest(DoorConnection& connection, char** request, unsigned* length, BodyMemoryCharge* charge);
// Takes the line at the front of input (handed kWhole for kLine), without its LF and a CR
// before it.
std::string DoorTakeLine(DoorConnection& connection);

// Connections the door holds now for the port (waiting, not with a worker).
unsigned DoorWaitingCount(const DoorPort& port);
// Stops the door at once: its thread ends, every connection it holds is closed and the parked
// workers end; the next DoorTakeAccepted starts it again. The program's stop comes to the same
// (its stop flag ends the thread and the workers). Tests call it before taking their clock
// away.
void StopDoor();
