// Reading the units of the door's connections: what a wait starts with, when the bytes in
// input make a whole unit (or one to refuse), the times of a wait, and reading without waiting.
//
// Subtle: memory is charged for what input holds, as it grows, never for what a head says is
// coming; mail data past what may be kept is read to its end and dropped but for its last four
// bytes, where the terminating line may have begun, so the message's end is still found.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/door/door_internal.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/http_wire.h"
#include "platform/clock/clock.h"

namespace {

// Reads land straight in input when it has this much room; else in a scratch block first, so
// a waiting connection's input is only as large as what it sent.
constexpr unsigned kDirectReadRoom = 4096;
// One scratch block per thread is enough, because ReadDoorBytes copies what it read into the
// connection's input before it returns.
constexpr unsigned kScratchSize = 65536;
// Mail data beyond the keep limit: bytes held before they are dropped.
constexpr unsigned kMailDataSlack = 65536;
// The terminating line "CR LF . CR LF" may start within this many bytes of the end.
constexpr unsigned kTerminatorTail = 4;
// A PDU's length field counts its own header, so no valid length is smaller than this.
constexpr unsigned kSmppHeaderBytes = 16;

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and pass
// as blank.
bool IsBlankOrControlByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The bytes are read as unsigned and widened before the shift, so a high first byte neither
// extends its sign nor overflows an int. The bytes 00 00 00 2F give 47.
uint32_t BigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Charges what input holds; false with handed set when the memory refuses it.
bool ChargeInput(DoorConnection& connection) {
  // The call gets the whole size held now, not the growth since the last call. The two refusals
  // stay apart in handed: one request can never fit, the other only finds no memory at the moment.
  switch (ChargeBodyMemory(connection.peerKey, connection.input.ChargedSize(), &connection.charge)) {
    case BodyMemoryGrant::kGranted:
      return true;
    case BodyMemoryGrant::kNeverFits:
      WriteDebugLogF(connection.port.tag, "Request from %s exceeds the body memory allowed", connection.peer.c_str());
      connection.handed = DoorHanded::kTooLarge;
      return false;
    case BodyMemoryGrant::kNotNow:
      WriteDebugLogF(connection.port.tag, "No memory free now for the request of %s", connection.peer.c_str());
      connection.handed = DoorHanded::kBusy;
      return false;
  }
  return false;
}

// Runs after each read over everything held so far. kHandOver covers refusals as well as whole
// requests, and handed tells which. The order counts: the size limit first, then the checks of the
// head, then completeness, and the memory charge only for a message that is still growing.
DoorScan ScanHttp(DoorConnection& connection, int64_t nowMs) {
  DoorWaitState& wait = *connection.wait;
  DoorBuffer& input = connection.input;
  // A negative firstByteMs means no byte of this request has been seen. Blanks are skipped only
  // then, so those inside a message stay, and the tracker's offsets start at the request's first
  // real byte.
  if (wait.firstByteMs < 0) {
    // Blank lines between pipelined requests.
    unsigned blanks = 0;
    while (blanks < input.Size() && IsBlankOrControlByte(input.Data()[blanks])) ++blanks;
    input.Consume(blanks);
    if (input.Empty()) return DoorScan::kNeedMore;
    // The request's total time counts from here, so a quiet pause between two requests is not
    // charged to the second one.
    wait.firstByteMs = nowMs;
  }
  bool tooLarge = false;
  const unsigned complete = wait.tracker.Update(input.Data(), input.Size(), &tooLarge);
  if (tooLarge) {
    WriteDebugLogF(connection.port.tag, "HTTP message from %s exceeds its size limit", connection.peer.c_str());
    connection.handed = DoorHanded::kTooLarge;
    return DoorScan::kHandOver;
  }
  // The head is judged once per request. headSeen stays set when the connection comes back to wait
  // for the body (kHttpBody), so the same head is not handed over a second time.
  if (!wait.headSeen && wait.tracker.HeaderEnded()) {
    wait.headSeen = true;
    // DoorWaitInTime subtracts this length from the input's size to get the body bytes received.
    wait.headerLength = http_wire::HeaderLengthWithin(input.Data(), input.Size());
    wait.bodyStartMs = nowMs;
    const char* head = input.Data();
    if (!HttpContentLengthValid(head)) {
      WriteDebugLogF(connection.port.tag, "Request from %s with an invalid or conflicting Content-Length",
                     connection.peer.c_str());
      connection.handed = DoorHanded::kBadRequest;
      return DoorScan::kHandOver;
    }
    // The announced length is only compared with what could ever be held; nothing is charged for
    // it. A chunked body announces no length, so it is judged by ChargeInput as it grows.
    if (!http_wire::IsChunkedMessage(head) && !BodyMemoryCouldHold(GetContentLength(head))) {
      WriteDebugLogF(connection.port.tag, "Request body from %s exceeds the body memory allowed",
                     connection.peer.c_str());
      connection.handed = DoorHanded::kTooLarge;
      return DoorScan::kHandOver;
    }
    // A request that is already whole skips this and goes over in one piece. The head goes ahead
    // alone when the port screens heads, or when the client expects a "100 Continue" and may hold
    // its body back until it is answered.
    if (complete == 0 && wait.unit == DoorUnit::kHttpRequest &&
        (connection.port.screensHeads || HttpExpectsContinue(head))) {
      connection.handed = DoorHanded::kHead;
      return DoorScan::kHandOver;
    }
  }
  // The tracker also reports a message with broken chunks as complete, so this test must come
  // before the next one, or the request would be handed over as whole.
  if (complete != 0 && wait.tracker.ChunksBroken()) {
    WriteDebugLogF(connection.port.tag, "Request from %s with a broken chunked body", connection.peer.c_str());
    connection.handed = DoorHanded::kBadRequest;
    return DoorScan::kHandOver;
  }
  if (complete != 0) {
    connection.handed = DoorHanded::kWhole;
    return DoorScan::kHandOver;
  }
  return ChargeInput(connection) ? DoorScan::kNeedMore : DoorScan::kHandOver;
}

// The line end is looked for before the length is judged: with a limit of 512, 600 bytes without
// an LF close the connection, while 600 bytes containing one are handed over. A limit of 0 means
// none.
DoorScan ScanLine(DoorConnection& connection) {
  const DoorBuffer& input = connection.input;
  if (memchr(input.Data(), '\n', input.Size()) != nullptr) {
    connection.handed = DoorHanded::kWhole;
    return DoorScan::kHandOver;
  }
  if (connection.port.maxUnitBytes != 0 && input.Size() > connection.port.maxUnitBytes) {
    WriteDebugLogF(connection.port.tag, "Line from %s longer than %llu bytes, connection closed",
                   connection.peer.c_str(), static_cast<unsigned long long>(connection.port.maxUnitBytes));
    return DoorScan::kClose;
  }
  return DoorScan::kNeedMore;
}

// The first four bytes give the length of the whole PDU, themselves included: with 47 announced,
// the scan waits until 47 bytes are held. The length is judged before that wait, so a connection
// announcing an impossible one is closed at once.
DoorScan ScanSmppPdu(DoorConnection& connection) {
  const DoorBuffer& input = connection.input;
  if (input.Size() < 4) return DoorScan::kNeedMore;
  const uint32_t length = BigEndian32(input.Data());
  if (length < kSmppHeaderBytes || (connection.port.maxUnitBytes != 0 && length > connection.port.maxUnitBytes)) {
    WriteDebugLogF(connection.port.tag, "First PDU from %s of %u bytes refused, connection closed",
                   connection.peer.c_str(), length);
    return DoorScan::kClose;
  }
  if (input.Size() < length) return DoorScan::kNeedMore;
  connection.handed = DoorHanded::kWhole;
  return DoorScan::kHandOver;
}

// The earliest "LF . CR LF" or "LF . LF" at or after from: the LF's offset and the line's end.
bool FindDataEnd(const DoorBuffer& input, unsigned from, unsigned* lf, unsigned* end) {
  // Both forms are searched because the earlier one ends the message, and what follows it belongs
  // to the next unit. In "a CR LF . CR LF" the LF is at offset 2 and the end is 2 + 4 = 6.
  const std::string_view text = input.View();
  const size_t crlf = text.find("\n.\r\n", from);
  const size_t bare = text.find("\n.\n", from);
  if (crlf == std::string_view::npos && bare == std::string_view::npos) return false;
  if (bare == std::string_view::npos || (crlf != std::string_view::npos && crlf < bare)) {
    *lf = static_cast<unsigned>(crlf);
    *end = static_cast<unsigned>(crlf + 4);
  } else {
    *lf = static_cast<unsigned>(bare);
    *end = static_cast<unsigned>(bare + 3);
  }
  return true;
}

// Looks for the terminating line first, and only without one decides how much of the data to keep.
// Offsets in input and in the message differ once something was dropped; dataDropped holds the
// difference.
DoorScan ScanMailData(DoorConnection& connection) {
  DoorWaitState& wait = *connection.wait;
  DoorBuffer& input = connection.input;
  const std::string_view text = input.View();
  unsigned lf = 0;
  unsigned end = 0;
  bool found = false;
  // Valid only while nothing was dropped: with a keep limit of 0, the input after a cut is just
  // the four-byte tail, and a dot at its front may come from the middle of a line.
  if (wait.dataDropped == 0 && (text.rfind(".\r\n", 0) == 0 || text.rfind(".\n", 0) == 0)) {
    // No data at all: the first line is the terminating one.
    connection.mailDataEnd = 0;
    connection.mailUnitEnd = text[1] == '\r' ? 3 : 2;
    found = true;
  } else if (FindDataEnd(input, wait.dataScanFrom, &lf, &end)) {
    // The line break before the dot is not part of the data. For "Hi CR LF . CR LF" the LF is at
    // 3, so the data ends at 2 and the unit at 7.
    connection.mailDataEnd = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
    connection.mailUnitEnd = end;
    found = true;
  }
  if (found) {
    // The size reported is that of the whole message, dropped bytes included, while mailDataKept
    // turns false as soon as anything was dropped.
    connection.mailDataBytes = wait.dataDropped + connection.mailDataEnd;
    connection.mailDataKept = wait.dataDropped == 0;
    connection.handed = DoorHanded::kWhole;
    return DoorScan::kHandOver;
  }
  // Kept up to the limit, or to what the memory allowed; past it, all but the tail is dropped
  // (the data is still read to its end, so the session stays in step).
  uint64_t keep = connection.keepLimit;
  // The charge is tried inside the condition, and no more after the first refusal: from then on
  // dataMemoryCap bounds the input for the rest of this message.
  if (!wait.dataOverMemory &&
      ChargeBodyMemory(connection.peerKey, input.ChargedSize(), &connection.charge) != BodyMemoryGrant::kGranted) {
    WriteDebugLogF(connection.port.tag, "No memory free for the message of %s, the rest is not kept",
                   connection.peer.c_str());
    wait.dataOverMemory = true;
    // Half of what was granted: the block may still grow by half again before the next cut.
    wait.dataMemoryCap = std::max<uint64_t>(connection.charge.Bytes(), kUncountedBodyBytes) / 2;
  }
  if (wait.dataOverMemory) keep = std::min(keep, wait.dataMemoryCap);
  // Under the plain limit, bytes gather for a while before a cut, so that not every read causes
  // one. Once memory was refused, only the tail may exceed the cap.
  const uint64_t slack = wait.dataOverMemory ? kTerminatorTail : kMailDataSlack;
  if (input.Size() > keep + slack && input.Size() > keep + kTerminatorTail) {
    // With keep at 1000 and 70000 bytes held, offsets 1000 to 69996 go: 68996 bytes are counted as
    // dropped and 1004 stay, the last four being the tail.
    const unsigned from = static_cast<unsigned>(keep);
    const unsigned to = input.Size() - kTerminatorTail;
    input.Erase(from, to);
    wait.dataDropped += to - from;
    wait.dataScanFrom = from;  // the tail's start: no terminator spans the cut
  } else {
    // Everything before the last four bytes was searched already. With "abc CR LF ." held, the
    // next search starts at 2 and still meets the LF at 4 when the rest of the line arrives.
    wait.dataScanFrom = input.Size() > kTerminatorTail ? input.Size() - kTerminatorTail : 0;
    // The search must not start before the cut: kept data ending in LF, joined to a tail starting
    // with a dot, could look like a terminating line the peer never sent.
    if (wait.dataDropped != 0) wait.dataScanFrom = std::max(wait.dataScanFrom, static_cast<unsigned>(keep));
  }
  return DoorScan::kNeedMore;
}

// Counts whole seconds: 2500 bytes at a rate of 1000 give 2000 ms. The cap keeps the product below
// half the int64 range, leaving room to add it to a time. A rate of 0 gives no allowance and
// avoids the division.
int64_t BodyAllowanceMsFor(uint64_t bytes, uint64_t rate) {
  if (rate == 0) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(bytes / rate, INT64_MAX / 2000)) * 1000;
}

const char* FirstUnitName(const DoorWaitState& wait) {
  // Tested first because the wait already carries the port's first unit while the handshake runs.
  if (wait.handshaking) return "TLS handshake";
  switch (wait.unit) {
    case DoorUnit::kLine:
      return "Command line";
    case DoorUnit::kSmppPdu:
      return "Bind";
    default:
      return "Request headers";
  }
}

}  // namespace

// ---- DoorBuffer ----------------------------------------------------------------------------

DoorBuffer::~DoorBuffer() { Clear(); }

// Only ever grows the block. The members change after the allocation succeeded, and the terminator
// is written again because a first block has none yet.
bool DoorBuffer::Reserve(unsigned capacity) {
  if (capacity <= capacity_) return true;
  char* bigger = static_cast<char*>(GWrealloc(data_, capacity));
  if (bigger == nullptr) return false;
  data_ = bigger;
  capacity_ = capacity;
  data_[size_] = '\0';
  return true;
}

bool DoorBuffer::Append(const char* bytes, unsigned count) {
  if (count == 0) return true;
  // Computed in 64 bits so that the sum, with its byte for the terminator, cannot wrap. The bound
  // also keeps growth by half within 32 bits. A capacity of 1000 grows to 1500 for 1001 bytes, but
  // straight to 5000 for 5000.
  const uint64_t needed = static_cast<uint64_t>(size_) + count + 1;
  if (needed > UINT32_MAX / 2) return false;
  if (needed > capacity_ &&
      !Reserve(static_cast<unsigned>(std::max<uint64_t>(needed, static_cast<uint64_t>(capacity_) * 3 / 2)))) {
    return false;
  }
  // The bytes must not come from this buffer itself, since Reserve may just have moved its block.
  memcpy(data_ + size_, bytes, count);
  size_ += count;
  data_[size_] = '\0';
  return true;
}

// Second half of a direct read: ReadDoorBytes lets the socket write at Spare() and then makes
// those bytes count here.
void DoorBuffer::Commit(unsigned count) {
  size_ += std::min(count, SpareRoom());
  data_[size_] = '\0';
}

void DoorBuffer::Consume(unsigned count) { Erase(0, std::min(count, size_)); }

// Removes the bytes from offset from up to, but not including, to: "abcdef" with 1 and 3 becomes
// "adef". An empty buffer returns before its null block is touched.
void DoorBuffer::Erase(unsigned from, unsigned to) {
  to = std::min(to, size_);
  if (from >= to) return;
  memmove(data_ + from, data_ + to, size_ - to);
  size_ -= to - from;
  data_[size_] = '\0';
}

// The caller owns the block returned, which ends in a null byte. Taking everything gives the block
// away without copying; taking less copies the front and moves the rest down. Null means the copy
// could not be allocated, and the input then keeps its bytes.
char* DoorBuffer::TakeFront(unsigned count) {
  announcedEnd_ = 0;
  count = std::min(count, size_);
  if (count == size_ && data_ != nullptr) {
    // The whole block goes; an empty one comes next.
    char* whole = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return whole;
  }
  char* front = static_cast<char*>(GWmalloc(count + 1));
  if (front == nullptr) return nullptr;
  memcpy(front, data_, count);
  front[count] = '\0';
  Consume(count);
  return front;
}

// May be called repeatedly: DoorConnection's destructor clears its input, and the buffer's own
// destructor does so again.
void DoorBuffer::Clear() {
  if (data_ != nullptr) GWfree(data_);
  data_ = nullptr;
  size_ = capacity_ = announcedEnd_ = 0;
}

// ---- DoorConnection --------------------------------------------------------------------------

DoorConnection::DoorConnection(const DoorPort& onPort, int acceptedSocket) : port(onPort), socket(acceptedSocket) {
  // The text comes first because the key is made from it. The door groups its evictable
  // connections by this key, and body memory is charged under it.
  peer = PeerAddressText(socket, &peerPort);
  peerKey = FailedLoginPeerKey(peer);
}

// Dropping the owning pointer is how a connection gets closed throughout the door. The TLS session
// goes before the descriptor it runs over; DoorCloseGracefully sets tls to null after freeing it,
// so it is not freed twice.
DoorConnection::~DoorConnection() {
  if (tls != nullptr) TlsFreeSession(tls);
  if (socket >= 0) close(socket);
  // input first, then the charge, so that the memory can be handed back (body_memory.h).
  input.Clear();
  charge.Release();
}

// ---- Waits -------------------------------------------------------------------------------

void BeginDoorWait(DoorConnection& connection, DoorUnit unit, int64_t nowMs) {
  // An existing state is reused, not replaced, because a kHttpBody wait continues what the head's
  // wait recorded.
  if (connection.wait == nullptr) connection.wait = std::make_unique<DoorWaitState>();
  DoorWaitState& wait = *connection.wait;
  wait.unit = unit;
  // The times are copied for this wait, so a changed setting takes effect from the next wait on.
  wait.times = connection.port.timesNow != nullptr ? connection.port.timesNow() : DoorTimes();
  wait.waitStartMs = nowMs;
  wait.lastDataMs = nowMs;
  switch (unit) {
    case DoorUnit::kHttpRequest:
      wait.firstByteMs = -1;
      wait.headSeen = false;
      wait.headerLength = 0;
      wait.bodyStartMs = -1;
      wait.tracker = http_wire::MessageTracker(GetHttpMaxBodySize());
      break;
    // firstByteMs, headSeen, headerLength and the tracker are deliberately left alone: the
    // request's total time runs on from its first byte, and the scan resumes where it stopped.
    case DoorUnit::kHttpBody:
      // The head went to the worker and came back: the body's own time starts now.
      if (connection.bodyCap != 0) wait.tracker.LowerCap(connection.bodyCap);
      wait.bodyStartMs = nowMs;
      break;
    case DoorUnit::kMailData:
      wait.dataScanFrom = 0;
      wait.dataDropped = 0;
      wait.dataStartMs = nowMs;
      connection.mailDataBytes = 0;
      connection.mailDataKept = true;
      wait.dataOverMemory = false;
      wait.dataMemoryCap = 0;
      break;
    default:
      break;
  }
}

// Needs a wait begun by BeginDoorWait. HTTP heads and bodies share one scan, which tells them
// apart by the state kept in the wait.
DoorScan ScanDoorUnit(DoorConnection& connection, int64_t nowMs) {
  switch (connection.wait->unit) {
    case DoorUnit::kHttpRequest:
    case DoorUnit::kHttpBody:
      return ScanHttp(connection, nowMs);
    case DoorUnit::kLine:
      return ScanLine(connection);
    case DoorUnit::kMailData:
      return ScanMailData(connection);
    case DoorUnit::kSmppPdu:
      return ScanSmppPdu(connection);
  }
  return DoorScan::kClose;
}

// Tests, in this order, the time for a first unit, the silence since the last data, the request's
// total time and the body's rate; a limit of 0 switches its test off. False means late, not
// closed: Sweep first reads a connection that still has bytes in its socket.
bool DoorWaitInTime(DoorConnection& connection, int64_t nowMs, bool busy) {
  const DoorWaitState& wait = *connection.wait;
  const DoorTimes& times = wait.times;
  const char* tag = connection.port.tag;
  const char* peer = connection.peer.c_str();
  const bool http = wait.unit == DoorUnit::kHttpRequest || wait.unit == DoorUnit::kHttpBody;
  // Despite its name this also covers the head of each later request on a connection, timed from
  // the start of that wait and so including the idle time before it.
  const bool firstUnit = wait.handshaking || wait.unit == DoorUnit::kLine || wait.unit == DoorUnit::kSmppPdu ||
                         (wait.unit == DoorUnit::kHttpRequest && !wait.headSeen);
  if (firstUnit) {
    int64_t limit = times.firstUnitMs;
    // A busy port can shorten the limit but not lengthen it: 30000 and 5000 give 5000, and so do 0
    // (no limit) and 5000. Logged-in connections keep the normal limit.
    if (busy && !connection.loggedIn && times.busyFirstUnitMs > 0) {
      limit = limit > 0 ? std::min(limit, times.busyFirstUnitMs) : times.busyFirstUnitMs;
    }
    if (limit > 0 && nowMs - wait.waitStartMs >= limit) {
      WriteDebugLogF(tag, "%s of %s not complete within %lld seconds%s", FirstUnitName(wait), peer,
                     static_cast<long long>(limit / 1000), busy ? " (the port is busy)" : "");
      return false;
    }
  }
  const bool streaming = wait.unit == DoorUnit::kMailData || (http && (wait.headSeen || times.idleCoversHead));
  if (streaming && !wait.handshaking && times.idleMs > 0 && nowMs - wait.lastDataMs >= times.idleMs) {
    WriteDebugLogF(tag, "No data from %s for %lld seconds", peer, static_cast<long long>(times.idleMs / 1000));
    return false;
  }
  // The min keeps the unsigned subtraction from wrapping below zero: 500 bytes held with a head of
  // 200 give 300. For mail data the dropped bytes count too, or a long message would seem slow.
  const uint64_t bodyBytes = http ? (wait.headSeen ? connection.input.Size() - std::min(connection.input.Size(), wait.headerLength) : 0)
                                  : wait.dataDropped + connection.input.Size();
  // The deadline moves out as the body arrives: with 60 seconds allowed and a rate of 1000, 30500
  // bytes received extend it to 90 seconds after the first byte.
  if (http && times.requestMs > 0 && wait.firstByteMs >= 0 &&
      nowMs >= wait.firstByteMs + times.requestMs + BodyAllowanceMsFor(bodyBytes, times.minRate)) {
    WriteDebugLogF(tag, "Request of %s not complete within %lld seconds of its first byte", peer,
                   static_cast<long long>((nowMs - wait.firstByteMs) / 1000));
    return false;
  }
  const int64_t bodyStart = http ? (wait.headSeen ? wait.bodyStartMs : -1)
                                 : (wait.unit == DoorUnit::kMailData ? wait.dataStartMs : -1);
  if (bodyStart >= 0 && times.minRate > 0) {
    const int64_t elapsed = nowMs - bodyStart;
    // Compares by multiplying, so no fraction is lost: 9000 bytes in 10000 ms at a rate of 1000
    // give 9000000 against 10000000, which is too slow. Before the grace time has passed the rate
    // is not judged.
    if (elapsed > 0 && elapsed >= times.rateGraceMs &&
        bodyBytes * 1000 < times.minRate * static_cast<uint64_t>(elapsed)) {
      WriteDebugLogF(tag, "%s of %s slower than %llu bytes a second (%llu bytes in %lld seconds)",
                     http ? "Request body" : "Message data", peer, static_cast<unsigned long long>(times.minRate),
                     static_cast<unsigned long long>(bodyBytes), static_cast<long long>(elapsed / 1000));
      return false;
    }
  }
  return true;
}

DoorRead ReadDoorBytes(DoorConnection& connection, unsigned maxBytes) {
  DoorBuffer& input = connection.input;
  thread_local char scratch[kScratchSize];
  // The room is checked once per call: a direct read is limited to the spare room, a scratch read
  // to the block's size.
  const bool direct = input.SpareRoom() >= kDirectReadRoom;
  const unsigned want = std::min(maxBytes, direct ? input.SpareRoom() : kScratchSize);
  char* target = direct ? input.Spare() : scratch;
  for (;;) {
    ssize_t got = 0;
    if (connection.tls != nullptr) {
      got = TlsRecv(connection.tls, target, static_cast<int>(want));
    } else {
      got = recv(connection.socket, target, want, MSG_DONTWAIT);
    }
    if (got > 0) {
      if (direct) {
        input.Commit(static_cast<unsigned>(got));
        return DoorRead::kData;
      }
      // Bytes already taken from the socket cannot be read again, so failing to store them ends
      // the connection like a close by the peer.
      return input.Append(target, static_cast<unsigned>(got)) ? DoorRead::kData : DoorRead::kClosed;
    }
    if (got == 0) return DoorRead::kClosed;
    if (errno == EINTR && connection.tls == nullptr) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return DoorRead::kNothing;
    return DoorRead::kClosed;
  }
}

// ---- The worker's side -------------------------------------------------------------------

namespace {

// Whether the socket has something to read within waitMs (or the TLS session holds some).
bool ReadableWithin(DoorConnection& connection, int waitMs) {
  // The session may hold bytes it already took from the socket; poll would not see those and could
  // wait out the full time beside a ready request.
  if (connection.tls != nullptr && TlsDataPending(connection.tls) > 0) return true;
  pollfd ready{connection.socket, POLLIN, 0};
  for (;;) {
    const int got = poll(&ready, 1, waitMs);
    if (got < 0 && errno == EINTR) continue;
    // A hang-up or socket error also counts as readable, so the read that follows finds it out.
    return got > 0;
  }
}

}  // namespace

// Lets a worker look for its connection's next unit without the door. True means the unit is in
// input, as handed describes; false with closed set means the connection is finished; false alone
// means nothing whole came in time.
bool DoorNextUnitReady(DoorConnection& connection, DoorUnit unit, int waitMs, bool* closed) {
  *closed = false;
  const int64_t nowMs = MonotonicMs();
  BeginDoorWait(connection, unit, nowMs);
  // Gives 1 for a unit to handle, -1 for a close and 0 for more to read. It counts the unit as
  // served, as HandOver does for units found by the door's thread.
  const auto look = [&connection, nowMs, closed]() {
    switch (ScanDoorUnit(connection, nowMs)) {
      case DoorScan::kHandOver:
        ++connection.unitsServed;
        return 1;
      case DoorScan::kClose:
        *closed = true;
        return -1;
      case DoorScan::kNeedMore:
        break;
    }
    return 0;
  };
  int found = look();
  // Input is examined before any waiting, because a pipelined unit may already be there in full.
  // With waitMs at 0 that look is all that happens.
  if (found != 0 || waitMs <= 0 || !ReadableWithin(connection, waitMs)) return found > 0;
  // The socket is the worker's (blocking): read what is there without waiting for more (a
  // plain read does not wait anyway; the TLS session reads through the socket's own mode).
  const int flags = connection.tls != nullptr ? fcntl(connection.socket, F_GETFL) : -1;
  if (flags != -1) fcntl(connection.socket, F_SETFL, flags | O_NONBLOCK);
  // Leaves by break or by its condition, not by return, so the socket's flags are always restored
  // below. After 16 reads the rest stays in the socket.
  for (int round = 0; round < 16 && found == 0; ++round) {
    const DoorRead read = ReadDoorBytes(connection, 65536);
    if (read == DoorRead::kClosed) {
      *closed = true;
      found = -1;
    } else if (read == DoorRead::kNothing) {
      break;
    } else {
      connection.wait->lastDataMs = nowMs;
      found = look();
    }
  }
  if (flags != -1) fcntl(connection.socket, F_SETFL, flags);
  return found > 0;
}

// On success the caller owns the block, and the connection's memory charge moves along with it. On
// failure request stays null and the input and its charge remain with the connection.
bool DoorTakeHttpRequest(DoorConnection& connection, char** request, unsigned* length, BodyMemoryCharge* charge) {
  *request = nullptr;
  *length = 0;
  DoorBuffer& input = connection.input;
  const unsigned complete = HttpMessageComplete(input.Data(), input.Size());
  if (complete == 0) return false;
  // Takes exactly one message; the bytes of a following pipelined request stay in input for the
  // next scan.
  char* block = input.TakeFront(complete);
  if (block == nullptr) return false;
  unsigned taken = complete;
  // The chunk framing is removed within the block, so the length handed out can be smaller than
  // the number of bytes taken from input.
  if (http_wire::IsChunkedMessage(block)) {
    bool error = false;
    HttpChunkStrip(block, &taken, &error);
  }
  *request = block;
  *length = taken;
  *charge = std::move(connection.charge);
  return true;
}

// For "QUIT CR LF X" the LF is at 5: the line becomes "QUIT", six bytes are consumed and "X" stays
// for the next call. Without an LF everything held is taken as the line.
std::string DoorTakeLine(DoorConnection& connection) {
  DoorBuffer& input = connection.input;
  const auto* lf = static_cast<const char*>(memchr(input.Data(), '\n', input.Size()));
  const unsigned end = lf != nullptr ? static_cast<unsigned>(lf - input.Data()) : input.Size();
  std::string line(input.Data(), end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  input.Consume(lf != nullptr ? end + 1 : end);
  return line;
}
