// One request through the request steps over a socket pair (see web_request_driver.h).
#include "tests/support/web_request_driver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "foundation/base/memory.h"
#include "gateway/web/listen/request_processor.h"
#include "tests/support/loopback_sockets.h"

namespace {

void CopyFields(const UrlSubmission& from, UrlSubmission* to) {
  to->peerAddress = from.peerAddress;
  to->submitUser = from.submitUser;
  to->forcedSender = from.forcedSender;
  to->accountWebOptions = from.accountWebOptions;
  to->accountAdminEnabled = from.accountAdminEnabled;
  to->accountReceiveEnabled = from.accountReceiveEnabled;
  to->userState = from.userState;
  to->isBrowser = from.isBrowser;
  to->http11 = from.http11;
  to->keepAlive = from.keepAlive;
  to->handled = from.handled;
  to->isPost = from.isPost;
  to->isSsl = from.isSsl;
}

}  // namespace

std::string DriveWebRequest(const std::string& request, const std::string& peerAddress, UrlSubmission* out) {
  return AnswerOverSocketPair([&](int socket) {
    WebConnection connection;
    connection.socket = socket;
    connection.peerAddress = peerAddress;
    UrlSubmission submission;
    SetSubmissionRequest(submission, request);
    submission.peerAddress = peerAddress;
    ProcessWebRequest(connection, submission);
    if (out != nullptr) CopyFields(submission, out);
    return false;
  });
}

std::string DriveSendMessageRequest(UrlSubmission& submission, const std::string& peerAddress) {
  return AnswerOverSocketPair([&](int socket) {
    WebConnection connection;
    connection.socket = socket;
    connection.peerAddress = peerAddress;
    ProcessSendMessageRequest(connection, submission);
    return false;
  });
}

void SetSubmissionRequest(UrlSubmission& submission, const std::string& request) {
  submission.request = static_cast<char*>(GWmalloc(request.size() + 1));
  memcpy(submission.request, request.data(), request.size());
  submission.request[request.size()] = '\0';
  submission.requestLength = static_cast<unsigned>(request.size());
}

std::string DriveSendMessageText(const std::string& request, const std::string& account, bool browser) {
  UrlSubmission submission;
  SetSubmissionRequest(submission, request);
  submission.peerAddress = "127.0.0.1";
  submission.submitUser = account;
  submission.http11 = true;
  submission.isBrowser = browser;
  submission.isPost = request.rfind("POST ", 0) == 0;
  const std::string answer = DriveSendMessageRequest(submission);
  EXPECT_TRUE(submission.handled);
  return answer;
}
