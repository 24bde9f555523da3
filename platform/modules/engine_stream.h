// For the protocol engine modules whose packets run from STX to ETX (UCP, CIMD): the socket's
// identity, writing whole packets, reading what has arrived and taking packets out of the
// bytes read.
//
// Subtle: header-only, like engine_program_calls.h, so the modules link nothing more. A
// descriptor number is reused once closed; the socket's inode tells a new socket of the same
// number from the old one.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/modules/engine_program_calls.h"
#include "platform/modules/program_function.h"

namespace engine_stream {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// The socket's inode: unique among open sockets. False for a descriptor that is not a socket.
inline bool SocketIdentity(int socket, uint64_t* identity) {
  struct stat status {};
  if (socket < 0 || fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  *identity = static_cast<uint64_t>(status.st_ino);
  return true;
}

// Appends what is there to input without waiting. False when the connection ended or failed.
inline bool ReadAvailable(int socket, std::string* input) {
  constexpr size_t kReadChunk = 4096;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      input->append(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof(buffer)) return true;
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

// Writes every byte of a non-blocking socket, waiting in short slices until timeoutMs on the
// program's clock has passed or the program stops. False when it could not. With input, what
// the peer sends meanwhile is read into it (up to kMostReadWhileWriting octets): a peer that
// writes before it reads our answers is never left blocked by a write of ours that waits for
// it; the caller handles what was read once the write is done.
constexpr size_t kMostReadWhileWriting = 1 << 20;
inline bool WriteAll(int socket, const std::string& bytes, int64_t timeoutMs, std::string* input = nullptr) {
  constexpr int kWriteSliceMs = 100;
  size_t sent = 0;
  const int64_t deadline = ProgramMonotonicMs() + timeoutMs;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (ProgramMonotonicMs() >= deadline || engine_calls::ProgramShuttingDown()) return false;
    const bool reading = input != nullptr && input->size() < kMostReadWhileWriting;
    if (reading && !ReadAvailable(socket, input)) return false;
    pollfd waiting{socket, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
    poll(&waiting, 1, kWriteSliceMs);
  }
  return true;
}

enum class Taken { kNone, kPacket, kTooLong };

// The next whole packet's characters (without STX and ETX) out of the front of input. Bytes
// before an STX are dropped; a second STX before the ETX starts the packet afresh (the first
// was cut short). kTooLong when a packet runs past longest characters.
inline Taken TakePacket(std::string& input, size_t longest, std::string* text) {
  const size_t start = input.find(kStx);
  if (start == std::string::npos) {
    input.clear();
    return Taken::kNone;
  }
  const size_t end = input.find(kEtx, start + 1);
  if (end == std::string::npos) {
    input.erase(0, start);
    return input.size() > longest + 1 ? Taken::kTooLong : Taken::kNone;
  }
  const size_t restart = input.rfind(kStx, end);
  if (end - restart - 1 > longest) {
    input.erase(0, end + 1);
    return Taken::kTooLong;
  }
  *text = input.substr(restart + 1, end - restart - 1);
  input.erase(0, end + 1);
  return Taken::kPacket;
}

}  // namespace engine_stream
