// The BIO between OpenSSL and a caller's socket.
//
// Subtle: OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a socket
// the peer has reset; this one sends with MSG_NOSIGNAL so a dead peer is an error return,
// whatever the loading program does with the signal. It never closes the socket.
#include <errno.h>
#include <sys/socket.h>

#include <cstdint>
#include <mutex>

#include "platform/sekrin/sekrin_internal.h"

namespace {

int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int SocketWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  for (;;) {
    const ssize_t sent = send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (WouldBlock(errno)) BIO_set_retry_write(bio);
    return -1;
  }
}

int SocketRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  for (;;) {
    const ssize_t received = recv(SocketOf(bio), buffer, static_cast<size_t>(size), 0);
    if (received > 0) return static_cast<int>(received);
    if (received == 0) {
      BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
      return 0;
    }
    if (errno == EINTR) continue;
    if (WouldBlock(errno)) BIO_set_retry_read(bio);
    return -1;
  }
}

int SocketPuts(BIO* bio, const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return SocketWrite(bio, text, static_cast<int>(length));
}

long SocketControl(BIO* bio, int command, long, void* pointer) {
  switch (command) {
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = SocketOf(bio);
      return SocketOf(bio);
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 0);
  BIO_set_data(bio, nullptr);
  return 1;
}

int SocketDestroy(BIO* bio) { return bio != nullptr ? 1 : 0; }

BIO_METHOD* g_method = nullptr;
std::once_flag g_methodOnce;

// Made once and kept for the module's life: BIOs in flight point at it.
void MakeMethod() {
  BIO_METHOD* method = BIO_meth_new(
      BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "sekrin socket");
  if (method == nullptr) return;
  BIO_meth_set_write(method, SocketWrite);
  BIO_meth_set_read(method, SocketRead);
  BIO_meth_set_puts(method, SocketPuts);
  BIO_meth_set_ctrl(method, SocketControl);
  BIO_meth_set_create(method, SocketCreate);
  BIO_meth_set_destroy(method, SocketDestroy);
  g_method = method;
}

}  // namespace

BIO* NewSocketBio(int socket) {
  std::call_once(g_methodOnce, MakeMethod);
  if (g_method == nullptr) return nullptr;
  BIO* bio = BIO_new(g_method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  BIO_set_init(bio, 1);
  return bio;
}
