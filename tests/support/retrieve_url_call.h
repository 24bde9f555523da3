// RetrieveURL called the way the peer tests need it: the outputs as strings, the body cut
// out on success.
#pragma once

#include <string>

#include "foundation/http/client/http_client.h"

struct RetrieveUrlCall {
  const char* proxy = nullptr;
  const char* extraHeaders = nullptr;
  bool acceptAnyStatus = false;
  KeptHttpConnection* keepAlive = nullptr;
  unsigned timeoutSeconds = 20;
};

struct RetrieveUrlResult {
  bool ok = false;
  std::string answer;  // header and body, empty when no answer came back
  std::string body;    // only on success
  std::string contentType;
  std::string error;
};

RetrieveUrlResult CallRetrieveURL(const std::string& url, const RetrieveUrlCall& call = {});
