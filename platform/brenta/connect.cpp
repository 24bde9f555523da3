// UCPConnect: the TCP connection to the SMS centre through the program's
// IPV6ConnectToINetServer, and a fresh session for the socket.
//
// Subtle: the socket is left non-blocking, which every later read and write of the engine
// expects; the program's connect has its own time limit.
#include <fcntl.h>

#include <string>

#include "platform/brenta/brenta.h"
#include "platform/brenta/program_calls.h"
#include "platform/brenta/session.h"

extern "C" int UCPConnect(int socket, const char* connection, const char* host, unsigned short port) {
  using namespace brenta;
  if (socket < 0 || host == nullptr || *host == '\0' || port == 0) return -1;
  const std::string name = connection != nullptr ? connection : "";
  if (ProgramConnect(socket, host, port) != 0) {
    if (DebugOn()) ProgramLog("Cannot connect " + name + " to " + host + ":" + std::to_string(port));
    return -1;
  }
  const int flags = fcntl(socket, F_GETFL);
  if (flags == -1 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  return RegisterSession(socket, name) != nullptr ? 0 : -1;
}
