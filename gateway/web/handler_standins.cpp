// Stand-ins for the web handlers that later work builds: each answers the empty 404 (the
// web menu its "Unknown request" page), with the signature the request processor calls.
#include "gateway/web/handler_standins.h"

void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void ProcessDistributionListRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void ProcessAddressBookRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void ProcessWebMenuRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendUnknownRequestPage(connection, submission);
}

void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission) {
  UrlErrorPage(connection, submission, "400 Bad Request", "Unknown request",
               "No valid parameters specified, menu not enabled", "");
}
