// Requests to the gateway's own web interface as the loop-back account.
#include "foundation/http/gateway_loopback.h"

#include "foundation/http/host_and_port.h"
#include "foundation/settings/gateway_settings.h"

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
