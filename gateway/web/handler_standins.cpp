// The fall-back page of requests nobody serves.
#include "gateway/web/handler_standins.h"

void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission) {
  UrlErrorPage(connection, submission, "400 Bad Request", "Unknown request",
               "No valid parameters specified, menu not enabled", "");
}
