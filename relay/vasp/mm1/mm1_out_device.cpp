// The companion device's presence check, made when an MM1 route naming it is (re)loaded.
#include <unistd.h>

#include <string>

#include "foundation/http/wire/http_wire.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/vasp/vasp_route_settings.h"

namespace {

constexpr unsigned kHeaderValueSize = 150;  // at most 149 characters of each value

bool HasHeader(const std::string& answer, const char* name) {
  char value[kHeaderValueSize] = "";
  return GetHttpHeaderValue(answer.c_str(), name, value, sizeof(value)) && value[0] != '\0';
}

}  // namespace

bool InitModemDevice(std::string_view device) {
  const int socket = IPV6OpenSocket(0, 0);
  if (socket < 0) return false;
  // Port 0: the device's own entry (or the web port) decides where it listens.
  const std::string host = "sarvosmsmodem_" + std::string(device);
  bool found = false;
  if (IPV6ConnectToINetServer(socket, host.c_str(), 0) == 0) {
    static constexpr char kRequest[] = "GET /init HTTP/1.0\r\n\r\n";
    if (SendData(socket, nullptr, kRequest, sizeof(kRequest) - 1)) {
      const std::string answer = ReadHTTPResponse(socket);
      found = HasHeader(answer, "X-SarvoSMS-DeviceName:") && HasHeader(answer, "X-SarvoSMS-DeviceID:");
    }
  }
  close(socket);
  return found;
}
