// Requests to the gateway's own web interface as the loop-back account.
#include "foundation/http/client/gateway_loopback.h"

#include "foundation/base/settings_source.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/http_settings.h"
#include "foundation/settings/gateway/gateway_settings.h"

std::string GatewayLoopbackUrl(std::string_view pathAndQuery) {
  std::string url = "http://localsystem:" + GetLocalSystemPassword() + "@" + kLocalWebServerKeyword + "/";
  url.append(pathAndQuery);
  return url;
}

bool GatewayLoopbackRequest(std::string_view pathAndQuery, HttpClientResult* result, unsigned timeoutSeconds) {
  const std::string url = GatewayLoopbackUrl(pathAndQuery);
  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = timeoutSeconds;
  HttpClientResult local;
  return RetrieveURL(request, result != nullptr ? result : &local);
}

std::string GatewayAddressLoopbackUrl(std::string_view pathAndQuery) {
  std::string host = ReadGatewaySetting(kBindAddressSetting).text;
  // A value that could carry a path, a second authority or a control byte is no address.
  bool usable = !host.empty();
  for (char c : host) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') usable = false;
  }
  if (!usable) host = "127.0.0.1";
  int64_t port = ReadGatewaySetting(kWebPortSetting).number;
  if (port <= 0 || port > 65535) port = 8800;
  std::string url = "http://localsystem:" + GetLocalSystemPassword() + "@" + host + ":" + std::to_string(port) + "/";
  url.append(pathAndQuery);
  return url;
}

bool GatewayAddressLoopbackRequest(std::string_view pathAndQuery, unsigned timeoutSeconds) {
  const std::string url = GatewayAddressLoopbackUrl(pathAndQuery);
  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = timeoutSeconds;
  request.acceptAnyStatus = true;
  HttpClientResult result;
  return RetrieveURL(request, &result);
}
