// The push access stand-in (the empty 404, with the signature the request processor calls)
// and the fall-back page of requests nobody serves.
#include "gateway/web/handler_standins.h"

void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission) {
  UrlErrorPage(connection, submission, "400 Bad Request", "Unknown request",
               "No valid parameters specified, menu not enabled", "");
}
