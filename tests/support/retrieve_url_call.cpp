// RetrieveURL with string outputs for tests (see retrieve_url_call.h).
#include "tests/support/retrieve_url_call.h"

RetrieveUrlResult CallRetrieveURL(const std::string& url, const RetrieveUrlCall& call) {
  HttpClientRequest request;
  request.url = url;
  if (call.proxy != nullptr) request.proxy = call.proxy;
  if (call.extraHeaders != nullptr) request.extraHeaders = call.extraHeaders;
  request.acceptAnyStatus = call.acceptAnyStatus;
  request.timeoutSeconds = call.timeoutSeconds;
  request.keepAlive = call.keepAlive;
  HttpClientResult fetched;
  RetrieveUrlResult result;
  result.ok = RetrieveURL(request, &fetched);
  result.answer = fetched.answer;
  if (result.ok) result.body = std::string(fetched.Body());
  result.contentType = fetched.contentType;
  result.error = fetched.errorText;
  return result;
}
