// Helpers for the peers tests start (see peer_process.h).
#include "tests/support/peer_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

bool LoopbackPortAccepts(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel finishes the handshake for a listening socket, so true means that the port is
  // listening, not that the peer has called accept yet.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

void StopPeerProcess(ChildProcess* process) {
  if (!process->Running()) return;
  process->Signal(SIGTERM);
  int status = 0;
  // SIGKILL cannot be caught or ignored, which makes it the fallback for a peer that outlasts the
  // 5000 ms.
  if (!process->Wait(5000, &status)) {
    process->Signal(SIGKILL);
    process->Wait(5000, &status);
  }
}
