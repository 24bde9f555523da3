// RetrieveURL with string outputs for tests (see retrieve_url_call.h).
#include "tests/support/retrieve_url_call.h"

#include "foundation/memory.h"

RetrieveUrlResult CallRetrieveURL(const std::string& url, const RetrieveUrlCall& call) {
  RetrieveUrlResult result;
  char* response = nullptr;
  char contentType[kRetrieveURLContentTypeSize] = {};
  char error[kRetrieveURLErrorTextSize] = {};
  unsigned headerLength = 0;
  unsigned bodyLength = 0;
  result.ok = RetrieveURL(url.c_str(), call.proxy, call.extraHeaders, &response, contentType,
                          &headerLength, &bodyLength, 0, call.acceptAnyStatus,
                          call.keepAliveSocket, call.keepAliveTls, call.timeoutSeconds, error);
  if (response != nullptr) {
    result.answer = response;
    if (result.ok) result.body.assign(response + headerLength, bodyLength);
    GWfree(response);
  }
  result.contentType = contentType;
  result.error = error;
  return result;
}
